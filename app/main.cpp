#include "main.h"
#include "api.h"
#include "app_colors.h"
#include "launch.h"
#include "microphone.h"
#include "navigator.h"
#include "notice_area.h"
#include "services.h"
#include "theme_controller.h"
#include "velorin_app.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcStartup, "velorin.startup")

namespace velorin {

namespace {
qint64 launchedAt = -1;
} // namespace

void setLaunchTime(qint64 monotonicMs) {
    launchedAt = monotonicMs;
}

void startupStep(const char* step) {
    const qint64 now = monotonicMs();
    if (launchedAt < 0)
        launchedAt = now;
    logStartupStep(lcStartup(), step, now - launchedAt);
}

namespace {
// The next start draws its first frame in these colours, before the app (and
// its theme) is loaded.
void keepWindowColours(QObject* context) {
    auto keep = [] {
        AppColors* colors = AppColors::instance();
        Services::settings().setString(QString::fromLatin1(windowBackgroundKey),
                                       colors->pageBackground().name());
        Services::settings().setString(QString::fromLatin1(windowInkKey), colors->ink().name());
    };
    keep();
    QObject::connect(AppColors::instance(), &AppColors::isDarkChanged, context, keep);
}
} // namespace

void handleSessionExpired(Navigator* root) {
    if (!root)
        return;
    root->replaceAll(QStringLiteral("OnboardingScreen"));
    if (NoticeArea* notices = root->notices())
        notices->show(QString::fromUtf8(sessionExpiredNotice), NoticeArea::defaultMs);
}

QCoro::Task<> main(QQmlApplicationEngine& engine, QQuickWindow* window) {
    startupStep("entry routine");
    QPointer<QQuickWindow> shown(window);
    // 1. The toolkit is bound to the platform by the host before we run.
    // 2. The on-device runtime; nothing else depends on it, so a failure only
    //    means the model reads as not installed later.
    try {
        co_await Services::modelRuntime().initialize();
    } catch (const std::exception& e) {
        qCInfo(lcStartup) << "Model runtime not initialised:" << e.what();
    }
    // 3. The server address is read at once; the token is a round trip to the
    //    secret store, which runs while the window is filled.
    QCoro::Task<> restoring = Api::init();
    // 4.
    Api::onSessionExpired = [] { handleSessionExpired(navigatorKey); };
    // 5.
    co_await ThemeController::init();
    // 6.
    const std::optional<QString> userId = Services::settings().getString(QStringLiteral("userId"));
    const QString userName =
        Services::settings().getString(QStringLiteral("userName")).value_or(QString());
    // 7.
    auto* app = new VelorinApp(userId, userName, &engine);
    auto* notices = new NoticeArea(&engine);
    auto* root = new Navigator(notices, &engine);
    navigatorKey = root;
    // The module's files are compiled into this library under qrc:/qt/qml.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (shown) {
        QQmlComponent frame(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Velorin/Main.qml")));
        auto* content = qobject_cast<QQuickItem*>(frame.createWithInitialProperties(
            {{QStringLiteral("app"), QVariant::fromValue(app)},
             {QStringLiteral("navigator"), QVariant::fromValue(root)}}));
        if (!content) {
            // Nothing to show: end with the reason rather than an empty window.
            qCCritical(lcStartup).noquote() << frame.errorString();
            QCoreApplication::exit(1);
            co_return;
        }
        QQmlEngine::setObjectOwnership(content, QQmlEngine::CppOwnership);
        content->setParent(shown);
        content->setParentItem(shown->contentItem());
    }
    keepWindowColours(root);
    startupStep("frame loaded");
    co_await std::move(restoring);
    startupStep("token restored");
    restoreMicrophone();
    root->replaceAll(app->firstScreen(), app->firstScreenProperties());
    startupStep("first screen built");
    qCInfo(lcStartup) << "first screen:" << app->firstScreen();
    if (shown) {
        auto* once = new QObject(shown);
        QObject::connect(shown, &QQuickWindow::frameSwapped, once, [once] {
            startupStep("first screen frame");
            once->deleteLater();
        });
    }
}

} // namespace velorin
