#include "pronunciation.h"

#include "scoring.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velorin::server {

namespace {

// How fast a sound's score falls as it gets worse than the recording's
// typical sound.
constexpr double kScoreFalloff = 1.0;

bool isVowel(const QString& phone) {
    static const QSet<QString> vowels{"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                      "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
    return vowels.contains(phone);
}

} // namespace

QStringList rightPhones(const QStringList& pronunciation, int at, const QList<bool>& stressed) {
    const QString& phone = pronunciation[at];
    QStringList out{phone};
    int vowels = 0, vowelAt = -1;
    for (int i = 0; i < pronunciation.size(); ++i) {
        if (i == at)
            vowelAt = vowels;
        vowels += isVowel(pronunciation[i]) ? 1 : 0;
    }
    if (isVowel(phone)) {
        // Without the stress, a word of one vowel has it there; in a longer
        // word any vowel may be the weak one.
        const bool weak = stressed.size() == vowels ? !stressed[vowelAt] : vowels > 1;
        if (weak && at == pronunciation.size() - 1 && (phone == "IY" || phone == "IH"))
            out << (phone == "IY" ? "IH" : "IY");
        static const QSet<QString> reducing{"AA", "AE", "AO", "EH", "IH", "OW", "UH", "UW"};
        if (weak && reducing.contains(phone))
            out << "AH";
        else if (weak && phone == "AH")
            out << "IH";
    } else if (phone == "T" && at > 0 && at + 1 < pronunciation.size() &&
               isVowel(pronunciation[at + 1]) &&
               (isVowel(pronunciation[at - 1]) || pronunciation[at - 1] == "R")) {
        out << "D";
    }
    return out;
}

namespace {

// The substitutions adult learners of English make most, whatever their
// first language, that this acoustic model tells apart, each with the
// evidence it needs: how much better, per frame of the sound, the word's
// stretch of the recording must fit with the swap. A learner told of a
// sound they said right stops trusting the rest, so each bar stands half
// as high again as the most that correct readings by synthetic voices
// reached, and never lower than the most over 22 sentences (the TH and DH
// swaps, seen on few words, higher still); voices never heard before reach
// further than those the bars were set on.
// Left out because correct readings fitted the other phone as well as wrong
// ones did: "F" for "TH", "W" for "V", "EH" for "AE", "N" for "NG", "S" for
// a final "Z", "B" for "V", the two "U"s; and because no planted one reached
// a bar that correct ones stay under: "IY" for "IH" and back, "L" for "R"
// and back.
struct Swap {
    const char* phone;
    const char* heard; // empty: the sound left out
    double margin;
};
constexpr Swap kSwaps[] = {
    {"TH", "S", 10}, {"TH", "T", 10}, {"DH", "Z", 20}, {"DH", "D", 20},
    {"W", "V", 77},  {"HH", "", 75},  {"SH", "S", 30}, {"ZH", "SH", 20},
};

} // namespace

QStringList confusablePhones(const QStringList& pronunciation, int at, const QStringList& right,
                             const std::vector<QStringList>& listed) {
    QStringList out;
    for (const Swap& s : kSwaps) {
        const QString heard = QString::fromLatin1(s.heard);
        if (pronunciation[at] != QLatin1String(s.phone) || right.contains(heard))
            continue;
        QStringList said = pronunciation;
        if (heard.isEmpty())
            said.removeAt(at);
        else
            said[at] = heard;
        if (std::find(listed.begin(), listed.end(), said) == listed.end())
            out << heard;
    }
    return out;
}

double weakMargin(const QString& phone, const QString& heard) {
    for (const Swap& s : kSwaps) {
        if (phone == QLatin1String(s.phone) && heard == QLatin1String(s.heard))
            return s.margin;
    }
    return std::numeric_limits<double>::infinity();
}

std::vector<TargetWord>
targetWords(const QString& target,
            const std::function<std::vector<QStringList>(const QString&)>& pronunciationsOf) {
    static const QRegularExpression edges(QStringLiteral("^[^\\w]+|[^\\w]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    std::vector<TargetWord> out;
    const QStringList tokens =
        target.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (int i = 0; i < tokens.size(); ++i) {
        QString word = tokens[i];
        word.remove(edges);
        if (word.isEmpty())
            continue;
        std::vector<QStringList> variants = pronunciationsOf(word);
        if (variants.empty() || variants.front().isEmpty())
            return {};
        const QStringList first = variants.front();
        out.push_back({i, word, first, std::move(variants), isCommonWord(word.toLower())});
    }
    return out;
}

std::optional<Assessment> judgeSounds(const QString& target, const std::vector<TargetWord>& words,
                                      const std::vector<AlignedPhone>& aligned) {
    size_t phones = 0;
    for (const TargetWord& w : words)
        phones += size_t(w.phones.size());
    if (words.empty() || aligned.size() != phones)
        return std::nullopt;
    // The recording's typical sound: the voice, the microphone and the room
    // lower every score alike, so sounds are judged against each other.
    std::vector<double> perFrame;
    for (const AlignedPhone& p : aligned)
        perFrame.push_back(p.perFrame);
    std::nth_element(perFrame.begin(), perFrame.begin() + long(perFrame.size() / 2),
                     perFrame.end());
    const double typical = perFrame[perFrame.size() / 2];
    if (!(typical < 0))
        return std::nullopt;

    Assessment out{target, {}, {}};
    size_t at = 0;
    for (const TargetWord& w : words) {
        WordAssessment word{w.index, w.word, 0, false, {}};
        double sum = 0;
        for (const QString& phone : w.phones) {
            const AlignedPhone& a = aligned[at++];
            const double ratio = a.perFrame / typical;
            SoundAssessment s{phone, 0, false, {}};
            const double againstTypical = std::exp(-kScoreFalloff * std::max(0.0, ratio - 1));
            const double againstHeard =
                a.chosen == phone
                    ? 1.0
                    : std::clamp(1 - a.margin / (2 * weakMargin(phone, a.chosen)), 0.0, 1.0);
            s.score = int(std::lround(100 * std::min(againstTypical, againstHeard)));
            if (a.chosen != phone && a.margin >= weakMargin(phone, a.chosen)) {
                s.weak = true;
                s.heard = a.chosen;
            }
            word.weak = word.weak || s.weak;
            sum += s.score;
            word.sounds.push_back(s);
        }
        word.score = int(std::lround(sum / double(w.phones.size())));
        if (!word.weak)
            word.sounds.clear();
        out.words.push_back(std::move(word));
    }
    return out;
}

QJsonObject assessmentJson(const Assessment& a, bool withTarget) {
    QJsonArray words;
    for (const WordAssessment& w : a.words) {
        QJsonObject o{{QStringLiteral("index"), w.index},
                      {QStringLiteral("word"), w.word},
                      {QStringLiteral("score"), w.score}};
        if (w.weak) {
            o.insert(QStringLiteral("weak"), true);
            QJsonArray sounds;
            for (const SoundAssessment& s : w.sounds) {
                QJsonObject so{{QStringLiteral("phone"), s.phone},
                               {QStringLiteral("score"), s.score}};
                if (s.weak) {
                    so.insert(QStringLiteral("weak"), true);
                    so.insert(QStringLiteral("heard"), s.heard);
                }
                sounds.append(so);
            }
            o.insert(QStringLiteral("sounds"), sounds);
        }
        words.append(o);
    }
    QJsonObject out{{QStringLiteral("words"), words}};
    if (withTarget)
        out.insert(QStringLiteral("target"), a.target);
    return out;
}

} // namespace velorin::server
