#pragma once

#include "storage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

namespace velorin::server {

// The server's part of a learner's export file, a zip entry of its own; the
// app adds what only it keeps beside it.
inline constexpr char kAccountEntry[] = "account.json";
inline constexpr int kExportVersion = 2;

// An export file that cannot be read back, with what is wrong.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The account as the export writes it: no password or recovery hash, no
// session; every attempt (disputed ones marked), the word bank, the level
// checks, and the review list as it stands (for reading; it follows from
// the attempts).
QJsonObject exportJson(const AccountData& data, const std::vector<ReviewRow>& review, qint64 now);
// Reads exportJson's output back; throws ExportError on anything missing or
// of the wrong type. The result carries no password or recovery hash.
AccountData readExportJson(const QByteArray& json);

// Writes a zip of the named entries (deflated) to `path`.
void writeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries);
// One entry of the zip at `path`; ExportError when it is not there.
QByteArray readZipEntry(const QString& path, const QString& name);

struct ImportResult {
    QString userId;
    QString email;
    // The only way into the imported account: the export holds no password.
    QString recoveryCode;
};
// Stores the account of an export file in `storage`; ExportError when the
// file cannot be read or the account's id or email is taken there.
ImportResult importAccountFile(Storage& storage, const QString& path);

} // namespace velorin::server
