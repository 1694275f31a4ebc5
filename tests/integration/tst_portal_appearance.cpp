// The "system" theme against a desktop portal that this test owns on the
// session bus: the preference read at start, then followed as it changes.
#include "fake_services.h"
#include "portal_appearance.h"
#include "theme_controller.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest>

// The bus connection the stand-in speaks on: its own, as the portal is
// another program beside the app.
QDBusConnection portalBus() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("portal-stand-in"));
}

// Answers Read for the appearance setting as the desktop portal does: the
// value inside a second variant.
class PortalStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint colorScheme = 0;
    int reads = 0;

    void change(const QString& ns, const QString& key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        portalBus().send(signal);
    }
    void changeScheme(uint value) {
        colorScheme = value;
        change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), value);
    }

public slots:
    QDBusVariant Read(const QString& ns, const QString& key) {
        ++reads;
        if (ns != QLatin1String("org.freedesktop.appearance") ||
            key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
};

class TestPortalAppearance : public QObject {
    Q_OBJECT

private:
    FakeServices fakes{};
    PortalStandIn portal;
    const QString name = QStringLiteral("org.freedesktop.portal.Desktop");

    static bool dark() { return ThemeController::instance()->darkInForce(); }

private slots:
    void initTestCase() {
        QDBusConnection bus = portalBus();
        if (!bus.isConnected())
            QSKIP("needs a D-Bus session bus (run inside scripts/session.sh)");
        QVERIFY(bus.registerObject("/org/freedesktop/portal/desktop", &portal,
                                   QDBusConnection::ExportAllSlots));
        // The offscreen palette is light: a dark result can only come from the portal.
        QVERIFY(!ThemeController::systemIsDark());
    }

    void init() {
        fakes = FakeServices::install();
        ThemeController::instance()->setDesktopPreference(std::nullopt);
        QVERIFY(portalBus().registerService(name));
        portal.reads = 0;
    }
    void cleanup() { portalBus().unregisterService(name); }

    void readAtStartThenFollowed() {
        ThemeController::instance()->setMode(ThemeController::System);
        QVERIFY(!dark());
        portal.colorScheme = 1;
        PortalAppearance watcher;
        watcher.start();
        QTRY_VERIFY(dark());
        QCOMPARE(portal.reads, 1);

        portal.changeScheme(2);
        QTRY_VERIFY(!dark());
        portal.changeScheme(1);
        QTRY_VERIFY(dark());
        // Other settings change without touching the theme.
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                      2);
        portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                      2);
        QTest::qWait(300);
        QVERIFY(dark());
        // No preference: the palette decides again.
        portal.changeScheme(0);
        QTRY_VERIFY(!dark());
        QCOMPARE(ThemeController::instance()->desktopPreference(), std::nullopt);
    }

    // A chosen light or dark theme stays what it is whatever the desktop says.
    void explicitModeWins() {
        ThemeController::instance()->setMode(ThemeController::Light);
        portal.colorScheme = 1;
        PortalAppearance watcher;
        watcher.start();
        QTRY_COMPARE(ThemeController::instance()->desktopPreference(), std::optional<bool>(true));
        QVERIFY(!dark());
        ThemeController::instance()->setMode(ThemeController::System);
        QVERIFY(dark());
    }

    void withoutPortalThePaletteDecides() {
        portalBus().unregisterService(name);
        ThemeController::instance()->setMode(ThemeController::System);
        PortalAppearance watcher;
        watcher.start();
        QTest::qWait(500);
        QCOMPARE(ThemeController::instance()->desktopPreference(), std::nullopt);
        QCOMPARE(dark(), ThemeController::systemIsDark());
        QVERIFY(!dark());
    }

    void schemeValues_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected"); // -1 none, 0 light, 1 dark
        QTest::newRow("dark") << QVariant::fromValue(
                                     QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))
                              << 1;
        QTest::newRow("light") << QVariant::fromValue(QDBusVariant(2u)) << 0;
        QTest::newRow("no preference") << QVariant(0u) << -1;
        QTest::newRow("unknown number") << QVariant(7u) << -1;
        QTest::newRow("text") << QVariant(QStringLiteral("dark")) << -1;
    }
    void schemeValues() {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        const std::optional<bool> dark = PortalAppearance::darkFromColorScheme(value);
        QCOMPARE(dark ? int(*dark) : -1, expected);
    }
};

QTEST_MAIN(TestPortalAppearance)
#include "tst_portal_appearance.moc"
