#pragma once

#include "data_settings.h"
#include "engine_choice.h"
#include "microphone_check.h"
#include "navigator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <optional>

#ifndef Q_MOC_RUN
#include "view_answer.h"
#endif

struct VoiceInfo;

// State of the settings screen: the profile kept on the server, the device's
// preferences, the password and recovery-code dialogs, and signing out. The
// microphone card (MicrophoneCheck), the AI engine card (EngineChoice) and
// the data card (DataSettings) do their work behind this face.
class SettingsScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(Navigator* navigator READ navigator WRITE setNavigator NOTIFY inputsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString level READ level WRITE setLevel NOTIFY changed)
    Q_PROPERTY(int dailyGoal READ dailyGoal WRITE setDailyGoal NOTIFY changed)
    Q_PROPERTY(bool accentMix READ accentMix WRITE setAccentMix NOTIFY changed)
    Q_PROPERTY(QStringList voices READ voices NOTIFY changed)
    Q_PROPERTY(QString chosenVoice READ chosenVoice NOTIFY changed)
    Q_PROPERTY(QString engine READ engine NOTIFY changed)
    Q_PROPERTY(bool modelInstalled READ modelInstalled NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(double downloadPercent READ downloadPercent NOTIFY changed)
    Q_PROPERTY(QString serverAddress READ serverAddress WRITE setServerAddress NOTIFY changed)
    // {"id", "name"} each, "System default" (id "") first.
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY changed)
    Q_PROPERTY(QString microphone READ microphone NOTIFY changed)
    Q_PROPERTY(double micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(MicTest micTest READ micTest NOTIFY changed)
    // Consent to keep a disputed take (recording, sentence, transcript) here.
    Q_PROPERTY(bool keepDisputed READ keepDisputed WRITE setKeepDisputed NOTIFY changed)
    Q_PROPERTY(ExportState exportState READ exportState NOTIFY changed)
    // Where the last export was saved, or why it failed.
    Q_PROPERTY(QString exportText READ exportText NOTIFY changed)
    // The saved file, for "Open folder"; empty until an export is saved.
    Q_PROPERTY(QString exportPath READ exportPath NOTIFY changed)
    Q_PROPERTY(bool deleting READ deleting NOTIFY changed)
    // Why the last attempt to delete the account failed; empty otherwise.
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY changed)
    // The profile did not load: the form shows none of its fields.
    Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
    // The shell shows and hides the pane; hidden, it stops its take and voice.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY inputsChanged)

public:
    // The same order as MicrophoneCheck::Test and DataSettings::Export.
    enum MicTest { MicIdle, MicRecording, MicPlaying };
    Q_ENUM(MicTest)
    enum ExportState { ExportIdle, Exporting, ExportDone, ExportFailed };
    Q_ENUM(ExportState)

    static constexpr int minGoal = 3;
    static constexpr int maxGoal = 30;
    static constexpr auto sample = "Hi! This is how I sound.";
    static constexpr auto loadFailedNotice =
        "Could not load your profile — check your connection and try again.";
    static constexpr auto reloadedNotice =
        "Connected — your profile is loaded. Check it and press Save again.";

    explicit SettingsScreen(QObject* parent = nullptr);
    ~SettingsScreen() override;

    Navigator* navigator() const { return m_navigator; }
    void setNavigator(Navigator* navigator);

    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    QString name() const { return m_name; }
    void setName(const QString& name);
    QString level() const { return m_level; }
    void setLevel(const QString& level);
    // What the slider shows: the learner's goal clamped to 3..30.
    int dailyGoal() const;
    // The learner moved the slider: this goal is saved from now on.
    void setDailyGoal(int goal);
    // What Save sends: the server's goal untouched unless the slider moved.
    int goalToSave() const { return m_goalMoved ? dailyGoal() : m_goal; }
    bool accentMix() const { return m_accentMix; }
    void setAccentMix(bool on);
    QStringList voices() const { return m_voices; }
    QString chosenVoice() const { return m_voice.value_or(QString()); }
    QString engine() const { return m_engineChoice->engine(); }
    bool modelInstalled() const { return m_engineChoice->modelInstalled(); }
    bool downloading() const { return m_engineChoice->downloading(); }
    double downloadPercent() const { return m_engineChoice->downloadPercent(); }
    QString serverAddress() const { return m_server; }
    void setServerAddress(const QString& address);
    bool loadFailed() const { return m_loadFailed; }
    QVariantList microphones() const { return m_mic->inputs(); }
    QString microphone() const { return m_mic->input(); }
    double micLevel() const { return m_mic->level(); }
    MicTest micTest() const { return MicTest(m_mic->test()); }
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    bool keepDisputed() const { return m_data->keepDisputed(); }
    void setKeepDisputed(bool on) { m_data->setKeepDisputed(on); }
    ExportState exportState() const { return ExportState(m_data->exportState()); }
    QString exportText() const { return m_data->exportText(); }
    QString exportPath() const { return m_data->exportPath(); }
    bool deleting() const { return m_data->deleting(); }
    QString deleteError() const { return m_data->deleteError(); }
    // Where exports are saved (tests point it elsewhere).
    QString exportDirectory;
    // How long "Test microphone" records.
    int micTestMs = 3000;

    // The US-English voices' names, "_" read as "-", once each, sorted.
    static QStringList usVoices(const QList<VoiceInfo>& voices);

    Q_INVOKABLE void load() { _load(); }
    Q_INVOKABLE void save() { _save(); }
    // An empty name is the automatic voice.
    Q_INVOKABLE void previewVoice(const QString& voice);
    Q_INVOKABLE void chooseEngine(const QString& engine) { m_engineChoice->choose(engine); }
    Q_INVOKABLE void downloadModel() { _downloadModel(); }
    Q_INVOKABLE void setTheme(int mode);
    Q_INVOKABLE void changePassword() { _changePassword(); }
    Q_INVOKABLE void getRecoveryCode() { _getRecoveryCode(); }
    Q_INVOKABLE void copyCode(const QString& code);
    Q_INVOKABLE void reset() { _reset(); }
    Q_INVOKABLE void openNotifications();
    // An empty id is the system default.
    Q_INVOKABLE void chooseMicrophone(const QString& id) { m_mic->choose(id); }
    // The level meter runs while the microphone card is on screen.
    Q_INVOKABLE void startMeter() { m_mic->startMeter(); }
    Q_INVOKABLE void stopMeter() { m_mic->stopMeter(); }
    Q_INVOKABLE void testMicrophone() { _testMicrophone(); }
    Q_INVOKABLE void close();
    Q_INVOKABLE void exportData() { _exportData(); }
    Q_INVOKABLE void openExportFolder() { m_data->openExportFolder(); }
    // Opens the confirmation; deleteAccount runs with the password typed there.
    Q_INVOKABLE void askDelete() { m_data->askDelete(); }
    Q_INVOKABLE void deleteAccount(const QString& password) { _deleteAccount(password); }

    // The dialogs' answers; cancelled dialogs answer with an empty list / false.
    Q_INVOKABLE void answerPasswords(bool change, const QString& current, const QString& next) {
        m_passwords.provide(change ? QStringList{current, next} : QStringList());
    }
    Q_INVOKABLE void answerRecoveryPassword(bool show, const QString& password) {
        m_recoveryPassword.provide(show ? QStringList{password} : QStringList());
    }
    Q_INVOKABLE void answerReset(bool signOut) { m_resetAnswer.provide(signOut); }

    QCoro::Task<> _load();
    QCoro::Task<> _save();
    QCoro::Task<> _previewVoice(std::optional<QString> voice);
    QCoro::Task<> _downloadModel() { co_await m_engineChoice->download(); }
    QCoro::Task<> _changePassword();
    QCoro::Task<> _getRecoveryCode();
    QCoro::Task<> _reset();
    QCoro::Task<> _testMicrophone() { co_await m_mic->runTest(micTestMs); }
    QCoro::Task<> _exportData() { co_await m_data->exportData(m_userId, exportDirectory); }
    QCoro::Task<> _deleteAccount(QString password) {
        co_await m_data->deleteAccount(m_userId, std::move(password));
    }

signals:
    void inputsChanged();
    void changed();
    void micLevelChanged();
    void passwordsRequested();
    void recoveryPasswordRequested();
    void recoveryCodeIssued(const QString& code);
    void resetRequested();
    void deleteRequested();
    // The account is gone: the dialog closes.
    void accountDeleted();

private:
    QString m_userId;
    QPointer<Navigator> m_navigator;
    bool m_loading = true;
    bool m_saving = false;
    bool m_loadFailed = false;
    QString m_name;
    QString m_level = QStringLiteral("beginner");
    int m_goal = 10;
    bool m_goalMoved = false;
    bool m_accentMix = false;
    QStringList m_voices;
    std::optional<QString> m_voice;
    QString m_server;
    ViewAnswer<QStringList> m_passwords;
    ViewAnswer<QStringList> m_recoveryPassword;
    ViewAnswer<bool> m_resetAnswer;
    bool m_closed = false;
    bool m_shown = true;
    MicrophoneCheck* m_mic = new MicrophoneCheck(this);
    EngineChoice* m_engineChoice = new EngineChoice(this);
    DataSettings* m_data = new DataSettings(this);
    void stopTakeAndVoice();
};
