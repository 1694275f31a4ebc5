#pragma once

#include <QDBusVariant>
#include <QFuture>
#include <QObject>
#include <optional>

// The desktop's light/dark preference as current Linux desktops publish it:
// the portal setting org.freedesktop.appearance color-scheme, read once and
// then followed as it changes, handed to the theme controller. Connecting to
// the bus and the first read happen off the main thread, so the first frame
// never waits for the bus; without a portal the palette keeps deciding.
class PortalAppearance : public QObject {
    Q_OBJECT
public:
    explicit PortalAppearance(QObject* parent = nullptr);
    ~PortalAppearance() override;

    void start();

    // 1 asks for dark, 2 for light, anything else (0, missing, mistyped)
    // states no preference. Nested variants, as the portal's Read wraps its
    // answer, are unwrapped.
    static std::optional<bool> darkFromColorScheme(const QVariant& value);

private slots:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    QFuture<void> m_connecting;
};
