// What the `velorin` program loads once its window's first frame is on screen:
// the platform services, the controls' style, and the app, which fills the
// window.
#include "main.h"
#include "register_plugins.h"
#include "services.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

extern "C" Q_DECL_EXPORT void velorinStart(QQmlApplicationEngine* engine, QQuickWindow* window,
                                           qint64 launchedAt) {
    velorin::setLaunchTime(launchedAt);
    // The icon theme and the SVG reader were not needed for the first frame.
    QGuiApplication::setWindowIcon(QIcon::fromTheme(
        QStringLiteral("app.velorin.velorin"), QIcon(QStringLiteral(":/velorin/velorin.svg"))));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    static PluginRegistry registry;
    RegisterGeneratedPlugins(registry);
    velorin::startupStep("platform services registered");
    QCoro::connect(velorin::main(*engine, window), engine, [] {});
}

extern "C" Q_DECL_EXPORT void velorinStop() {
    Services::clear();
}
