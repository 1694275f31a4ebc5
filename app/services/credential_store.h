#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// Secret store for credentials (the bearer token). Never backed by a plain file.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    // False once the store could not be used and credentials written now
    // last only until the program ends.
    virtual bool remembers() const { return true; }
};
