#include "settings.h"
#include "api.h"
#include "services.h"
#include "theme_controller.h"
#include "voice.h"

#include <QJsonObject>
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
    connect(m_mic, &MicrophoneCheck::changed, this, &SettingsScreen::changed);
    connect(m_mic, &MicrophoneCheck::levelChanged, this, &SettingsScreen::micLevelChanged);
    connect(m_engineChoice, &EngineChoice::changed, this, &SettingsScreen::changed);
    connect(m_data, &DataSettings::changed, this, &SettingsScreen::changed);
    connect(m_data, &DataSettings::deleteRequested, this, &SettingsScreen::deleteRequested);
    connect(m_data, &DataSettings::accountDeleted, this, &SettingsScreen::accountDeleted);
}

SettingsScreen::~SettingsScreen() {
    close();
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
    m_mic->stopTest();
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
        // The engine in force is read now; whether the model is here comes after.
        auto engine = m_engineChoice->load();
        m_loadFailed = false;
        m_loading = false;
        emit changed();
        co_await std::move(engine);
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
    m_mic->close();
    CoachVoice::stop();
}
