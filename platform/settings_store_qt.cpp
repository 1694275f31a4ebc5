#include "settings_store_qt.h"

// Every write is synced at once: a crash right after a change must not lose it.
QtSettingsStore::QtSettingsStore()
    : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velorin"),
                 QStringLiteral("Velorin")) {}

std::optional<QString> QtSettingsStore::getString(const QString& key) const {
    const QVariant v = m_settings.value(key);
    if (!v.isValid() || v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

// The INI backend hands every value back as text, so the typed getters parse
// the text form strictly.
std::optional<bool> QtSettingsStore::getBool(const QString& key) const {
    const QVariant v = m_settings.value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool();
    const QString s = v.toString();
    if (s == QLatin1String("true"))
        return true;
    if (s == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<int> QtSettingsStore::getInt(const QString& key) const {
    const QVariant v = m_settings.value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.metaType().id() == QMetaType::Int)
        return v.toInt();
    bool ok = false;
    const int n = v.toString().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

void QtSettingsStore::setString(const QString& key, const QString& value) {
    m_settings.setValue(key, value);
    m_settings.sync();
}

void QtSettingsStore::setBool(const QString& key, bool value) {
    m_settings.setValue(key, value);
    m_settings.sync();
}

void QtSettingsStore::setInt(const QString& key, int value) {
    m_settings.setValue(key, value);
    m_settings.sync();
}

void QtSettingsStore::remove(const QString& key) {
    m_settings.remove(key);
    m_settings.sync();
}

bool QtSettingsStore::contains(const QString& key) const {
    return m_settings.contains(key);
}
