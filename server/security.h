#pragma once

#include <QByteArray>
#include <QString>

namespace velorin::server::security {

// Must run once before any other call here.
bool init();

// argon2id, 19 MiB, t=2, p=1, in the self-describing PHC string form.
QString hashSecret(const QString& secret);
bool verifySecret(const QString& hash, const QString& secret);

// 256 random bits, URL-safe base64 without padding.
QString newToken();
// What the database keeps of a token: its SHA-256.
QByteArray tokenHash(const QString& token);

// "XXXX-XXXX-XXXX" from an alphabet without look-alike characters (60 bits).
QString newRecoveryCode();
// Upper-cases and drops blanks so a code typed loosely still matches.
QString normalizeRecoveryCode(const QString& code);

// 128 random bits as 32 hex digits.
QString newUserId();

} // namespace velorin::server::security
