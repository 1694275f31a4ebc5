#include "api_errors.h"

ClientError::ClientError(QString message)
    : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

ApiException::ApiException(int statusCode, QString body)
    : ClientError(QStringLiteral("API error %1: %2").arg(statusCode).arg(body)),
      statusCode(statusCode), body(std::move(body)) {}
