#pragma once

#include <QString>

// The temporary-files directory. Files made here are private to the user.
class TempFiles {
public:
    virtual ~TempFiles() = default;
    virtual QString directory() const = 0;
    // Creates (or truncates) `directory()/name` with owner-only access and returns its path.
    virtual QString createPrivateFile(const QString& name) = 0;
};
