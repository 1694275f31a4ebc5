#include "onboarding.h"
#include "api.h"
#include "navigator.h"
#include "services.h"

#include <QPointer>
#include <QVariantMap>

namespace {
const QString kUnreachable =
    QStringLiteral("Could not reach the server. Check your internet connection and try again.");

// A non-null text under "recoveryCode", if the result holds one.
std::optional<QString> recoveryCodeOf(const QJsonObject& user) {
    const QJsonValue v = user.value(QStringLiteral("recoveryCode"));
    if (v.isString())
        return v.toString();
    return std::nullopt;
}
} // namespace

OnboardingScreen::OnboardingScreen(QObject* parent) : QObject(parent) {}

QVariantList OnboardingScreen::levels() const {
    auto level = [](const char* value, const char* label, const char* description) {
        return QVariantMap{{QStringLiteral("value"), QString::fromUtf8(value)},
                           {QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("description"), QString::fromUtf8(description)}};
    };
    return {level("beginner", "Beginner", "Short everyday sentences"),
            level("intermediate", "Intermediate", "Longer sentences, linking words"),
            level("advanced", "Advanced", "Idiomatic, natural phrasing")};
}

void OnboardingScreen::setMode(Mode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged();
    setErrorText({});
}

void OnboardingScreen::setLevel(const QString& level) {
    if (level == m_level)
        return;
    m_level = level;
    emit levelChanged();
}

void OnboardingScreen::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void OnboardingScreen::setErrorText(const QString& text, const QString& field) {
    if (text == m_errorText && field == m_errorField)
        return;
    m_errorText = text;
    m_errorField = field;
    emit errorTextChanged();
}

std::optional<OnboardingScreen::FormProblem> OnboardingScreen::validate(Mode mode,
                                                                        const QString& name,
                                                                        const QString& email,
                                                                        const QString& password) {
    if (!email.contains(QLatin1Char('@')))
        return FormProblem{QStringLiteral("email"), QStringLiteral("Please enter a valid email")};
    if (password.size() < 6)
        return FormProblem{QStringLiteral("password"),
                           QStringLiteral("Password must be at least 6 characters")};
    if (mode == CreateAccount && name.isEmpty())
        return FormProblem{QStringLiteral("name"), QStringLiteral("Please tell us your name")};
    return std::nullopt;
}

QString OnboardingScreen::submitErrorText(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Please check your details and try again.");
    case 401:
        return QStringLiteral("Wrong email or password.");
    case 409:
        return QStringLiteral("An account with this email already exists — sign in instead.");
    default:
        return QStringLiteral("Something went wrong on the server. Please try again in a moment.");
    }
}

QString OnboardingScreen::resetErrorText(int status) {
    return status == 401 ? QStringLiteral("Email or recovery code is wrong.")
                         : QStringLiteral("Could not reset the password — check your details.");
}

void OnboardingScreen::submit(const QString& name, const QString& email, const QString& password) {
    _submit(name, email, password);
}

void OnboardingScreen::forgotPassword(const QString& signInEmail) {
    _forgotPassword(signInEmail);
}

void OnboardingScreen::configureServer() {
    _configureServer();
}

void OnboardingScreen::answerReset(bool reset, const QString& email, const QString& code,
                                   const QString& newPassword) {
    m_reset.provide({reset, email, code, newPassword});
}

void OnboardingScreen::answerServer(bool save, const QString& address) {
    m_server.provide({save, address});
}

void OnboardingScreen::notice(const QString& text) {
    if (navigatorKey && navigatorKey->notices())
        navigatorKey->notices()->show(text);
}

void OnboardingScreen::copyRecoveryCode(const QString& code) {
    Services::clipboard().setText(code);
    notice(QStringLiteral("Copied to clipboard"));
}

void OnboardingScreen::openShell(const QJsonObject& user) {
    const QJsonValue name = user.value(QStringLiteral("name"));
    const QVariantMap props{
        {QStringLiteral("userId"), user.value(QStringLiteral("id")).toString()},
        {QStringLiteral("userName"), name.isString() ? name.toString() : QString()}};
    if (navigatorKey)
        navigatorKey->replaceAll(QStringLiteral("MainShell"), props);
    // The desktop's secret store did not answer (locked, or none): said once
    // a run, so a learner is not surprised by the next start.
    static bool told = false;
    if (!Services::credentials().remembers() && !told) {
        told = true;
        if (navigatorKey && navigatorKey->notices())
            navigatorKey->notices()->show(QString::fromUtf8(notRememberedNotice), 8000);
    }
}

QCoro::Task<> OnboardingScreen::_submit(QString name, QString email, QString password) {
    email = email.trimmed();
    name = name.trimmed();
    if (const auto problem = validate(m_mode, name, email, password)) {
        setErrorText(problem->text, problem->field);
        co_return;
    }
    setBusy(true);
    setErrorText({});
    QPointer<OnboardingScreen> self(this);
    try {
        QJsonObject user;
        if (m_mode == CreateAccount) {
            const std::optional<QString> existing =
                Services::settings().getString(QStringLiteral("userId"));
            auto call = Api::registerUser(name, email, password, m_level, existing);
            user = co_await std::move(call);
        } else {
            auto call = Api::login(email, password);
            user = co_await std::move(call);
        }
        if (!self)
            co_return;
        co_await enter(user);
    } catch (const ApiException& e) {
        if (self)
            fail(submitErrorText(e.statusCode));
    } catch (const std::exception&) {
        if (self)
            fail(kUnreachable);
    }
}

QCoro::Task<> OnboardingScreen::enter(QJsonObject user) {
    QPointer<OnboardingScreen> self(this);
    if (const auto code = recoveryCodeOf(user)) {
        co_await _showRecoveryCode(*code);
        if (!self)
            co_return;
    }
    openShell(user);
}

void OnboardingScreen::fail(const QString& text) {
    setBusy(false);
    setErrorText(text);
}

QCoro::Task<> OnboardingScreen::_showRecoveryCode(QString code) {
    m_codeClosed.reset();
    emit recoveryCodeRequested(code);
    co_await m_codeClosed;
}

QCoro::Task<> OnboardingScreen::_forgotPassword(QString signInEmail) {
    QPointer<OnboardingScreen> self(this);
    m_reset.reset();
    emit resetRequested(signInEmail.trimmed());
    const ResetInput input = co_await m_reset;
    if (!self || !input.reset)
        co_return;
    setBusy(true);
    try {
        auto call =
            Api::resetPassword(input.email.trimmed(), input.code.trimmed(), input.newPassword);
        const QJsonObject user = co_await std::move(call);
        if (!self)
            co_return;
        setBusy(false);
        co_await enter(user);
    } catch (const ApiException& e) {
        if (self)
            fail(resetErrorText(e.statusCode));
    } catch (const std::exception&) {
        if (self)
            fail(kUnreachable);
    }
}

QCoro::Task<> OnboardingScreen::_configureServer() {
    QPointer<OnboardingScreen> self(this);
    m_server.reset();
    emit serverRequested(
        Services::settings().getString(QStringLiteral("serverUrl")).value_or(QString()));
    const ServerInput input = co_await m_server;
    if (!self || !input.save)
        co_return;
    co_await Api::setServer(input.address);
    try {
        co_await Api::health();
        if (self)
            notice(QStringLiteral("Connected to the server ✓"));
    } catch (const std::exception&) {
        if (self)
            notice(
                QStringLiteral("Could not reach that address — check the link and your internet."));
    }
}
