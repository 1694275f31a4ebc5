#include "settings.h"
#include "api.h"
#include "learner_data.h"
#include "local_ai.h"
#include "microphone.h"
#include "service_unavailable.h"
#include "services.h"
#include "theme_controller.h"
#include "voice.h"

#include <QCoroTimer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>

namespace {
const QString kVoiceKey = QStringLiteral("ttsVoice");
const QString kAccentKey = QStringLiteral("accentMix");

void storeVoice(const std::optional<QString>& voice) {
    if (voice)
        Services::settings().setString(kVoiceKey, *voice);
    else
        Services::settings().remove(kVoiceKey);
}
} // namespace

SettingsScreen::SettingsScreen(QObject* parent) : QObject(parent) {
    m_meter.setInterval(50);
    connect(&m_meter, &QTimer::timeout, this, [this] {
        const double level = Services::recorder().level();
        if (level != m_micLevel) {
            m_micLevel = level;
            emit micLevelChanged();
        }
    });
    Services::recorder().listen(this, [this] { emit changed(); });
}

SettingsScreen::~SettingsScreen() {
    close();
}

QVariantList SettingsScreen::microphones() const {
    QVariantList list{QVariantMap{{QStringLiteral("id"), QString()},
                                  {QStringLiteral("name"), QStringLiteral("System default")}}};
    for (const AudioInput& in : Services::recorder().inputs())
        list.append(QVariantMap{{QStringLiteral("id"), in.id}, {QStringLiteral("name"), in.name}});
    return list;
}

QString SettingsScreen::microphone() const {
    return Services::recorder().input();
}

void SettingsScreen::chooseMicrophone(const QString& id) {
    QString name;
    for (const AudioInput& in : Services::recorder().inputs())
        if (in.id == id)
            name = in.name;
    if (!id.isEmpty() && name.isEmpty())
        return; // gone while the list was shown; the list is being refreshed
    ::chooseMicrophone(id, name);
    emit changed();
}

void SettingsScreen::startMeter() {
    if (m_closed || m_meter.isActive())
        return;
    Services::recorder().startMonitor();
    m_meter.start();
}

void SettingsScreen::stopMeter() {
    if (!m_meter.isActive())
        return;
    m_meter.stop();
    Services::recorder().stopMonitor();
    m_micLevel = 0;
    emit micLevelChanged();
}

QCoro::Task<> SettingsScreen::_testMicrophone() {
    if (m_micTest != MicIdle || m_closed || m_take->active())
        co_return;
    QPointer<SettingsScreen> self(this);
    if (Services::recorder().isRecording()) {
        showNotice(QStringLiteral("The microphone is busy — try again in a moment."));
        co_return;
    }
    const bool started = co_await m_take->start(QString(), MicCapture::PlaybackOnly);
    if (!self)
        co_return;
    if (!started) {
        showNotice(
            QStringLiteral("The microphone could not be opened: %1").arg(m_take->startError()));
        co_return;
    }
    m_micTest = MicRecording;
    emit changed();
    co_await QCoro::sleepFor(std::chrono::milliseconds(micTestMs));
    if (!self || m_micTest != MicRecording)
        co_return;
    const RecordingInfo recorded = co_await m_take->stop();
    const QString path = recorded.path;
    if (!self || m_closed || m_micTest != MicRecording)
        co_return;
    if (path.isEmpty() || recorded.durationMs <= 0) {
        m_take->discard();
        m_micTest = MicIdle;
        emit changed();
        showNotice(QStringLiteral("Nothing was recorded — check the microphone and try again."));
        co_return;
    }
    m_micTest = MicPlaying;
    emit changed();
    try {
        co_await Services::player().play(path);
    } catch (const std::exception& e) {
        if (self)
            showNotice(QStringLiteral("The recording could not be played: %1").arg(e.what()));
    }
    if (!self)
        co_return;
    m_take->discard();
    if (m_micTest == MicPlaying) {
        m_micTest = MicIdle;
        emit changed();
    }
}

void SettingsScreen::setShown(bool shown) {
    if (m_shown == shown)
        return;
    m_shown = shown;
    if (!shown)
        stopTakeAndVoice();
    emit inputsChanged();
}

void SettingsScreen::stopTakeAndVoice() {
    // Hidden or closed: no microphone stays open, nothing plays or speaks.
    m_take->abandon();
    m_take->discard();
    if (m_micTest == MicPlaying)
        Services::player().stop();
    if (m_micTest != MicIdle) {
        m_micTest = MicIdle;
        emit changed();
    }
    CoachVoice::stop();
}

void SettingsScreen::setNavigator(Navigator* navigator) {
    m_navigator = navigator;
    emit inputsChanged();
}

void SettingsScreen::setName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

void SettingsScreen::setLevel(const QString& level) {
    if (level == m_level)
        return;
    m_level = level;
    emit changed();
}

int SettingsScreen::dailyGoal() const {
    return std::clamp(m_goal, minGoal, maxGoal);
}

void SettingsScreen::setDailyGoal(int goal) {
    goal = std::clamp(goal, minGoal, maxGoal);
    if (m_goalMoved && goal == m_goal)
        return;
    // A goal from the server outside the slider's range is kept unless the
    // slider really moved away from where it shows it.
    if (!m_goalMoved && goal == dailyGoal())
        return;
    m_goal = goal;
    m_goalMoved = true;
    emit changed();
}

void SettingsScreen::setAccentMix(bool on) {
    Services::settings().setBool(kAccentKey, on);
    m_accentMix = Services::settings().getBool(kAccentKey).value_or(false);
    emit changed();
}

void SettingsScreen::setServerAddress(const QString& address) {
    if (address == m_server)
        return;
    m_server = address;
    emit changed();
}

QStringList SettingsScreen::usVoices(const QList<VoiceInfo>& voices) {
    QStringList names;
    for (const VoiceInfo& v : voices) {
        QString locale = v.locale;
        locale.replace(QLatin1Char('_'), QLatin1Char('-'));
        if (locale.startsWith(QLatin1String("en-US")) && !names.contains(v.name))
            names.append(v.name);
    }
    names.sort();
    return names;
}

QCoro::Task<> SettingsScreen::_load() {
    QPointer<SettingsScreen> self(this);
    SettingsStore& settings = Services::settings();
    try {
        auto userCall = Api::getUser(m_userId);
        const QJsonObject user = co_await std::move(userCall);
        if (!self)
            co_return;
        auto voicesCall = Services::speech().voices();
        const QList<VoiceInfo> voices = co_await std::move(voicesCall);
        if (!self)
            co_return;
        const QJsonValue name = user.value(QStringLiteral("name"));
        m_name = name.isString() ? name.toString() : QString();
        const QJsonValue level = user.value(QStringLiteral("level"));
        m_level = level.isString() ? level.toString() : QStringLiteral("beginner");
        const QJsonValue goal = user.value(QStringLiteral("dailyGoal"));
        m_goal = goal.isDouble() ? int(goal.toDouble()) : 10;
        m_goalMoved = false;
        m_accentMix = settings.getBool(kAccentKey).value_or(false);
        m_voices = usVoices(voices);
        m_voice = settings.getString(kVoiceKey);
        m_server = settings.getString(QStringLiteral("serverUrl")).value_or(QString());
        m_engine =
            settings.getString(QStringLiteral("aiEngine")).value_or(QStringLiteral("server"));
        m_loadFailed = false;
        m_loading = false;
        emit changed();
        const bool installed = co_await LocalAi::isInstalled();
        if (!self)
            co_return;
        m_modelInstalled = installed;
        emit changed();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_server = settings.getString(QStringLiteral("serverUrl")).value_or(QString());
        m_accentMix = settings.getBool(kAccentKey).value_or(false);
        m_loadFailed = true;
        m_loading = false;
        emit changed();
        showNotice(QString::fromUtf8(loadFailedNotice));
    }
}

QCoro::Task<> SettingsScreen::_save() {
    if (m_saving)
        co_return;
    QPointer<SettingsScreen> self(this);
    m_saving = true;
    emit changed();
    co_await Api::setServer(m_server);
    if (!self)
        co_return;
    if (m_loadFailed) {
        // The form holds defaults, not the learner's profile: saving them
        // would overwrite the stored name, level, goal and voice. Load the
        // profile from the address just saved instead.
        co_await _load();
        if (!self)
            co_return;
        m_saving = false;
        emit changed();
        if (!m_loadFailed)
            showNotice(QString::fromUtf8(reloadedNotice));
        co_return;
    }
    try {
        const QString name = m_name.trimmed();
        auto update = Api::updateUser(m_userId, name, m_level, goalToSave());
        co_await std::move(update);
        Services::settings().setString(QStringLiteral("userName"), name);
        storeVoice(m_voice);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_saving = false;
        emit changed();
        showNotice(QStringLiteral("Saving failed — try again."));
        co_return;
    }
    if (!self)
        co_return;
    m_saving = false;
    emit changed();
    if (m_navigator && m_navigator->depth() > 1)
        m_navigator->pop(true);
    else
        showNotice(QStringLiteral("Settings saved ✓"));
}

void SettingsScreen::previewVoice(const QString& voice) {
    _previewVoice(voice.isEmpty() ? std::nullopt : std::optional<QString>(voice));
}

QCoro::Task<> SettingsScreen::_previewVoice(std::optional<QString> voice) {
    m_voice = voice;
    emit changed();
    storeVoice(voice);
    SpeechSynthesizer& tts = Services::speech();
    try {
        tts.stop();
        co_await configureTts(tts);
        co_await tts.speak(QString::fromUtf8(sample));
    } catch (const std::exception&) {
        // No speech here: the choice is stored all the same.
    }
}

void SettingsScreen::chooseEngine(const QString& engine) {
    if (engine == QLatin1String("device") && !m_modelInstalled) {
        showNotice(QStringLiteral("Download the on-device model first."));
        emit changed(); // the segment goes back to what is in force
        return;
    }
    [](QPointer<SettingsScreen> self, QString engine) -> QCoro::Task<> {
        co_await LocalAi::setEngine(engine);
        if (!self)
            co_return;
        self->m_engine = engine;
        emit self->changed();
    }(this, engine);
}

QCoro::Task<> SettingsScreen::_downloadModel() {
    if (m_download)
        co_return;
    QPointer<SettingsScreen> self(this);
    m_download = 0;
    emit changed();
    try {
        std::function<void(double)> progress = [self](double percent) {
            if (!self || !self->m_download)
                return;
            self->m_download = percent;
            emit self->changed();
        };
        auto downloading = LocalAi::download(std::move(progress));
        co_await std::move(downloading);
        if (!self)
            co_return;
        m_download.reset();
        m_modelInstalled = true;
        emit changed();
        showNotice(QStringLiteral("On-device model ready — switch the engine to use it."));
    } catch (const ServiceUnavailable& e) {
        // No local engine at all: the runtime says what is missing.
        if (!self)
            co_return;
        m_download.reset();
        emit changed();
        showNotice(e.message(), 6000);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_download.reset();
        emit changed();
        showNotice(QStringLiteral("Download failed — check your connection."));
    }
}

void SettingsScreen::setTheme(int mode) {
    ThemeController::set(ThemeController::Mode(mode));
}

QCoro::Task<> SettingsScreen::_changePassword() {
    QPointer<SettingsScreen> self(this);
    m_passwords.reset();
    emit passwordsRequested();
    const QStringList answer = co_await m_passwords;
    if (!self || answer.size() != 2)
        co_return;
    try {
        auto call = Api::changePassword(m_userId, answer.at(0), answer.at(1));
        co_await std::move(call);
        if (self)
            showNotice(QStringLiteral("Password changed ✓"));
    } catch (const ApiException& e) {
        if (self)
            showNotice(e.statusCode == 401
                           ? QStringLiteral("Current password is wrong.")
                           : QStringLiteral("Could not change the password — check the new one is "
                                            "6+ characters."));
    } catch (const std::exception&) {
        if (self)
            showNotice(QStringLiteral("Could not reach the server."));
    }
}

QCoro::Task<> SettingsScreen::_getRecoveryCode() {
    QPointer<SettingsScreen> self(this);
    m_recoveryPassword.reset();
    emit recoveryPasswordRequested();
    const QStringList answer = co_await m_recoveryPassword;
    if (!self || answer.size() != 1)
        co_return;
    try {
        auto call = Api::issueRecoveryCode(m_userId, answer.at(0));
        const QString code = co_await std::move(call);
        if (self)
            emit recoveryCodeIssued(code);
    } catch (const ApiException& e) {
        if (self)
            showNotice(e.statusCode == 401
                           ? QStringLiteral("Wrong password.")
                           : QStringLiteral("Could not create a recovery code — try again."));
    } catch (const std::exception&) {
        if (self)
            showNotice(QStringLiteral("Could not reach the server."));
    }
}

void SettingsScreen::copyCode(const QString& code) {
    Services::clipboard().setText(code);
    showNotice(QStringLiteral("Copied to clipboard"));
}

QCoro::Task<> SettingsScreen::_reset() {
    QPointer<SettingsScreen> self(this);
    m_resetAnswer.reset();
    emit resetRequested();
    const bool signOut = co_await m_resetAnswer;
    if (!signOut)
        co_return;
    co_await Api::clearAuth();
    if (self && navigatorKey)
        navigatorKey->replaceAll(QStringLiteral("OnboardingScreen"));
}

bool SettingsScreen::keepDisputed() const {
    return Services::settings()
        .getBool(QLatin1String(LearnerData::keepDisputedKey))
        .value_or(false);
}

void SettingsScreen::setKeepDisputed(bool on) {
    Services::settings().setBool(QLatin1String(LearnerData::keepDisputedKey), on);
    emit changed();
}

QCoro::Task<> SettingsScreen::_exportData() {
    QPointer<SettingsScreen> self(this);
    if (m_exportState == Exporting)
        co_return;
    m_exportState = Exporting;
    m_exportText.clear();
    m_exportPath.clear();
    emit changed();
    QString dir = exportDirectory;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString path = QDir(dir).filePath(
        QStringLiteral("velorin-export-%1.zip")
            .arg(Services::clock().now().date().toString(QStringLiteral("yyyy-MM-dd"))));
    QString failure;
    try {
        auto call = Api::exportData(m_userId);
        const QByteArray zip = co_await std::move(call);
        if (!self)
            co_return;
        QDir().mkpath(dir);
        const QString problem = LearnerData::writeExport(path, zip, m_userId);
        if (!problem.isEmpty())
            failure = QStringLiteral("Export failed — could not save it (%1).").arg(problem);
    } catch (const ApiException&) {
        if (!self)
            co_return;
        failure = QStringLiteral("Export failed — your data could not be collected. Try again.");
    } catch (const std::exception&) {
        if (!self)
            co_return;
        failure = QStringLiteral("Export failed — check the connection and try again.");
    }
    m_exportState = failure.isEmpty() ? ExportDone : ExportFailed;
    // The file's name and its folder's, not a long path: "Open folder" shows where.
    const QFileInfo saved(path);
    m_exportText = failure.isEmpty() ? QStringLiteral("Saved as %1 in your %2 folder.")
                                           .arg(saved.fileName(), saved.dir().dirName())
                                     : failure;
    m_exportPath = failure.isEmpty() ? path : QString();
    emit changed();
}

void SettingsScreen::openExportFolder() {
    if (m_exportPath.isEmpty())
        return;
    if (!Services::shareSheet().showInFolder(m_exportPath))
        showNotice(QStringLiteral("No file manager could be opened. The file is in %1.")
                       .arg(QDir::toNativeSeparators(QFileInfo(m_exportPath).absolutePath())));
}

void SettingsScreen::askDelete() {
    m_deleteError.clear();
    emit changed();
    emit deleteRequested();
}

QCoro::Task<> SettingsScreen::_deleteAccount(QString password) {
    QPointer<SettingsScreen> self(this);
    if (m_deleting)
        co_return;
    m_deleting = true;
    m_deleteError.clear();
    emit changed();
    try {
        auto call = Api::deleteAccount(m_userId, password);
        co_await std::move(call);
    } catch (const ApiException& e) {
        if (!self)
            co_return;
        m_deleting = false;
        m_deleteError = e.statusCode == 401   ? QStringLiteral("Wrong password.")
                        : e.statusCode == 429 ? QStringLiteral("Too many tries — wait a few "
                                                               "minutes and try again.")
                                              : QStringLiteral("Could not delete the account — "
                                                               "try again.");
        emit changed();
        co_return;
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_deleting = false;
        m_deleteError = QStringLiteral("Could not reach the server.");
        emit changed();
        co_return;
    }
    // The server forgot the learner; so does this computer.
    LearnerData::forget(m_userId);
    co_await Api::clearAuth();
    if (!self)
        co_return;
    m_deleting = false;
    emit changed();
    emit accountDeleted();
    if (navigatorKey) {
        navigatorKey->replaceAll(QStringLiteral("OnboardingScreen"));
        showNotice(QStringLiteral("Your account and its data are deleted."));
    }
}

void SettingsScreen::openNotifications() {
    Navigator* nav = m_navigator ? m_navigator.data() : navigatorKey.data();
    if (nav)
        nav->open(QStringLiteral("NotificationsScreen"),
                  {{QStringLiteral("userId"), m_userId},
                   {QStringLiteral("navigator"), QVariant::fromValue(nav)}});
}

void SettingsScreen::close() {
    if (m_closed)
        return;
    m_closed = true;
    Services::recorder().unlisten(this);
    stopMeter();
    stopTakeAndVoice();
}
