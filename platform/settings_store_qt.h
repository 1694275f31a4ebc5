#pragma once

#include "settings_store.h"

#include <QSettings>

// Settings in the platform's native store (an INI file under ~/.config on Linux).
class QtSettingsStore : public SettingsStore {
public:
    QtSettingsStore();
    std::optional<QString> getString(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    std::optional<int> getInt(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBool(const QString& key, bool value) override;
    void setInt(const QString& key, int value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;

private:
    mutable QSettings m_settings;
};
