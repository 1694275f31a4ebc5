// The sign-up / sign-in page's state against a scripted server.
#include "api.h"
#include "await.h"
#include "fake_services.h"
#include "navigator.h"
#include "onboarding.h"
#include "screen_rig.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {
const QByteArray kAuthWithCode =
    R"({"token":"t1","user":{"id":"u1","name":"Ann","level":"beginner"},"recoveryCode":"ABCD-EFGH-IJKL"})";
const QByteArray kAuthNoCode = R"({"token":"t1","user":{"id":"u1","name":null}})";
} // namespace

class TestOnboarding : public QObject, ScreenRig {
    Q_OBJECT

private:
private slots:
    void init() { setUpScreen("OnboardingScreen", QString()); }
    void cleanup() { tearDownScreen(); }

    void validationOrder_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error"); // empty: passes
        const int create = OnboardingScreen::CreateAccount;
        const int signIn = OnboardingScreen::SignIn;
        QTest::newRow("no @ beats short password") << signIn << ""
                                                   << "ann.example"
                                                   << "123"
                                                   << "Please enter a valid email";
        QTest::newRow("no @ when creating") << create << ""
                                            << "ann"
                                            << "123456"
                                            << "Please enter a valid email";
        QTest::newRow("5 characters") << signIn << ""
                                      << "a@b"
                                      << "12345"
                                      << "Password must be at least 6 characters";
        QTest::newRow("6 characters pass") << signIn << ""
                                           << "a@b"
                                           << "123456"
                                           << "";
        QTest::newRow("spaces count") << signIn << ""
                                      << "a@b"
                                      << "   12 "
                                      << "";
        QTest::newRow("no name when creating") << create << ""
                                               << "a@b"
                                               << "123456"
                                               << "Please tell us your name";
        QTest::newRow("name ignored when signing in") << signIn << ""
                                                      << "a@b"
                                                      << "123456"
                                                      << "";
        QTest::newRow("all good") << create << "Ann"
                                  << "a@b"
                                  << "123456"
                                  << "";
    }
    void validationOrder() {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        const auto problem =
            OnboardingScreen::validate(OnboardingScreen::Mode(mode), name, email, password);
        QCOMPARE(problem ? problem->text : QString(), error);
        // The field the view marks is the one the text is about.
        const QString field = error.contains("email")      ? "email"
                              : error.contains("Password") ? "password"
                              : error.contains("name")     ? "name"
                                                           : "";
        QCOMPARE(problem ? problem->field : QString(), field);
    }

    void blankNameIsCheckedAfterTrimming() {
        OnboardingScreen screen;
        await(screen._submit("   ", "a@b", "123456"));
        QCOMPARE(screen.errorText(), QString("Please tell us your name"));
        QCOMPARE(screen.errorField(), QString("name"));
        QVERIFY(server->requests.isEmpty());
    }

    void statusTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("submitText");
        QTest::addColumn<QString>("resetText");
        QTest::newRow("400") << 400 << "Please check your details and try again."
                             << "Could not reset the password — check your details.";
        QTest::newRow("401") << 401 << "Wrong email or password."
                             << "Email or recovery code is wrong.";
        QTest::newRow("409") << 409
                             << "An account with this email already exists — sign in instead."
                             << "Could not reset the password — check your details.";
        QTest::newRow("500") << 500
                             << "Something went wrong on the server. Please try again in a moment."
                             << "Could not reset the password — check your details.";
    }
    void statusTexts() {
        QFETCH(int, status);
        QFETCH(QString, submitText);
        QFETCH(QString, resetText);
        OnboardingScreen screen;
        server->enqueue(status, R"({"error":"x"})");
        await(screen._submit("Ann", " ann@example.com ", "secret1"));
        QCOMPARE(screen.errorText(), submitText);
        QCOMPARE(screen.errorField(), QString()); // the server's answer is about the whole form
        QVERIFY(!screen.busy());
        QCOMPARE(root->pages(), QStringList{"OnboardingScreen"});
        QCOMPARE(OnboardingScreen::resetErrorText(status), resetText);
    }

    void registerShowsCodeBeforeShell_data() {
        QTest::addColumn<QVariant>("storedId");
        QTest::newRow("fresh device") << QVariant();
        QTest::newRow("id stored without token") << QVariant("u0");
    }
    void registerShowsCodeBeforeShell() {
        QFETCH(QVariant, storedId);
        if (storedId.isValid())
            fakes.settings->setString("userId", storedId.toString());
        OnboardingScreen screen;
        screen.setLevel("advanced");
        QSignalSpy code(&screen, &OnboardingScreen::recoveryCodeRequested);
        server->enqueue(200, kAuthWithCode);
        auto task = screen._submit(" Ann ", " ann@example.com ", " pass word ");
        QTRY_COMPARE(code.count(), 1);
        QCOMPARE(code.first().first().toString(), QString("ABCD-EFGH-IJKL"));
        QVERIFY(screen.busy());
        QCOMPARE(root->pages(), QStringList{"OnboardingScreen"}); // not before "I saved it"
        screen.answerRecoveryCodeClosed();
        await(std::move(task));
        QCOMPARE(root->pages(), QStringList{"MainShell"});
        const QJsonObject body = lastBody();
        QCOMPARE(body.keys().size(), 5);
        QCOMPARE(body.value("name").toString(), QString("Ann"));
        QCOMPARE(body.value("email").toString(), QString("ann@example.com"));
        QCOMPARE(body.value("password").toString(), QString(" pass word "));
        QCOMPARE(body.value("level").toString(), QString("advanced"));
        QCOMPARE(body.value("existingUserId"), storedId.isValid() ? QJsonValue(storedId.toString())
                                                                  : QJsonValue(QJsonValue::Null));
        QCOMPARE(Api::token.value_or(QString()), QString("t1"));
    }

    void signInWithoutCodeGoesStraightIn() {
        OnboardingScreen screen;
        screen.setMode(OnboardingScreen::SignIn);
        QSignalSpy code(&screen, &OnboardingScreen::recoveryCodeRequested);
        server->enqueue(200, kAuthNoCode);
        await(screen._submit("ignored", "ann@example.com", "secret1"));
        QCOMPARE(code.count(), 0);
        QCOMPARE(root->pages(), QStringList{"MainShell"});
        QVERIFY(screen.busy()); // the page is gone; nothing resets it
        QCOMPARE(server->requests.last().path, QByteArray("/api/auth/login"));
    }

    void aKeyringThatForgetsIsToldOnce() {
        fakes.credentials->remembering = false;
        for (int run = 0; run < 2; ++run) {
            OnboardingScreen screen;
            screen.setMode(OnboardingScreen::SignIn);
            server->enqueue(200, kAuthNoCode);
            notices->hide();
            await(screen._submit("", "ann@example.com", "secret1"));
            QCOMPARE(root->pages(), QStringList{"MainShell"});
            QCOMPARE(notices->shown() ? notices->text() : QString(),
                     run == 0 ? QString::fromUtf8(OnboardingScreen::notRememberedNotice)
                              : QString());
        }
    }

    void modeSwitchClearsError() {
        OnboardingScreen screen;
        server->enqueue(409, "{}");
        await(screen._submit("Ann", "ann@example.com", "secret1"));
        QVERIFY(!screen.errorText().isEmpty());
        screen.setMode(OnboardingScreen::SignIn);
        QVERIFY(screen.errorText().isEmpty());
    }

    void unreachableServer() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        Api::baseUrl = QString("http://127.0.0.1:%1/api").arg(probe.serverPort());
        probe.close();
        OnboardingScreen screen;
        await(screen._submit("Ann", "ann@example.com", "secret1"));
        QCOMPARE(
            screen.errorText(),
            QString("Could not reach the server. Check your internet connection and try again."));
        QVERIFY(!screen.busy());
    }

    void resetFlow_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("cancel sends nothing")
            << false << 200 << "" << QStringList{"OnboardingScreen"};
        QTest::newRow("wrong code")
            << true << 401 << "Email or recovery code is wrong." << QStringList{"OnboardingScreen"};
        QTest::newRow("reset") << true << 200 << "" << QStringList{"MainShell"};
    }
    void resetFlow() {
        QFETCH(bool, confirm);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QStringList, pages);
        OnboardingScreen screen;
        screen.setMode(OnboardingScreen::SignIn);
        QSignalSpy asked(&screen, &OnboardingScreen::resetRequested);
        QSignalSpy code(&screen, &OnboardingScreen::recoveryCodeRequested);
        server->enqueue(status, status == 200 ? kAuthWithCode : QByteArray("{}"));
        auto task = screen._forgotPassword("  ann@example.com ");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().first().toString(), QString("ann@example.com"));
        screen.answerReset(confirm, " ann@example.com", " ABCD-EFGH-IJKL ", " newpass ");
        if (confirm && status == 200) {
            QTRY_COMPARE(code.count(), 1);
            QVERIFY(!screen.busy()); // cleared before the code dialog
            screen.answerRecoveryCodeClosed();
        }
        await(std::move(task));
        QCOMPARE(screen.errorText(), error);
        QCOMPARE(root->pages(), pages);
        if (!confirm) {
            QVERIFY(server->requests.isEmpty());
        } else {
            const QJsonObject body = lastBody();
            QCOMPARE(body.value("email").toString(), QString("ann@example.com"));
            QCOMPARE(body.value("recoveryCode").toString(), QString("ABCD-EFGH-IJKL"));
            QCOMPARE(body.value("newPassword").toString(), QString(" newpass "));
        }
    }

    void serverDialog_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("notice");
        QTest::newRow("healthy") << true << QString::fromUtf8("Connected to the server ✓");
        QTest::newRow("unreachable")
            << false
            << QString::fromUtf8(
                   "Could not reach that address — check the link and your internet.");
    }
    void serverDialog() {
        QFETCH(bool, reachable);
        QFETCH(QString, notice);
        fakes.settings->setString("serverUrl", "http://before");
        OnboardingScreen screen;
        QSignalSpy asked(&screen, &OnboardingScreen::serverRequested);
        QString address = server->baseUrl();
        if (!reachable) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            address = QString("http://127.0.0.1:%1").arg(probe.serverPort());
        }
        server->enqueue(200, "ok");
        auto task = screen._configureServer();
        QCOMPARE(asked.first().first().toString(), QString("http://before"));
        screen.answerServer(true, " " + address + "/ ");
        await(std::move(task));
        QCOMPARE(fakes.settings->getString("serverUrl").value_or(QString()), address);
        QCOMPARE(notices->text(), notice);
    }
};

QTEST_GUILESS_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
