// The app frame: theme restore, first screen (also through the entry routine
// and its window), the expired session, the shell's pane selection and
// sign-out, navigation, score bands, tips.
#include "api.h"
#include "app_colors.h"
#include "await.h"
#include "fake_services.h"
#include "launch.h"
#include "main.h"
#include "navigator.h"
#include "notice_area.h"
#include "shell.h"
#include "theme_controller.h"
#include "tip_rotator.h"
#include "velorin_app.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

class TestFrame : public QObject {
    Q_OBJECT

private:
    FakeServices fakes{};

    // The stored learner id and token of the current firstScreen_data() row.
    void storeLearner() {
        QFETCH(QVariant, userId);
        QFETCH(QVariant, token);
        if (userId.isValid())
            fakes.settings->setString("userId", userId.toString());
        if (token.isValid())
            fakes.credentials->values.insert("authToken", token.toString());
    }

private slots:
    void init() {
        Api::reset();
        fakes = FakeServices::install();
        navigatorKey = nullptr;
    }

    void themeRestore_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("dark");
        QTest::newRow("absent") << QVariant() << int(ThemeController::Dark) << true;
        QTest::newRow("light") << QVariant("light") << int(ThemeController::Light) << false;
        QTest::newRow("dark") << QVariant("dark") << int(ThemeController::Dark) << true;
        QTest::newRow("system") << QVariant("system") << int(ThemeController::System)
                                << ThemeController::systemIsDark();
        QTest::newRow("unknown") << QVariant("sepia") << int(ThemeController::Dark) << true;
        QTest::newRow("wrong case") << QVariant("Light") << int(ThemeController::Dark) << true;
        QTest::newRow("not text") << QVariant(1) << int(ThemeController::Dark) << true;
    }
    void themeRestore() {
        QFETCH(QVariant, stored);
        QFETCH(int, mode);
        QFETCH(bool, dark);
        await(ThemeController::set(ThemeController::Light)); // start elsewhere
        fakes.settings->values.clear();
        if (stored.isValid())
            fakes.settings->values.insert("themeMode", stored);
        await(ThemeController::init());
        QCOMPARE(int(ThemeController::mode()), mode);
        QCOMPARE(ThemeController::instance()->darkInForce(), dark);
        QCOMPARE(AppColors::instance()->isDark(), dark);
    }

    void themeSetNotifiesThenStores() {
        await(ThemeController::set(ThemeController::Dark));
        QSignalSpy darkSpy(ThemeController::instance(), &ThemeController::darkChanged);
        QSignalSpy inkSpy(AppColors::instance(), &AppColors::isDarkChanged);
        await(ThemeController::set(ThemeController::Light));
        QCOMPARE(darkSpy.count(), 1);
        QCOMPARE(inkSpy.count(), 1);
        QCOMPARE(AppColors::instance()->ink(), QColor(0x20, 0x1B, 0x2E));
        QCOMPARE(fakes.settings->getString("themeMode"), std::optional<QString>("light"));
        QCOMPARE(buildTheme(false).surface, QColor(Qt::white));
        QCOMPARE(buildTheme(true).surface, QColor(0x12, 0x10, 0x1F));
    }

    void firstScreen_data() {
        QTest::addColumn<QVariant>("userId");
        QTest::addColumn<QVariant>("token");
        QTest::addColumn<QString>("screen");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << "OnboardingScreen";
        QTest::newRow("id without token") << QVariant("u1") << QVariant() << "OnboardingScreen";
        QTest::newRow("token without id") << QVariant() << QVariant("t") << "OnboardingScreen";
        QTest::newRow("empty id") << QVariant("") << QVariant("t") << "OnboardingScreen";
        QTest::newRow("both") << QVariant("u1") << QVariant("t") << "MainShell";
    }
    void firstScreen() {
        QFETCH(QString, screen);
        storeLearner();
        await(Api::init());
        const auto id = fakes.settings->getString("userId");
        VelorinApp app(id, fakes.settings->getString("userName").value_or(QString()));
        QCOMPARE(app.firstScreen(), screen);
        if (screen == "MainShell")
            QCOMPARE(app.firstScreenProperties().value("userName").toString(), QString());
    }

    // The window is on screen before the app runs; the app fills it, and the
    // first screen still follows what was stored once the secret store answers.
    void entryRoutine_data() { firstScreen_data(); }
    void entryRoutine() {
        QFETCH(QVariant, token);
        QFETCH(QString, screen);
        storeLearner();
        fakes.credentials->delayMs = 300;
        // Nothing answers here: the shell's first loads fail at once.
        Api::baseUrl = QStringLiteral("http://127.0.0.1:9/api");

        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { property color ink; property bool starting: true;"
                        " width: 800; height: 600; visible: true }");
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        QVERIFY(window);
        await(velorin::main(engine, window));

        QCOMPARE(fakes.credentials->log, QStringList{"read authToken"});
        QVERIFY(navigatorKey);
        QCOMPARE(navigatorKey->pages(), QStringList{screen});
        QCOMPARE(Api::token, token.isValid() ? std::optional(token.toString()) : std::nullopt);
        QVERIFY(window->findChild<QObject*>(QStringLiteral("rootStack")));
        QCOMPARE(window->property("starting").toBool(), false);
        // The next start's first frame is drawn in this theme's colours.
        QCOMPARE(fakes.settings->getString(QString::fromLatin1(velorin::windowBackgroundKey)),
                 std::optional(AppColors::instance()->pageBackground().name()));
    }

    void expiredSessionLeavesOnboardingAlone() {
        NoticeArea notices;
        Navigator root(&notices);
        root.replaceAll("MainShell");
        bool practiceClosed = false;
        auto opener = [&]() -> QCoro::Task<> {
            co_await root.push("PlaceholderPage");
            practiceClosed = true;
        };
        auto t = opener();
        root.open("PlaceholderPage");
        QCOMPARE(root.depth(), 3);
        QSignalSpy replaced(&root, &Navigator::replaceAllRequested);

        velorin::handleSessionExpired(&root);
        QCOMPARE(root.pages(), QStringList{"OnboardingScreen"});
        QCOMPARE(replaced.count(), 1);
        QVERIFY(practiceClosed);
        QVERIFY(notices.shown());
        QCOMPARE(notices.text(), QString::fromUtf8("Your session expired — please sign in again."));
        QCOMPARE(notices.durationMs(), 4000);
        velorin::handleSessionExpired(nullptr); // before any window: nothing happens
    }

    void pushCompletesWhenClosed() {
        Navigator nav;
        nav.replaceAll("MainShell");
        int reloads = 0;
        auto opener = [&]() -> QCoro::Task<> {
            co_await nav.push("PlaceholderPage");
            ++reloads;
        };
        auto t = opener();
        nav.open("PlaceholderPage"); // a second page on top
        nav.pop();
        QCOMPARE(reloads, 0);
        nav.pop();
        QCOMPARE(reloads, 1);
        nav.pop(); // never below the first page
        QCOMPARE(nav.depth(), 1);
    }

    void selectPopsContentStack() {
        MainShell shell;
        Navigator* content = shell.contentNavigator();
        QCOMPARE(content->depth(), 1);
        content->open("PlaceholderPage");
        content->open("PlaceholderPage");
        QSignalSpy popped(content, &Navigator::popRequested);
        shell._select(3);
        QCOMPARE(shell.selectedIndex(), 3);
        QCOMPARE(content->depth(), 1);
        QCOMPARE(popped.count(), 1);
        QCOMPARE(popped.first().first().toInt(), 1);
        shell._select(0);
        QCOMPARE(shell.selectedIndex(), 0);
        QCOMPARE(content->depth(), 1);
        shell._select(9); // out of range: ignored
        QCOMPARE(shell.selectedIndex(), 0);
        QCOMPARE(shell.sidebarLabels().size(), MainShell::paneCount);
        QCOMPARE(shell.bottomLabels().at(3), QString("Stats"));
        QVERIFY(MainShell::isWide(821));
        QVERIFY(!MainShell::isWide(820));
    }

    void logout_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("log out") << true;
    }
    void logout() {
        QFETCH(bool, confirm);
        Navigator root;
        navigatorKey = &root;
        root.replaceAll("MainShell");
        root.open("PlaceholderPage");
        Api::token = "t";
        fakes.credentials->values.insert("authToken", "t");
        fakes.settings->setString("userId", "u");
        fakes.settings->setString("userName", "n");
        fakes.settings->setString("serverUrl", "http://s");
        MainShell shell;
        QSignalSpy asked(&shell, &MainShell::logoutQuestionAsked);
        shell._logout();
        QCOMPARE(asked.count(), 1);
        shell.answerLogout(confirm);
        const QStringList expected =
            confirm ? QStringList{"OnboardingScreen"} : QStringList{"MainShell", "PlaceholderPage"};
        QTRY_COMPARE(root.pages(), expected);
        QCOMPARE(Api::token.has_value(), !confirm);
        QCOMPARE(fakes.credentials->values.contains("authToken"), !confirm);
        QCOMPARE(fakes.settings->contains("userId"), !confirm);
        QVERIFY(fakes.settings->contains("serverUrl"));
        navigatorKey = nullptr;
    }

    void scoreBands_data() {
        QTest::addColumn<double>("score");
        QTest::addColumn<int>("band");
        QTest::newRow("100") << 100.0 << int(ScoreBand::Good);
        QTest::newRow("85") << 85.0 << int(ScoreBand::Good);
        QTest::newRow("84.6 rounds to 85 but is mid") << 84.6 << int(ScoreBand::Mid);
        QTest::newRow("60") << 60.0 << int(ScoreBand::Mid);
        QTest::newRow("59.9") << 59.9 << int(ScoreBand::Low);
        QTest::newRow("0") << 0.0 << int(ScoreBand::Low);
    }
    void scoreBands() {
        QFETCH(double, score);
        QFETCH(int, band);
        QCOMPARE(int(scoreBand(score)), band);
        const QColor expected = band == int(ScoreBand::Good)  ? QColor(0x55, 0xEF, 0xC4)
                                : band == int(ScoreBand::Mid) ? QColor(0xFF, 0xD7, 0x40)
                                                              : QColor(0xFF, 0xAB, 0x40);
        QCOMPARE(AppColors::bandColorFor(score), expected);
    }

    void tintsCycle() {
        const AppColors* c = AppColors::instance();
        QCOMPARE(c->tintFill(0), QColor(0xB9, 0xA6, 0xF8));
        QCOMPARE(c->tintFill(6), c->tintFill(0));
        QCOMPARE(c->tintInk(5), QColor(0x0E, 0x2C, 0x44));
    }

    void tipsWrapAndTimerFollowsActive() {
        QCOMPARE(TipRotator::tips().size(), 15);
        QVERIFY(TipRotator::tips().at(6).contains(QString::fromUtf8("Let me think… that's")));
        TipRotator r;
        QVERIFY(r.index() >= 0 && r.index() < 15);
        QVERIFY(!r.ticking());
        r.setIndex(14);
        r.advance();
        QCOMPARE(r.index(), 0);
        r.setActive(true);
        QVERIFY(r.ticking());
        QSignalSpy changed(&r, &TipRotator::indexChanged);
        QVERIFY(changed.wait(TipRotator::intervalMs + 1500));
        QCOMPARE(r.index(), 1);
        r.setActive(false);
        QVERIFY(!r.ticking());
    }
};

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
