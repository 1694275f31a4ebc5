#include "security.h"

#include <sodium.h>

#include <algorithm>
#include <semaphore>
#include <stdexcept>
#include <thread>

namespace velorin::server::security {

namespace {

constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19u * 1024u * 1024u;
constexpr char kCodeAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"; // 32 symbols

// Each argon2id run holds 19 MiB and a core; without a bound, a burst of
// sign-ins on every worker thread would take hundreds of megabytes at once.
std::counting_semaphore<64>& hashSlots() {
    static std::counting_semaphore<64> available(
        std::clamp(int(std::thread::hardware_concurrency()), 2, 64));
    return available;
}

struct HashSlot {
    HashSlot() { hashSlots().acquire(); }
    ~HashSlot() { hashSlots().release(); }
};

} // namespace

bool init() {
    return sodium_init() >= 0;
}

QString hashSecret(const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const HashSlot slot;
    if (crypto_pwhash_str_alg(out, utf8.constData(), qulonglong(utf8.size()), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("argon2id hashing failed (out of memory)");
    return QString::fromLatin1(out);
}

bool verifySecret(const QString& hash, const QString& secret) {
    if (hash.isEmpty())
        return false;
    const QByteArray h = hash.toLatin1();
    const QByteArray utf8 = secret.toUtf8();
    const HashSlot slot;
    return crypto_pwhash_str_verify(h.constData(), utf8.constData(), qulonglong(utf8.size())) == 0;
}

QString newToken() {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(raw), sizeof raw)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray tokenHash(const QString& token) {
    const QByteArray utf8 = token.toUtf8();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(utf8.constData()),
                       qulonglong(utf8.size()));
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
}

QString newRecoveryCode() {
    QString code;
    for (int i = 0; i < 12; ++i) {
        if (i > 0 && i % 4 == 0)
            code += QLatin1Char('-');
        code += QLatin1Char(kCodeAlphabet[randombytes_uniform(32)]);
    }
    return code;
}

QString normalizeRecoveryCode(const QString& code) {
    QString out;
    for (const QChar ch : code) {
        if (!ch.isSpace())
            out += ch.toUpper();
    }
    return out;
}

QString newUserId() {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), sizeof raw).toHex());
}

} // namespace velorin::server::security
