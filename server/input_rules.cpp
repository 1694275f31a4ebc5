#include "input_rules.h"

#include "api_error.h"
#include "content.h"

#include <cmath>

namespace velorin::server {

namespace {

bool isDirectionMark(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// U+FDD0..U+FDEF and the last two code points of every plane are reserved
// for a program's own use and never mean anything in exchanged text.
bool isNonCharacter(char32_t c) {
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Characters that show nothing: format characters (zero-width space and
// joiners, word joiner, byte order mark, soft hyphen) and the fillers some
// scripts keep for blank cells.
bool isInvisible(char32_t c) {
    if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Format)
        return true;
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800;
}

} // namespace

void failField(const char* key, const QString& what) {
    throw badRequest(QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), what));
}

QString checkedEmail(const QString& raw, bool full) {
    const QString email = raw.trimmed();
    if (email.size() > kMaxEmailLength)
        failField("email", QStringLiteral("at most %1 characters").arg(kMaxEmailLength));
    if (!full)
        return email;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at <= 0 || at == email.size() - 1 || email.contains(QLatin1Char(' ')))
        failField("email", QStringLiteral("an email address"));
    return email;
}

void checkPassword(const char* key, const QString& password) {
    if (password.size() < kMinPasswordLength || password.size() > kMaxPasswordLength)
        failField(
            key,
            QStringLiteral("%1 to %2 characters").arg(kMinPasswordLength).arg(kMaxPasswordLength));
}

QString checkedLine(const char* key, const QString& raw, int maxLength, Blank blank) {
    const QList<uint> points = raw.toUcs4();
    for (const uint c : points) {
        if (QChar::category(c) == QChar::Other_Control || isDirectionMark(c) || isNonCharacter(c))
            failField(key, QStringLiteral("text without control, text-direction or "
                                          "non-characters"));
    }
    qsizetype first = 0, last = points.size();
    while (first < last && isInvisible(points[first]))
        ++first;
    while (last > first && isInvisible(points[last - 1]))
        --last;
    if (first == last) {
        if (blank == Blank::Allowed || (blank == Blank::EmptyOnly && raw.isEmpty()))
            return QString();
        failField(key, QStringLiteral("visible text"));
    }
    const QString text = QString::fromUcs4(
        reinterpret_cast<const char32_t*>(points.constData()) + first, last - first);
    if (text.size() > maxLength)
        failField(key, QStringLiteral("at most %1 characters").arg(maxLength));
    return text;
}

qint64 checkedRange(const char* key, qint64 value, qint64 min, qint64 max) {
    if (value < min || value > max)
        failField(key, QStringLiteral("between %1 and %2").arg(min).arg(max));
    return value;
}

double checkedPercent(const char* key, double value) {
    if (!(value >= 0 && value <= 100))
        failField(key, QStringLiteral("between 0 and 100"));
    return value;
}

qint64 checkedAttemptTopic(const Content& content, qint64 topicId) {
    const bool readyMade = topicId >= kSmartReviewTopic && topicId <= kMelodyDrillTopic;
    if (!readyMade && (topicId < 1 || topicId > 0x7fffffff || !content.topic(int(topicId))))
        failField("topicId", QStringLiteral("a topic's id, or %1 to %2 for a ready-made session")
                                 .arg(kSmartReviewTopic)
                                 .arg(kMelodyDrillTopic));
    return topicId;
}

std::optional<qint64> checkedDuration(std::optional<qint64> durationMs, int maxRecordingSeconds) {
    if (durationMs)
        checkedRange("durationMs", *durationMs, 0, qint64(maxRecordingSeconds) * 1000);
    return durationMs;
}

std::optional<double> checkedConfidence(std::optional<double> confidence) {
    if (confidence && (*confidence < kMinConfidence || *confidence > kMaxConfidence))
        failField(
            "confidence",
            QStringLiteral("null or between %1 and %2").arg(kMinConfidence).arg(kMaxConfidence));
    return confidence;
}

int checkedPauses(qint64 pauses, std::optional<qint64> durationMs, int maxRecordingSeconds) {
    const qint64 room = durationMs.value_or(qint64(maxRecordingSeconds) * 1000) / kMinPauseMs;
    return int(checkedRange("pauseCount", pauses, 0, room));
}

std::optional<qint64> plausibleDuration(int spokenWords, std::optional<qint64> durationMs) {
    if (!durationMs || *durationMs <= 0)
        return std::nullopt;
    if (double(spokenWords) * 60000.0 / double(*durationMs) > kMaxPlausibleWpm)
        return std::nullopt;
    return durationMs;
}

} // namespace velorin::server
