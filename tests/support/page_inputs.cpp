/*
 * Builds a page's properties by testing its name in a fixed order and returning as soon as the map
 * holds what that page takes. The order matters: the first two pages return before the navigator
 * is added, and the next three before userId is.
 */
#include "page_inputs.h"
#include "navigator.h"

QVariantMap pageInputs(const QString& page, Navigator* navigator) {
    if (page == QLatin1String("OnboardingScreen"))
        return {};
    if (page == QLatin1String("MainShell"))
        return {{QStringLiteral("userId"), QStringLiteral("u1")},
                {QStringLiteral("userName"), QStringLiteral("Ann")}};
    QVariantMap inputs{{QStringLiteral("navigator"), QVariant::fromValue(navigator)}};
    if (page == QLatin1String("CaptureScreen"))
        return inputs;
    if (page == QLatin1String("PlaceholderPage")) {
        inputs.insert(QStringLiteral("title"), QStringLiteral("Later"));
        return inputs;
    }
    if (page == QLatin1String("CertificateScreen")) {
        inputs.insert(QStringLiteral("userName"), QStringLiteral("Ann Lee"));
        inputs.insert(QStringLiteral("level"), QStringLiteral("intermediate"));
        inputs.insert(QStringLiteral("totalAttempts"), 128);
        inputs.insert(QStringLiteral("streakDays"), 6);
        inputs.insert(QStringLiteral("avgScore"), 83.456);
        inputs.insert(QStringLiteral("benchmark"), 78.5);
        return inputs;
    }
    // A name matched by no branch above also lands here and gets the navigator and userId, not an
    // error.
    inputs.insert(QStringLiteral("userId"), QStringLiteral("u1"));
    if (page == QLatin1String("HomeScreen"))
        inputs.insert(QStringLiteral("userName"), QStringLiteral("Ann"));
    return inputs;
}
