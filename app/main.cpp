#include "main.h"
#include "api.h"
#include "microphone.h"
#include "navigator.h"
#include "notice_area.h"
#include "services.h"
#include "theme_controller.h"
#include "velorin_app.h"

#include <QLoggingCategory>
#include <QQmlApplicationEngine>

Q_LOGGING_CATEGORY(lcStartup, "velorin.startup")

namespace velorin {

void handleSessionExpired(Navigator* root) {
    if (!root)
        return;
    root->replaceAll(QStringLiteral("OnboardingScreen"));
    if (NoticeArea* notices = root->notices())
        notices->show(QString::fromUtf8(sessionExpiredNotice), NoticeArea::defaultMs);
}

QCoro::Task<> main(QQmlApplicationEngine& engine) {
    // 1. The toolkit is bound to the platform by the host before we run.
    // 2. The on-device runtime; nothing else depends on it, so a failure only
    //    means the model reads as not installed later.
    try {
        co_await Services::modelRuntime().initialize();
    } catch (const std::exception& e) {
        qCInfo(lcStartup) << "Model runtime not initialised:" << e.what();
    }
    // 3.
    co_await Api::init();
    // 4.
    Api::onSessionExpired = [] { handleSessionExpired(navigatorKey); };
    // 5.
    co_await ThemeController::init();
    restoreMicrophone();
    // 6.
    const std::optional<QString> userId = Services::settings().getString(QStringLiteral("userId"));
    const QString userName =
        Services::settings().getString(QStringLiteral("userName")).value_or(QString());
    // 7.
    auto* app = new VelorinApp(userId, userName, &engine);
    auto* notices = new NoticeArea(&engine);
    auto* root = new Navigator(notices, &engine);
    navigatorKey = root;
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app)},
                                 {QStringLiteral("navigator"), QVariant::fromValue(root)}});
    // The module's files are compiled into this library under qrc:/qt/qml.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Velorin/Main.qml")));
    root->replaceAll(app->firstScreen(), app->firstScreenProperties());
    qCInfo(lcStartup) << "first screen:" << app->firstScreen();
}

} // namespace velorin
