// Frame times of the progress pane's charts with weeks and with a year of
// daily entries: the first frame that shows the content, frames while the
// list scrolls over the charts, frames while the window is resized, and
// frames while the pointer moves over the heatmap (a new tooltip each time).
//   progress_chart_bench [frames]
// Draws offscreen with the software renderer unless QT_QPA_PLATFORM /
// QT_QUICK_BACKEND say otherwise.
#include "api.h"
#include "fake_services.h"
#include "navigator.h"
#include "progress.h"
#include "scripted_server.h"

#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

// Checks that stay active in release builds, unlike assert. std::exit does not unwind the stack,
// so the caller's local objects are not destroyed on failure.
void require(bool held, const char* what) {
    if (!held) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }
}

// The navigator is a required property, so the window can only be created with it passed as an
// initial property. The 820 x 900 size is also the one the resize measurement returns to.
const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

ApplicationWindow {
    id: window
    required property Navigator navigator
    visible: true
    width: 820
    height: 900
    color: AppColors.pageBackground
    Material.theme: ThemeController.dark ? Material.Dark : Material.Light
    Material.accent: ThemeController.theme.seed

    NavigatorStack {
        anchors.fill: parent
        navigator: window.navigator
    }
}
)";

// Builds a reply that is identical on every run: a fixed last day and values computed from the
// index. The entries run oldest first, so with 84 days i = 0 is 83 days before the last one and i
// = 83 is the last day itself.
QByteArray progressReply(int days) {
    QJsonArray daily;
    const QDate last(2026, 12, 15);
    for (int i = 0; i < days; ++i) {
        // Remainders 0 to 2 become days without practice, 3 of every 11. For example, i = 1 gives
        // 10, while i = 3 gives 24 % 11 = 2 and so 0. Active days have 3 to 10 attempts, scores of
        // 55 to 98 and 90 to 179 words per minute; empty days have zeros throughout.
        const int count = (i * 7 + 3) % 11 < 3 ? 0 : (i * 7 + 3) % 11;
        daily.append(QJsonObject{{"date", last.addDays(i - days + 1).toString(Qt::ISODate)},
                                 {"count", count},
                                 {"avgScore", count ? 55 + (i * 13) % 44 : 0},
                                 {"avgWpm", count ? 90 + (i * 17) % 90 : 0}});
    }
    QJsonObject o{{"streakDays", 12}, {"totalAttempts", 418},     {"avgScore", 84},
                  {"avgFluency", 77}, {"perTopic", QJsonArray()}, {"recent", QJsonArray()},
                  {"daily", daily}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct Figures {
    double p50 = 0, p95 = 0, max = 0;
};

Figures figures(QList<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.isEmpty())
        return {};
    // Takes an actual sample rather than interpolating. With 30 samples, p50 is index 15 and p95
    // is index 28 (28.5 truncated); the clamp keeps the index within the list.
    auto at = [&](double q) {
        return ms.at(std::min<qsizetype>(ms.size() - 1, qsizetype(q * ms.size())));
    };
    return {at(0.5), at(0.95), ms.last()};
}

// Time from a change to the frame that shows it.
double frameAfter(QQuickWindow& window, const std::function<void()>& change) {
    bool swapped = false;
    // Connected before the change is made, so a frame swapped during the change itself is not
    // missed.
    auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    QElapsedTimer t;
    t.start();
    change();
    // Requests a frame even if the change altered nothing visible; otherwise the wait could run
    // into its timeout.
    window.update();
    require(QTest::qWaitFor([&] { return swapped; }, 5000), "no frame within 5 s");
    const double ms = t.nsecsElapsed() / 1e6;
    // The lambda refers to a local variable and the window outlives this call, so the connection
    // must not remain.
    QObject::disconnect(c);
    return ms;
}

void print(const char* what, int days, const QList<double>& ms) {
    const Figures f = figures(ms);
    std::printf("%-34s %4d days  n=%3lld  p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms\n", what, days,
                static_cast<long long>(ms.size()), f.p50, f.p95, f.max);
}

void run(QQmlEngine& engine, int days, int frames) {
    // The shared Api state is reset first, then pointed at this run's own server. The routes and
    // the address must be in place before the page is created, because its loads start from there.
    Api::reset();
    FakeServices::install();
    ScriptedServer server;
    server.route("/api/progress/", 200, progressReply(days));
    server.route("/api/topics", 200, "[]");
    server.route("/api/levelcheck/", 200, R"({"level":"beginner","sentences":[],"history":[]})");
    server.route("/api/comebacks/", 200, "[]");
    Api::baseUrl = server.baseUrl() + QStringLiteral("/api");
    Api::token = QStringLiteral("t");
    // Declared before root, so it outlives the window that holds a pointer to it.
    Navigator navigator;
    QQmlComponent component(&engine);
    component.setData(kWindow, QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{"navigator", QVariant::fromValue(&navigator)}}));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    // Also reached when creation failed and root is null; the component's error text then says
    // why.
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    require(QTest::qWaitForWindowExposed(window), "the window was not shown");

    // First content frame: from the page's creation to the frame that shows the charts.
    QElapsedTimer first;
    first.start();
    navigator.replaceAll(QStringLiteral("ProgressScreen"),
                         {{"userId", "u1"}, {"navigator", QVariant::fromValue(&navigator)}});
    ProgressScreen* state = nullptr;
    // The lookup is repeated on each poll because the page may not exist yet on the first one.
    // Waiting for the Content phase means the loads have been answered.
    require(QTest::qWaitFor([&] {
                state = window->findChild<ProgressScreen*>();
                return state && state->phase() == ProgressScreen::Content;
            }),
            "the pane did not show its content");
    // Connected only now, so frames drawn while the page was still loading cannot end the
    // measurement.
    bool swapped = false;
    auto c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    require(QTest::qWaitFor([&] { return swapped; }, 5000), "no first frame within 5 s");
    QObject::disconnect(c);
    std::printf("%-34s %4d days  %.1f ms (page, four loads, build, first frame)\n",
                "first content frame", days, first.nsecsElapsed() / 1e6);
    // Without this pause, running animations would add their own work to the scroll figures.
    QTest::qWait(1500); // the entrance and the bars' growth

    auto* list = window->findChild<QQuickItem*>("progressList");
    auto* heat = window->findChild<QQuickItem*>("heatSection");
    QList<double> scroll;
    // The position goes from 200 to 785 in steps of 15 and jumps back to 200 every 40 frames, so
    // consecutive frames always differ.
    for (int i = 0; i < frames; ++i)
        scroll << frameAfter(*window, [&] { list->setProperty("contentY", 200 + (i % 40) * 15); });
    print("scroll over the charts", days, scroll);

    // The heatmap at the top, then the pointer across it.
    list->setProperty(
        "contentY",
        heat->mapToItem(list->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y());
    QTest::qWait(100);
    // Mapped after the scroll has settled, since the section's place in the scene depends on the
    // list position.
    const QPointF origin = heat->mapToScene(QPointF(30, 70));
    QList<double> hover;
    for (int i = 0; i < frames; ++i)
        hover << frameAfter(*window, [&] {
            // The two strides wrap separately, at 700 and 100 pixels: frame 1 is at offset (13,
            // 5), frame 60 at (80, 0). Each move therefore lands on a new spot.
            QTest::mouseMove(window, (origin + QPointF((i * 13) % 700, (i * 5) % 100)).toPoint());
        });
    print("pointer over the heatmap (tooltip)", days, hover);

    QList<double> resize;
    // A quarter of the frames, but at least 10: 120 gives 30. Even steps go to 1280 and odd ones
    // to 820, so every step, including the first, changes the width.
    for (int i = 0; i < std::max(10, frames / 4); ++i)
        resize << frameAfter(*window, [&] { window->resize(i % 2 ? 820 : 1280, 900); });
    print("window resize 820 <-> 1280", days, resize);
    // The window goes while the navigator, component and server it relies on still exist.
    root.reset();
}

} // namespace

int main(int argc, char* argv[]) {
    // Both variables must be set before the application object is constructed, because the
    // platform plugin is chosen there. Values already in the environment win.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    // The style has to be chosen before any QML that imports the controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Text that is not a number parses as 0 and is raised to 10, the minimum.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    std::printf("platform %s, backend %s\n", qPrintable(QGuiApplication::platformName()),
                qPrintable(qEnvironmentVariable("QT_QUICK_BACKEND")));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Both sizes share one engine, so the 365-day run starts with the QML modules already loaded
    // by the 84-day run.
    for (const int days : {84, 365})
        run(engine, days, frames);
    return 0;
}
