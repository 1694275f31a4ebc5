#pragma once

#include <QString>
#include <stdexcept>

// Thrown by a platform service that this machine cannot offer. Callers show
// the message; nothing pretends to have worked.
class ServiceUnavailable : public std::runtime_error {
public:
    explicit ServiceUnavailable(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};
