// Opens every page and pane the navigator knows, with fakes and a scripted
// server behind it, at a narrow and a wide size, and fails on any warning or
// error the QML engine logs on the way (binding loops, type errors, unset
// required properties, missing files).
#include "api.h"
#include "navigator.h"
#include "page_inputs.h"
#include "screen_rig.h"
#include "theme_controller.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtTest>

namespace {

QStringList g_messages;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages.append(text);
    g_previous(type, context, text);
}

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

ApplicationWindow {
    id: window
    required property Navigator navigator
    width: 390
    height: 844
    visible: true
    color: AppColors.pageBackground
    Material.theme: ThemeController.dark ? Material.Dark : Material.Light
    Material.accent: ThemeController.theme.seed

    NavigatorStack {
        anchors.fill: parent
        navigator: window.navigator
    }
    NoticeBar {
        notices: window.navigator.notices
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        maxWidth: window.width - 32
    }
}
)";

// Replies for every load a page or pane makes when it opens.
void serveContent(ScriptedServer& s) {
    s.route(
        "/api/topics", 200,
        R"([{"id":1,"title":"Daily Life","description":"Routines","grammarFocus":null,"icon":"x"}])");
    s.route(
        "/api/progress/", 200,
        R"({"streakDays":2,"practicedToday":true,"avgScore":81.5,"avgFluency":70,"totalAttempts":12,"todayCount":3,"dailyGoal":10,)"
        R"("userName":"Ann","level":"beginner","perTopic":[{"topicId":1,"avgScore":81.5},{"topicId":9,"avgScore":40}],)"
        R"("recent":[{"targetSentence":"I like tea.","score":90,"feedback":"Clear."}],)"
        R"("daily":[{"date":"2026-12-14","count":0,"avgScore":0,"avgWpm":null},{"date":"2026-12-15","count":3,"avgScore":81.5,"avgWpm":118}]})");
    s.route(
        "/api/comebacks/", 200,
        R"([{"sentence":"I went home.","firstSpoken":"I goed home","firstScore":40,"bestScore":95}])");
    s.route("/api/review/", 200, "[]");
    s.route(
        "/api/wordbank/", 200,
        R"({"total":3,"due":[{"word":"commute","meaning":"trip to work"}],"starred":[{"word":"thorough","meaning":"careful"}]})");
    s.route(
        "/api/traps", 200,
        R"([{"key":"k","title":"Did + past","rule":"Base verb after did.","wrong":"Did you worked?","right":"Did you work?"}])");
    s.route("/api/levelcheck/", 200,
            R"({"level":"beginner","sentences":["I like tea."],"history":[]})");
}

} // namespace

class TestPages : public QObject, ScreenRig {
    Q_OBJECT

private slots:
    void initTestCase() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        g_previous = qInstallMessageHandler(record);
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    void opensWithoutWarnings_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("theme");
        for (const QString& page : Navigator::knownPages())
            for (const auto theme : {ThemeController::Light, ThemeController::Dark})
                QTest::newRow(
                    qPrintable(page + (theme == ThemeController::Light ? " light" : " dark")))
                    << page << int(theme);
    }
    void opensWithoutWarnings() {
        QFETCH(QString, page);
        QFETCH(int, theme);
        ThemeController::instance()->setMode(ThemeController::Mode(theme));
        serveContent(*server);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(kWindow, QUrl(QStringLiteral("qrc:/pages/Window.qml")));
        Navigator navigator(notices.get());
        g_messages.clear();
        std::unique_ptr<QObject> window(component.createWithInitialProperties(
            {{"navigator", QVariant::fromValue(&navigator)}}));
        QVERIFY2(window, qPrintable(component.errorString()));

        QVariantMap properties = pageInputs(page, &navigator);
        if (page == "PracticeScreen")
            properties.insert("presetItems", QVariantList{QVariantMap{{"sentence", "I like tea."},
                                                                      {"topicId", 1}}});
        navigator.replaceAll(page, properties);

        auto* quickWindow = qobject_cast<QQuickWindow*>(window.get());
        QTest::qWait(600);
        quickWindow->resize(1280, 820);
        QTest::qWait(600);
        quickWindow->resize(820, 900);
        QTest::qWait(300);
        window.reset();
        QTest::qWait(50);
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    }
};

QTEST_MAIN(TestPages)
#include "tst_pages.moc"
