// The `velorin` program. It links Qt's GUI and Quick libraries only, so the
// window's first frame costs what a bare Qt Quick window costs; the app, the
// platform services and all they link (multimedia, speech, the secret store,
// the controls) are loaded from libvelorin-host.so once that frame is on
// screen, and fill the same window.
#include "launch.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <dlfcn.h>

Q_LOGGING_CATEGORY(lcLaunch, "velorin.startup")

namespace {

const qint64 launchedAt = velorin::monotonicMs();
const QString kFrameKey = QStringLiteral("windowFrame");

void step(const char* name) {
    velorin::logStartupStep(lcLaunch(), name, velorin::monotonicMs() - launchedAt);
}

// The app's own settings file, read directly: the settings service comes
// with the app.
QSettings& settings() {
    static QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velorin"),
                       QStringLiteral("Velorin"));
    return s;
}

QColor storedColour(const char* key, const QColor& fallback) {
    const QColor c(settings().value(QString::fromLatin1(key)).toString());
    return c.isValid() ? c : fallback;
}

// The frame kept at the last exit, on a screen that still exists.
void restoreFrame(QQuickWindow* window) {
    const QStringList parts = settings().value(kFrameKey).toString().split(QLatin1Char(','));
    if (parts.size() != 5)
        return;
    QList<int> v;
    for (const QString& p : parts) {
        bool ok = false;
        v.append(p.toInt(&ok));
        if (!ok)
            return;
    }
    const QRect frame(v[0], v[1], qMax(v[2], window->minimumWidth()),
                      qMax(v[3], window->minimumHeight()));
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(frame)) {
            window->setGeometry(frame);
            break;
        }
    }
    if (v[4] == 1)
        window->setVisibility(QWindow::Maximized);
}

void saveFrame(QQuickWindow* window) {
    const bool maximized = window->visibility() == QWindow::Maximized;
    const QRect g = window->geometry();
    settings().setValue(kFrameKey, QStringLiteral("%1,%2,%3,%4,%5")
                                       .arg(g.x())
                                       .arg(g.y())
                                       .arg(g.width())
                                       .arg(g.height())
                                       .arg(maximized ? 1 : 0));
    settings().sync();
}

using StartFn = void (*)(QQmlApplicationEngine*, QQuickWindow*, qint64);
using StopFn = void (*)();

} // namespace

int main(int argc, char* argv[]) {
    step("main");
    QGuiApplication app(argc, argv);
    step("application");
    QGuiApplication::setApplicationName(QStringLiteral("Velorin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Velorin"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velorin"));
    // The desktop groups the window with app.velorin.velorin.desktop and its
    // icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.velorin.velorin"));
    // Plain Text items take the application font, not the window's. Emoji
    // come from the colour font first: left to fontconfig, the emoticons
    // block falls back to a monochrome font.
    QFont font(QStringLiteral("Inter"));
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    step("style and font");

    StopFn stop = nullptr;
    int rc = 0;
    {
        QQmlApplicationEngine engine;
        engine.setInitialProperties(
            {{QStringLiteral("color"), storedColour(velorin::windowBackgroundKey, "#F1EDE4")},
             {QStringLiteral("ink"), storedColour(velorin::windowInkKey, "#201B2E")}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/VelorinStart/StartWindow.qml")));
        QPointer<QQuickWindow> window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!window)
            return 1;
        restoreFrame(window);
        if (window->visibility() == QWindow::Hidden)
            window->show();
        step("window loaded");

        // The app is loaded after the first frame, or after a second for a
        // window that is never drawn, and once only.
        bool loaded = false;
        QMetaObject::Connection onFrame;
        auto loadApp = [&] {
            if (loaded)
                return;
            loaded = true;
            QObject::disconnect(onFrame);
            // Found through this program's run path, beside the app library.
            void* host = dlopen("libvelorin-host.so", RTLD_NOW | RTLD_LOCAL);
            auto start = host ? reinterpret_cast<StartFn>(dlsym(host, "velorinStart")) : nullptr;
            stop = host ? reinterpret_cast<StopFn>(dlsym(host, "velorinStop")) : nullptr;
            if (!start || !window) {
                qCCritical(lcLaunch).noquote() << "The app could not be loaded:" << dlerror();
                QCoreApplication::exit(1);
                return;
            }
            step("app loaded");
            start(&engine, window, launchedAt);
        };
        // A render thread may swap the frame: it is logged there, at the swap,
        // and the load is queued to this thread.
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [framed = false]() mutable {
                if (!framed)
                    step("first frame");
                framed = true;
            },
            Qt::DirectConnection);
        onFrame = QObject::connect(window, &QQuickWindow::frameSwapped, &app, loadApp,
                                   Qt::QueuedConnection);
        QTimer::singleShot(1000, &app, loadApp);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, window, [window] {
            if (window)
                saveFrame(window);
        });
        rc = QGuiApplication::exec();
    }
    // The services go after the window and its engine, before the application.
    if (stop)
        stop();
    return rc;
}
