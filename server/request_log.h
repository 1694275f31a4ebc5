#pragma once

#include <QString>

namespace velorin::server {

// One line per request: time, method, path (never the query), status and
// milliseconds. Bodies, headers and therefore passwords, tokens and codes
// are never logged.
void logRequest(const QString& method, const QString& path, int status, double ms);
void logMessage(const QString& message);
void setLogEnabled(bool enabled);

} // namespace velorin::server
