#include "main.h"
#include "api.h"
#include "microphone.h"
#include "navigator.h"
#include "notice_area.h"
#include "services.h"
#include "theme_controller.h"
#include "velorin_app.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <ctime>

using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcStartup, "velorin.startup")

namespace velorin {

namespace {
// A window that is never drawn (hidden, or a platform without frames) still
// gets its first screen.
constexpr auto firstFrameWait = 1000ms;
} // namespace

void startupStep(const char* step) {
    static const QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // CPU time since exec tells a change's cost apart from the machine's load.
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    qCInfo(lcStartup).noquote() << QStringLiteral("%1 after %2 ms (cpu %3 ms, epoch %4)")
                                       .arg(QLatin1String(step))
                                       .arg(origin.elapsed())
                                       .arg(cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000)
                                       .arg(QDateTime::currentMSecsSinceEpoch());
}

void handleSessionExpired(Navigator* root) {
    if (!root)
        return;
    root->replaceAll(QStringLiteral("OnboardingScreen"));
    if (NoticeArea* notices = root->notices())
        notices->show(QString::fromUtf8(sessionExpiredNotice), NoticeArea::defaultMs);
}

QCoro::Task<> main(QQmlApplicationEngine& engine) {
    startupStep("entry routine");
    // 1. The toolkit is bound to the platform by the host before we run.
    // 2. The on-device runtime; nothing else depends on it, so a failure only
    //    means the model reads as not installed later.
    try {
        co_await Services::modelRuntime().initialize();
    } catch (const std::exception& e) {
        qCInfo(lcStartup) << "Model runtime not initialised:" << e.what();
    }
    // 3. The server address is read at once; the token is a round trip to the
    //    secret store, which runs while the window is drawn.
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
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app)},
                                 {QStringLiteral("navigator"), QVariant::fromValue(root)}});
    // The module's files are compiled into this library under qrc:/qt/qml.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Velorin/Main.qml")));
    startupStep("window loaded");
    // The window shows the first screen's outline in its first frame; the
    // screen itself, the bulk of the start, is built right after that frame.
    if (auto* window = engine.rootObjects().isEmpty()
                           ? nullptr
                           : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst())) {
        QPointer<QQuickWindow> shown(window);
        // A render thread swaps frames: the relay brings the news to this one.
        QTimer relay;
        relay.setSingleShot(true);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, &relay, [&relay] { relay.start(0); },
            Qt::QueuedConnection);
        relay.start(firstFrameWait);
        co_await relay;
        if (!shown)
            co_return;
    }
    if (!engine.rootObjects().isEmpty())
        QMetaObject::invokeMethod(engine.rootObjects().constFirst(), "showFrame");
    startupStep("frame loaded");
    co_await std::move(restoring);
    startupStep("token restored");
    restoreMicrophone();
    root->replaceAll(app->firstScreen(), app->firstScreenProperties());
    startupStep("first screen built");
    qCInfo(lcStartup) << "first screen:" << app->firstScreen();
}

} // namespace velorin
