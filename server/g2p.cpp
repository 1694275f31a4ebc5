#include "g2p.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <utility>

namespace velorin::server {

namespace {

bool isVowelPhone(const QString& phone) {
    return phone.size() >= 2 && QStringLiteral("AEIOU").contains(phone[0]);
}

// The phones of `names` and, for each vowel among them, whether a stress
// mark leads its syllable (the mark comes before the vowel).
QStringList espeakPhones(const QString& names, QList<bool>* stressed) {
    // Longest names first: "aI@" before "aI" before "a".
    static const std::pair<const char*, const char*> table[] = {
        {"aI@", "AY ER"}, {"aI3", "AY ER"}, {"aU@", "AW ER"}, {"aU3", "AW ER"}, {"i@3", "IH R"},
        {"aI", "AY"},     {"aU", "AW"},     {"eI", "EY"},     {"oU", "OW"},     {"OI", "OY"},
        {"e@", "EH R"},   {"i@", "IH R"},   {"U@", "UH R"},   {"A@", "AA R"},   {"o@", "AO R"},
        {"O@", "AO R"},   {"A:", "AA"},     {"O:", "AO"},     {"3:", "ER"},     {"i:", "IY"},
        {"u:", "UW"},     {"a#", "AH"},     {"I#", "IH"},     {"I2", "IH"},     {"t#", "T"},
        {"@L", "AH L"},   {"@2", "AH"},     {"@5", "AH"},     {"n-", "AH N"},   {"l-", "AH L"},
        {"m-", "AH M"},   {"tS", "CH"},     {"dZ", "JH"},     {"@", "AH"},      {"3", "ER"},
        {"a", "AE"},      {"0", "AA"},      {"E", "EH"},      {"I", "IH"},      {"i", "IY"},
        {"U", "UH"},      {"u", "UW"},      {"V", "AH"},      {"e", "EH"},      {"o", "OW"},
        {"A", "AA"},      {"O", "AO"},      {"L", "AH L"},    {"?", "T"},       {"b", "B"},
        {"d", "D"},       {"f", "F"},       {"g", "G"},       {"h", "HH"},      {"j", "Y"},
        {"k", "K"},       {"l", "L"},       {"m", "M"},       {"n", "N"},       {"N", "NG"},
        {"p", "P"},       {"r", "R"},       {"s", "S"},       {"S", "SH"},      {"t", "T"},
        {"T", "TH"},      {"D", "DH"},      {"v", "V"},       {"w", "W"},       {"z", "Z"},
        {"Z", "ZH"},      {"x", "K"},
    };
    // Stress, syllable and length marks carry no phone.
    static const QString marks = QStringLiteral("',%=_:!|;");
    QStringList out;
    int at = 0;
    bool marked = false;
    while (at < names.size()) {
        if (marks.contains(names[at]) || names[at].isSpace()) {
            marked = marked || names[at] == QLatin1Char('\'') || names[at] == QLatin1Char(',');
            ++at;
            continue;
        }
        bool found = false;
        for (const auto& [name, phones] : table) {
            const QLatin1String n(name);
            if (QStringView(names).mid(at).startsWith(n)) {
                for (const QString& p : QString::fromLatin1(phones).split(QLatin1Char(' '))) {
                    out << p;
                    if (stressed && isVowelPhone(p)) {
                        *stressed << marked;
                        marked = false;
                    }
                }
                at += int(n.size());
                found = true;
                break;
            }
        }
        if (!found)
            return {};
    }
    return out;
}

} // namespace

EspeakLock lockEspeak() {
    static std::mutex mutex;
    std::unique_lock lock(mutex);
    static const int rate =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    static const bool ready = rate > 0 && espeak_SetVoiceByName("en-us") == EE_OK;
    return {std::move(lock), ready, rate};
}

QString espeakNames(const QString& word) {
    if (word.trimmed().isEmpty())
        return {};
    const EspeakLock espeak = lockEspeak();
    if (!espeak.ready)
        return {};
    const QByteArray text = word.toUtf8();
    const void* next = text.constData();
    QString names;
    while (next) {
        const char* part = espeak_TextToPhonemes(&next, espeakCHARS_UTF8, 0);
        if (!part)
            break;
        names += QString::fromUtf8(part) + QLatin1Char(' ');
    }
    return names;
}

QStringList phonesFromEspeak(const QString& names) {
    return espeakPhones(names, nullptr);
}

QStringList guessPhones(const QString& word) {
    return phonesFromEspeak(espeakNames(word));
}

QList<bool> stressedVowels(const QString& word) {
    QList<bool> stressed;
    if (espeakPhones(espeakNames(word), &stressed).isEmpty())
        return {};
    return stressed;
}

} // namespace velorin::server
