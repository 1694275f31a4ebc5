#pragma once

#include "credential_store.h"

#include <QCoroTimer>
#include <QHash>
#include <QStringList>
#include <QTimer>

// Secrets in memory. `delayMs` makes every operation wait, to show what
// happens while a write or removal is still under way; `log` records the
// order of operations.
class FakeCredentialStore : public CredentialStore {
public:
    QHash<QString, QString> values;
    QStringList log;
    int delayMs = 0;
    bool remembering = true;
    bool remembers() const override { return remembering; }

    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await pause();
        log.append(QStringLiteral("read ") + key);
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        co_await pause();
        log.append(QStringLiteral("write ") + key);
        values.insert(key, value);
    }
    QCoro::Task<> remove(QString key) override {
        co_await pause();
        log.append(QStringLiteral("remove ") + key);
        values.remove(key);
    }

private:
    QCoro::Task<> pause() {
        if (delayMs > 0) {
            QTimer t;
            t.setSingleShot(true);
            t.start(delayMs);
            co_await t;
        }
    }
};
