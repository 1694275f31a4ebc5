#include "portal_appearance.h"
#include "theme_controller.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QtConcurrent>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr int kReadTimeoutMs = 2000;
} // namespace

PortalAppearance::PortalAppearance(QObject* parent) : QObject(parent) {}

PortalAppearance::~PortalAppearance() {
    m_connecting.waitForFinished();
}

std::optional<bool> PortalAppearance::darkFromColorScheme(const QVariant& value) {
    QVariant v = value;
    while (v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    if (v.userType() != QMetaType::UInt && v.userType() != QMetaType::Int)
        return std::nullopt;
    switch (v.toUInt()) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

void PortalAppearance::start() {
    QPointer<PortalAppearance> self(this);
    m_connecting = QtConcurrent::run([self] {
        // Connecting to the bus and the first read may wait: never on the
        // main thread.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !self)
            return;
        QDBusMessage read =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
        read << kNamespace << kKey;
        const QDBusMessage reply = bus.call(read, QDBus::Block, kReadTimeoutMs);
        std::optional<std::optional<bool>> dark;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            dark = darkFromColorScheme(reply.arguments().constFirst());
        QMetaObject::invokeMethod(
            self.data(),
            [self, dark] {
                // Watched from the main thread, on the connection that now
                // exists; any sender, so no name lookup has to be waited for.
                QDBusConnection::sessionBus().connect(
                    QString(), kPath, kInterface, QStringLiteral("SettingChanged"), self.data(),
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
                if (dark)
                    ThemeController::instance()->setDesktopPreference(*dark);
            },
            Qt::QueuedConnection);
    });
}

void PortalAppearance::settingChanged(const QString& ns, const QString& key,
                                      const QDBusVariant& value) {
    if (ns != kNamespace || key != kKey)
        return;
    ThemeController::instance()->setDesktopPreference(darkFromColorScheme(value.variant()));
}
