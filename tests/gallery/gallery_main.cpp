// Renders every state of every screen, at phone, tablet and desktop widths,
// in both themes, for looking at it:
//   screen_gallery <out-dir> [screen | screen/state ...]
// Devices are fakes and the server is scripted, so every state is reachable
// on demand, including the ones that pass in a blink.
#include "api.h"
#include "gallery.h"
#include "local_ai.h"
#include "navigator.h"
#include "page_inputs.h"
#include "shown_texts.h"
#include "theme_controller.h"

#include <QCursor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

ApplicationWindow {
    id: window
    required property Navigator navigator
    visible: true
    font.family: "Inter"
    color: AppColors.pageBackground
    Material.theme: ThemeController.dark ? Material.Dark : Material.Light
    Material.accent: ThemeController.theme.seed
    Material.primary: ThemeController.theme.seed
    Material.background: ThemeController.theme.surface
    Material.foreground: ThemeController.theme.onSurface

    NavigatorStack {
        anchors.fill: parent
        anchors.bottomMargin: notice.visible ? notice.height + 36 : 0
        navigator: window.navigator
    }
    NoticeBar {
        id: notice
        notices: window.navigator.notices
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        maxWidth: window.width - 32
    }
}
)";

QList<Scenario> allScenarios() {
    QList<Scenario> all;
    all << onboardingScenarios() << homeScenarios() << practiceScenarios() << levelCheckScenarios()
        << trapsScenarios() << wordBankScenarios() << settingsScenarios() << conversationScenarios()
        << storyScenarios() << captureScenarios() << progressScenarios();
    return all;
}

bool wanted(const Scenario& s, const QStringList& only) {
    return only.isEmpty() || only.contains(s.screen) ||
           only.contains(s.screen + QLatin1Char('/') + s.state);
}

} // namespace

bool waitFor(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}

void settle(int ms) {
    QTest::qWait(ms);
}

QQuickItem* itemNamed(QQuickItem* from, const QString& name) {
    if (from->objectName() == name)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = itemNamed(child, name))
            return found;
    return nullptr;
}

QQuickItem* itemShowing(QQuickItem* from, const QString& text, const char* signal) {
    if (!from->isVisible())
        return nullptr;
    if ((from->property("text").toString() == text ||
         from->property("placeholderText").toString() == text) &&
        (!signal || from->metaObject()->indexOfSignal(signal) >= 0))
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = itemShowing(child, text, signal))
            return found;
    return nullptr;
}

bool scrollToItem(QQuickItem* item) {
    QQuickItem* flick = item;
    while (flick && !flick->inherits("QQuickFlickable"))
        flick = flick->parentItem();
    if (!item || !flick)
        return false;
    auto* content = flick->property("contentItem").value<QQuickItem*>();
    const double top = item->mapToItem(content, QPointF()).y() - 12;
    const double most = flick->property("contentHeight").toDouble() - flick->height();
    flick->setProperty("contentY", std::max(0.0, std::min(top, most)));
    return true;
}

int main(int argc, char* argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont font(QStringLiteral("Inter"));
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(14);
    QGuiApplication::setFont(font);

    // The pointer rests off every page: where the display put it, it would
    // hover whatever lies under it on the wider windows.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen, screen->geometry().bottomRight());

    const QStringList args = app.arguments();
    const QDir out(args.value(1, QStringLiteral("screen-gallery")));
    QDir().mkpath(out.path());
    const QStringList only = args.mid(2);

    // The theme is saved as it is switched: a store must be there first.
    FakeServices::install();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QList<QPair<QString, QSize>> sizes{
        {"narrow", {390, 844}}, {"medium", {820, 900}}, {"wide", {1280, 820}}};
    int failures = 0;
    int shots = 0;
    for (const Scenario& scenario : allScenarios()) {
        if (!wanted(scenario, only))
            continue;
        for (const ThemeController::Mode mode : {ThemeController::Light, ThemeController::Dark}) {
            ThemeController::instance()->setMode(mode);
            for (const auto& [sizeName, size] : sizes) {
                Api::reset();
                LocalAi::_forgetModelForTesting();
                FakeServices fakes = FakeServices::install();
                ScriptedServer server;
                if (scenario.script)
                    scenario.script(server, fakes);
                Api::baseUrl = server.baseUrl() + QStringLiteral("/api");
                Api::token = QStringLiteral("t");
                NoticeArea notices;
                Navigator navigator(&notices);
                navigatorKey = &navigator;

                QQmlComponent component(&engine);
                component.setData(kWindow, QUrl(QStringLiteral("qrc:/gallery/Window.qml")));
                std::unique_ptr<QObject> root(component.createWithInitialProperties(
                    {{"navigator", QVariant::fromValue(&navigator)}}));
                auto* window = qobject_cast<QQuickWindow*>(root.get());
                if (!window) {
                    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                    return 1;
                }
                window->resize(size);
                QVariantMap properties = pageInputs(scenario.page, &navigator);
                properties.insert(scenario.properties);
                navigator.replaceAll(scenario.page, properties);
                const bool reached = scenario.drive(*window, fakes);
                settle(scenario.settleMs);
                const QString file =
                    out.filePath(QStringLiteral("%1-%2-%3-%4.png")
                                     .arg(scenario.screen, scenario.state, sizeName,
                                          mode == ThemeController::Light ? QStringLiteral("light")
                                                                         : QStringLiteral("dark")));
                if (!reached) {
                    std::fprintf(stderr, "%s: state not reached\n", qPrintable(file));
                    ++failures;
                }
                const QStringList forbidden = forbiddenTextsUnder(window->contentItem());
                for (const QString& text : forbidden)
                    std::fprintf(stderr, "%s: shows %s\n", qPrintable(file), qPrintable(text));
                if (!forbidden.isEmpty())
                    ++failures;
                window->grabWindow().save(file);
                std::printf("%s\n", qPrintable(file));
                ++shots;
                // The page goes before the navigator it points at.
                root.reset();
                navigatorKey = nullptr;
            }
        }
    }
    if (shots == 0) {
        std::fprintf(stderr, "no screen or state matches %s\n", qPrintable(only.join(' ')));
        return 2;
    }
    return failures ? 1 : 0;
}
