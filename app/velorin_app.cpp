#include "velorin_app.h"
#include "api.h"

VelorinApp::VelorinApp(std::optional<QString> userId, QString userName, QObject* parent)
    : QObject(parent), m_userId(std::move(userId)), m_userName(std::move(userName)) {}

QString VelorinApp::chooseFirstScreen(const std::optional<QString>& userId,
                                      const std::optional<QString>& token) {
    // An empty id or token is as good as none: every request needs both.
    if (!userId || userId->isEmpty() || !token || token->isEmpty())
        return QStringLiteral("OnboardingScreen");
    return QStringLiteral("MainShell");
}

QString VelorinApp::firstScreen() const {
    return chooseFirstScreen(m_userId, Api::token);
}

QVariantMap VelorinApp::firstScreenProperties() const {
    if (firstScreen() == QLatin1String("MainShell"))
        return {{QStringLiteral("userId"), userIdText()}, {QStringLiteral("userName"), m_userName}};
    return {};
}
