// The credential store against a secret store of its own on a private
// session bus: unlocked, then locked as many desktops leave it after an
// automatic login, then one that never answers (a locked store waiting on a
// prompt nobody sees). The app must go on with the token in memory and say
// so once.
#include "keychain_credential_store.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

int g_memoryWarnings = 0;
QtMessageHandler g_previous = nullptr;

void countWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("kept in memory")))
        ++g_memoryWarnings;
    g_previous(type, context, message);
}

// Takes every call on its path and never replies.
class Silent : public QDBusVirtualObject {
public:
    int calls = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        ++calls;
        return true;
    }
};

// Runs `task` until it ends or 10 s pass; true when it ended. The bound is
// well below the 25 s a D-Bus call may wait by default, so a store that
// leans on that instead of its own wait fails here.
template <typename Task> bool finishes(Task&& task) {
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done;
}

} // namespace

class TestKeychainLocked : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    QProcess bus;
    QProcess keyring;

private slots:
    void initTestCase() {
        const QString dbus = QStandardPaths::findExecutable("dbus-daemon");
        const QString daemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (dbus.isEmpty() || daemon.isEmpty())
            QSKIP("dbus-daemon or gnome-keyring-daemon is not installed");
        // Everything this test's bus starts or activates keeps its sockets in the
        // test's own runtime directory: an accessibility bus activated on it
        // would otherwise replace, then delete, the session's own socket.
        QDir(home.path()).mkpath("run");
        QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.insert("NO_AT_BRIDGE", "1");
        env.remove("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        bus.setProcessEnvironment(env);
        bus.start(dbus, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before the first D-Bus use, so Qt and libsecret both take this bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
        keyring.setProcessEnvironment(env);
        keyring.start(daemon, {"--foreground", "--unlock", "--components=secrets"});
        QVERIFY(keyring.waitForStarted());
        keyring.write("test-password");
        keyring.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     "org.freedesktop.secrets"),
                                 10000);
        g_previous = qInstallMessageHandler(countWarnings);
    }

    void cleanupTestCase() {
        qInstallMessageHandler(g_previous);
        for (QProcess* p : {&keyring, &bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    void unlockedStoreKeepsTheToken() {
        KeychainCredentialStore store("velorin-test", std::chrono::seconds(10));
        QVERIFY(finishes(store.write("token", "unlocked-token")));
        QVERIFY(!store.usingMemoryOnly());
        KeychainCredentialStore again("velorin-test", std::chrono::seconds(10));
        std::optional<QString> read;
        QVERIFY(finishes([&]() -> QCoro::Task<> { read = co_await again.read("token"); }()));
        QCOMPARE(read, std::optional<QString>("unlocked-token"));
        QVERIFY(!again.usingMemoryOnly());
    }

    void lockedStoreFallsBackOnce() {
        QDBusInterface service("org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service");
        const QDBusMessage locked =
            service.call("Lock", QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(
                                     "/org/freedesktop/secrets/collection/login")}));
        QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);

        g_memoryWarnings = 0;
        KeychainCredentialStore store("velorin-test", std::chrono::milliseconds(1500));
        QVERIFY(finishes(store.write("token", "this-run-only")));
        QVERIFY(store.usingMemoryOnly());
        std::optional<QString> read;
        QVERIFY(finishes([&]() -> QCoro::Task<> { read = co_await store.read("token"); }()));
        QCOMPARE(read, std::optional<QString>("this-run-only"));
        QVERIFY(finishes(store.write("token", "replaced")));
        QVERIFY(finishes(store.remove("token")));
        QCOMPARE(g_memoryWarnings, 1);
    }

    // A store that takes every call and answers none, as one waiting on a
    // prompt nobody sees: each call gives up after the wait, once.
    void unansweringStoreFallsBackOnce() {
        keyring.terminate();
        QVERIFY(keyring.waitForFinished(10000));
        QDBusConnection bus = QDBusConnection::sessionBus();
        QTRY_VERIFY(!bus.interface()->isServiceRegistered("org.freedesktop.secrets"));
        Silent silent;
        QVERIFY(bus.registerVirtualObject("/org/freedesktop/secrets", &silent,
                                          QDBusConnection::SubPath));
        QVERIFY(bus.registerService("org.freedesktop.secrets"));

        g_memoryWarnings = 0;
        KeychainCredentialStore store("velorin-test", std::chrono::milliseconds(1500));
        QVERIFY(finishes(store.write("token", "this-run-only")));
        QVERIFY(silent.calls > 0);
        QVERIFY(store.usingMemoryOnly());
        std::optional<QString> read;
        QVERIFY(finishes([&]() -> QCoro::Task<> { read = co_await store.read("token"); }()));
        QCOMPARE(read, std::optional<QString>("this-run-only"));
        QCOMPARE(g_memoryWarnings, 1);
        bus.unregisterService("org.freedesktop.secrets");
        bus.unregisterObject("/org/freedesktop/secrets", QDBusConnection::UnregisterTree);
    }
};

QTEST_GUILESS_MAIN(TestKeychainLocked)
#include "tst_keychain_locked.moc"
