// Opens every page and pane the navigator knows, with fakes and a scripted
// server behind it, at a narrow and a wide size, and fails on any warning or
// error the QML engine logs on the way (binding loops, type errors, unset
// required properties, missing files). And the story's media sheet, whose
// camera choices depend on whether the computer has a camera.
#include "api.h"
#include "navigator.h"
#include "page_inputs.h"
#include "practice.h"
#include "screen_rig.h"
#include "story.h"
#include "theme_controller.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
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
        anchors.bottomMargin: notice.visible ? notice.height + 36 : 0
        navigator: window.navigator
    }
    NoticeBar {
        id: notice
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

// The app's window around `navigator`; `window` is null and `error` says
// why when it cannot be made.
struct PageWindow {
    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> window;
    QString error;

    explicit PageWindow(Navigator& navigator) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        component.setData(kWindow, QUrl(QStringLiteral("qrc:/pages/Window.qml")));
        window.reset(component.createWithInitialProperties(
            {{"navigator", QVariant::fromValue(&navigator)}}));
        if (!window)
            error = component.errorString();
    }
};

QList<QQuickItem*> weakWordTiles(QQuickItem* root) {
    QList<QQuickItem*> out;
    if (root->property("entry").isValid() && root->property("weak").toBool())
        out.append(root);
    for (QQuickItem* child : root->childItems())
        out.append(weakWordTiles(child));
    return out;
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
        Navigator navigator(notices.get());
        g_messages.clear();
        PageWindow app(navigator);
        QVERIFY2(app.window, qPrintable(app.error));
        QObject* window = app.window.get();

        QVariantMap properties = pageInputs(page, &navigator);
        if (page == "PracticeScreen")
            properties.insert("presetItems", QVariantList{QVariantMap{{"sentence", "I like tea."},
                                                                      {"topicId", 1}}});
        navigator.replaceAll(page, properties);

        auto* quickWindow = qobject_cast<QQuickWindow*>(window);
        QTest::qWait(600);
        quickWindow->resize(1280, 820);
        QTest::qWait(600);
        quickWindow->resize(820, 900);
        QTest::qWait(300);
        app.window.reset();
        QTest::qWait(50);
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    }

    // The result card's weak words from the keyboard: Enter or Space opens the
    // sounds of the focused word; Escape closes them and leaves the page open.
    void weakWordFromTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void weakWordFromTheKeyboard() {
        QFETCH(int, key);
        serveContent(*server);
        server->route("/api/transcribe", 200,
                      R"({"text":"I sink so","durationMs":1500,"pauseCount":0})");
        server->route(
            "/api/practice/attempt", 200,
            R"({"score":67,"feedback":"ok","pronunciation":{"words":[)"
            R"({"index":0,"word":"I","score":96},{"index":1,"word":"think","score":34,"weak":true,)"
            R"("sounds":[{"phone":"TH","score":8,"weak":true,"heard":"S"},{"phone":"IH","score":90},)"
            R"({"phone":"NG","score":87},{"phone":"K","score":93}]},)"
            R"({"index":2,"word":"so","score":91}]}})");
        Navigator navigator(notices.get());
        g_messages.clear();
        PageWindow app(navigator);
        QVERIFY2(app.window, qPrintable(app.error));
        QObject* window = app.window.get();
        auto* quickWindow = qobject_cast<QQuickWindow*>(window);
        navigator.replaceAll("TrapsScreen", pageInputs("TrapsScreen", &navigator));
        QVariantMap practice = pageInputs("PracticeScreen", &navigator);
        practice.insert("presetItems",
                        QVariantList{QVariantMap{{"sentence", "I think so."}, {"topicId", 1}}});
        navigator.open("PracticeScreen", practice);
        QTRY_COMPARE(navigator.depth(), 2);

        PracticeScreen* session = nullptr;
        QTRY_VERIFY((session = window->findChild<PracticeScreen*>()) != nullptr);
        QTRY_COMPARE(session->phase(), PracticeScreen::Ready);
        session->toggleListening();
        QTRY_COMPARE(session->phase(), PracticeScreen::Listening);
        session->toggleListening();
        QTRY_COMPARE(session->phase(), PracticeScreen::Result);

        QList<QQuickItem*> tiles;
        QTRY_COMPARE((tiles = weakWordTiles(quickWindow->contentItem())).size(), 1);
        tiles.first()->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(quickWindow, Qt::Key(key));
        QTRY_VERIFY(session->sounds()->shown());
        QCOMPARE(session->sounds()->word(), QString("think"));
        // Keys now go to the panel, not to the page behind it.
        QTRY_VERIFY(quickWindow->activeFocusItem() &&
                    quickWindow->activeFocusItem()->property("text") == QString("Hear it slowly"));
        QTest::qWait(300);

        QTest::keyClick(quickWindow, Qt::Key_Escape);
        QTRY_VERIFY(!session->sounds()->shown());
        QTest::qWait(300);
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(session->phase(), PracticeScreen::Result);
        // With the panel gone, Escape is the page's again.
        QTest::keyClick(quickWindow, Qt::Key_Escape);
        QTRY_COMPARE(navigator.depth(), 1);
        app.window.reset();
        QTest::qWait(50);
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    }

    void cameraChoices_data() {
        QTest::addColumn<QString>("reason");
        QTest::newRow("no camera") << "No camera was found on this computer.";
        QTest::newRow("a camera") << "";
    }
    void cameraChoices() {
        QFETCH(QString, reason);
        fakes.mediaPicker->cameraReason = reason;
        server->route("/api/story/task/", 200, R"({"task":"Tell me about a trip."})");
        Navigator navigator(notices.get());
        g_messages.clear();
        PageWindow app(navigator);
        QVERIFY2(app.window, qPrintable(app.error));
        QObject* window = app.window.get();
        navigator.replaceAll("StoryScreen", pageInputs("StoryScreen", &navigator));
        StoryScreen* story = nullptr;
        QVERIFY(waitUntil([&] { return (story = window->findChild<StoryScreen*>()) != nullptr; }));
        QVERIFY(waitUntil([&] { return story->phase() == StoryScreen::Ready; }));
        story->createTaskFromMedia();
        QObject* sheet = window->findChild<QObject*>("mediaSheet");
        QVERIFY(sheet);
        QVERIFY(waitUntil([&] { return sheet->property("opened").toBool(); }));

        int seen = 0;
        for (QQuickItem* choice : sheet->findChildren<QQuickItem*>()) {
            const QVariant pick = choice->property("pick");
            if (!pick.isValid())
                continue;
            ++seen;
            const bool camera = pick.toInt() == StoryScreen::CameraPhoto ||
                                pick.toInt() == StoryScreen::CameraVideo;
            const QString why = camera ? reason : QString();
            QCOMPARE(choice->isEnabled(), why.isEmpty());
            // The reason as a line under the choice and for a screen reader.
            if (!why.isEmpty()) {
                bool lineShown = false;
                for (QQuickItem* text : choice->findChildren<QQuickItem*>())
                    lineShown |= text->property("text").toString() == why && text->isVisible();
                QVERIFY(lineShown);
            }
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(choice);
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Description), why);
        }
        QCOMPARE(seen, 4);
        app.window.reset();
        QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    }
};

QTEST_MAIN(TestPages)
#include "tst_pages.moc"
