#include "pronunciation.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace velorin::server {

namespace {

// A weak sound: with the phone heard instead, the whole recording fits
// better by at least this much per frame of the sound (in the recognizer's
// acoustic score units). Below it, correct readings by clear voices were
// seen to come close.
constexpr double kWeakMargin = 20;
// How fast a sound's score falls as it gets worse than the recording's
// typical sound.
constexpr double kScoreFalloff = 1.0;

} // namespace

QStringList confusablePhones(const QString& phone) {
    // The substitutions adult learners of English make most, whatever their
    // first language, that the recognizer's acoustic model tells apart. Left
    // out because correct readings often fit the other phone as well: "B"
    // or "W" for "V", "D" for "DH", "N" for "NG", "S" for "Z", the two "U"s.
    // With every phone against every other, voices' own colour would read
    // as mistakes.
    static const QHash<QString, QStringList> table{
        {"TH", {"S", "T", "F"}}, //
        {"DH", {"Z"}},           //
        {"W", {"V"}},            //
        {"IH", {"IY"}},          //
        {"IY", {"IH"}},          //
        {"SH", {"S"}},           //
        {"ZH", {"SH"}},          //
    };
    return table.value(phone);
}

std::vector<TargetWord> targetWords(const QString& target,
                                    const std::function<QStringList(const QString&)>& phonesOf) {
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
        const QStringList phones = phonesOf(word);
        if (phones.isEmpty())
            return {};
        out.push_back({i, word, phones});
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

    Assessment out{target, {}};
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
                a.chosen == phone ? 1.0 : std::clamp(1 - a.margin / (2 * kWeakMargin), 0.0, 1.0);
            s.score = int(std::lround(100 * std::min(againstTypical, againstHeard)));
            if (a.chosen != phone && a.margin >= kWeakMargin) {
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
