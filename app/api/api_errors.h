#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every failure of a server call; `message()` is the text form.
class ClientError : public std::exception {
public:
    explicit ClientError(QString message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// The server answered with an HTTP status of 400 or higher.
class ApiException : public ClientError {
public:
    ApiException(int statusCode, QString body);
    QString toString() const { return message(); }

    const int statusCode;
    const QString body;
};

// No complete answer within the call's time limit.
class TimeoutError : public ClientError {
public:
    using ClientError::ClientError;
};

// The exchange failed below HTTP: refused, reset, unreachable, TLS failure,
// a redirect to another origin.
class TransportError : public ClientError {
public:
    TransportError(QString message, int networkError)
        : ClientError(std::move(message)), networkError(networkError) {}
    const int networkError;
};

// A successful answer whose body is not JSON of the expected top-level shape.
class FormatError : public ClientError {
public:
    using ClientError::ClientError;
};

// JSON that parsed but lacks a required key or has one of the wrong type.
class JsonTypeError : public ClientError {
public:
    using ClientError::ClientError;
};
