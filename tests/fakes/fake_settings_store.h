#pragma once

#include "settings_store.h"

#include <QHash>
#include <QVariant>

// Settings in memory; values keep the type they were written with, so a test
// can store a mistyped value and see it read as absent.
class FakeSettingsStore : public SettingsStore {
public:
    QHash<QString, QVariant> values;

    std::optional<QString> getString(const QString& key) const override {
        const QVariant v = values.value(key);
        if (v.metaType().id() != QMetaType::QString)
            return std::nullopt;
        return v.toString();
    }
    std::optional<bool> getBool(const QString& key) const override {
        const QVariant v = values.value(key);
        if (v.metaType().id() != QMetaType::Bool)
            return std::nullopt;
        return v.toBool();
    }
    std::optional<int> getInt(const QString& key) const override {
        const QVariant v = values.value(key);
        if (v.metaType().id() != QMetaType::Int)
            return std::nullopt;
        return v.toInt();
    }
    void setString(const QString& key, const QString& value) override { values.insert(key, value); }
    void setBool(const QString& key, bool value) override { values.insert(key, value); }
    void setInt(const QString& key, int value) override { values.insert(key, value); }
    void remove(const QString& key) override { values.remove(key); }
    bool contains(const QString& key) const override { return values.contains(key); }
};
