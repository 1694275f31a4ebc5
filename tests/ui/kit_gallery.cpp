// Renders tests/ui/KitGallery.qml and saves it as a PNG, for looking at the kit:
//   kit_gallery <out.png> [light]
#include "app_colors.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Inter")));
    const QStringList args = app.arguments();
    AppColors::instance()->setIsDark(!args.contains(QStringLiteral("light")));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl::fromLocalFile(QStringLiteral(VELORIN_GALLERY_QML)));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QTimer::singleShot(2500, &app, [&] {
        window->grabWindow().save(args.value(1, QStringLiteral("kit.png")));
        app.quit();
    });
    return app.exec();
}
