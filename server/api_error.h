#pragma once

#include <QString>

#include <stdexcept>

namespace velorin::server {

// Thrown by handlers to answer with a status and a short JSON error body.
// The message is shown to clients, so it never carries secrets or internals.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const QString& message, int retryAfterSeconds = 0)
        : std::runtime_error(message.toStdString()), m_status(status), m_message(message),
          m_retryAfter(retryAfterSeconds) {}

    int status() const { return m_status; }
    QString message() const { return m_message; }
    int retryAfterSeconds() const { return m_retryAfter; }

private:
    int m_status;
    QString m_message;
    int m_retryAfter;
};

inline ApiError badRequest(const QString& message) {
    return ApiError(400, message);
}

} // namespace velorin::server
