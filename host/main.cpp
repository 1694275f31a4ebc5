#include "main.h"
#include "app_delegate.h"
#include "main_window.h"
#include "services.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char* argv[]) {
    velorin::startupStep("main");
    // No widgets: their library alone would slow the first frame.
    QGuiApplication app(argc, argv);
    velorin::startupStep("application");
    QGuiApplication::setApplicationName(QStringLiteral("Velorin"));
    QGuiApplication::setOrganizationName(QStringLiteral("Velorin"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velorin"));
    // The desktop groups the window with app.velorin.velorin.desktop and its
    // icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.velorin.velorin"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Plain Text items take the application font, not the window's. Emoji
    // come from the colour font first: left to fontconfig, the emoticons
    // block falls back to a monochrome font.
    QFont font(QStringLiteral("Inter"));
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    velorin::startupStep("style and font");

    AppDelegate delegate(app);
    PluginRegistry registry;
    int rc = 0;
    {
        MainWindow window;
        window.awakeFromNib(registry);
        rc = QGuiApplication::exec();
    }
    Services::clear();
    return rc;
}
