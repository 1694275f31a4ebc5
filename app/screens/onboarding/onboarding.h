#pragma once

// moc cannot read the coroutine headers this pulls in.
#ifndef Q_MOC_RUN
#include "view_answer.h"
#endif

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <optional>

// State of the sign-up / sign-in page. The view owns the text fields and
// hands their contents to the actions; dialogs are asked for by signals and
// answered through the answer* methods.
class OnboardingScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(OnboardingState)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // The field the error is about ("name", "email", "password"), where the
    // view shows it and marks the field; empty for a form-wide error.
    Q_PROPERTY(QString errorField READ errorField NOTIFY errorTextChanged)
    Q_PROPERTY(QVariantList levels READ levels CONSTANT)

public:
    static constexpr auto notRememberedNotice =
        "The system keyring did not answer, so this sign-in is kept only until you close "
        "Velorin.";
    enum Mode { CreateAccount, SignIn };
    Q_ENUM(Mode)

    explicit OnboardingScreen(QObject* parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    QString level() const { return m_level; }
    void setLevel(const QString& level);
    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    QString errorField() const { return m_errorField; }
    QVariantList levels() const;

    struct FormProblem {
        QString field;
        QString text;
    };
    // The first failing check, or nothing when the form may be sent.
    static std::optional<FormProblem> validate(Mode mode, const QString& name, const QString& email,
                                               const QString& password);
    static QString submitErrorText(int status);
    static QString resetErrorText(int status);

    Q_INVOKABLE void submit(const QString& name, const QString& email, const QString& password);
    Q_INVOKABLE void forgotPassword(const QString& signInEmail);
    Q_INVOKABLE void configureServer();
    Q_INVOKABLE void copyRecoveryCode(const QString& code);

    // Answers from the view's dialogs.
    Q_INVOKABLE void answerRecoveryCodeClosed() { m_codeClosed.provide(true); }
    Q_INVOKABLE void answerReset(bool reset, const QString& email, const QString& code,
                                 const QString& newPassword);
    Q_INVOKABLE void answerServer(bool save, const QString& address);

    QCoro::Task<> _submit(QString name, QString email, QString password);
    QCoro::Task<> _showRecoveryCode(QString code);
    QCoro::Task<> _forgotPassword(QString signInEmail);
    QCoro::Task<> _configureServer();

signals:
    void modeChanged();
    void levelChanged();
    void busyChanged();
    void errorTextChanged();
    void recoveryCodeRequested(const QString& code);
    void resetRequested(const QString& email);
    void serverRequested(const QString& address);

private:
    struct ResetInput {
        bool reset = false;
        QString email, code, newPassword;
    };
    struct ServerInput {
        bool save = false;
        QString address;
    };

    void setBusy(bool busy);
    void setErrorText(const QString& text, const QString& field = {});
    void openShell(const QJsonObject& user);
    // Shows a fresh recovery code, if the result holds one, then the shell.
    QCoro::Task<> enter(QJsonObject user);
    void fail(const QString& text);
    void notice(const QString& text);

    Mode m_mode = CreateAccount;
    QString m_level = QStringLiteral("beginner");
    bool m_busy = false;
    QString m_errorText;
    QString m_errorField;
    ViewAnswer<bool> m_codeClosed;
    ViewAnswer<ResetInput> m_reset;
    ViewAnswer<ServerInput> m_server;
};
