#pragma once

#include <QString>
#include <optional>

// Persistent key/value store of texts, booleans and integers. A value stored
// with another type reads as absent from the typed getters.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<bool> getBool(const QString& key) const = 0;
    virtual std::optional<int> getInt(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setBool(const QString& key, bool value) = 0;
    virtual void setInt(const QString& key, int value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
};
