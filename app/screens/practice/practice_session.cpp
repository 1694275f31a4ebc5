#include "practice_session.h"
#include "api.h"
#include "app_colors.h"
#include "local_ai.h"
#include "navigator.h"

#include <QHash>
#include <QPointer>

namespace {

QList<WordMeaning> wordsFrom(const QVariant& v) {
    QList<WordMeaning> out;
    for (const QVariant& e : v.toList()) {
        const QVariantMap m = e.toMap();
        out.append({m.value(QStringLiteral("word")).toString(),
                    m.value(QStringLiteral("meaning")).toString()});
    }
    return out;
}

QVariantList wordsTo(const QList<WordMeaning>& words) {
    QVariantList out;
    for (const WordMeaning& w : words)
        out.append(
            QVariantMap{{QStringLiteral("word"), w.word}, {QStringLiteral("meaning"), w.meaning}});
    return out;
}

} // namespace

PracticeItem PracticeItem::fromVariant(const QVariantMap& m) {
    PracticeItem item;
    item.sentence = m.value(QStringLiteral("sentence")).toString();
    item.topicId = m.value(QStringLiteral("topicId")).toLongLong();
    item.style = m.value(QStringLiteral("style")).toString();
    item.grammar = m.value(QStringLiteral("grammar")).toString();
    item.vocab = wordsFrom(m.value(QStringLiteral("vocab")));
    item.boosters = wordsFrom(m.value(QStringLiteral("boosters")));
    item.contour = m.value(QStringLiteral("contour")).toString();
    return item;
}

QVariantMap PracticeItem::toVariant() const {
    QVariantMap m{
        {QStringLiteral("sentence"), sentence},    {QStringLiteral("topicId"), topicId},
        {QStringLiteral("style"), style},          {QStringLiteral("grammar"), grammar},
        {QStringLiteral("vocab"), wordsTo(vocab)}, {QStringLiteral("boosters"), wordsTo(boosters)}};
    if (!contour.isEmpty())
        m.insert(QStringLiteral("contour"), contour);
    return m;
}

QVariantMap PracticeItem::notesView() const {
    return {{QStringLiteral("grammar"), grammar},
            {QStringLiteral("vocab"), wordsTo(vocab)},
            {QStringLiteral("boosters"), wordsTo(boosters)}};
}

QVariantList PracticeItem::toVariantList(const QList<PracticeItem>& items) {
    QVariantList out;
    for (const PracticeItem& i : items)
        out.append(i.toVariant());
    return out;
}

QVariantMap presetPracticePage(const QString& userId, Navigator* navigator, qint64 topicId,
                               const QString& title, const QList<PracticeItem>& items) {
    const QVariantMap topic{{QStringLiteral("id"), topicId},
                            {QStringLiteral("title"), title},
                            {QStringLiteral("description"), QString()},
                            {QStringLiteral("grammarFocus"), QString()}};
    return {{QStringLiteral("userId"), userId},
            {QStringLiteral("navigator"), QVariant::fromValue(navigator)},
            {QStringLiteral("topic"), topic},
            {QStringLiteral("style"), QStringLiteral("friendly")},
            {QStringLiteral("presetItems"), PracticeItem::toVariantList(items)}};
}

QCoro::Task<QList<SentenceInfo>> PracticeSession::generateOnDevice(const Inputs& inputs) {
    QString focus = inputs.topic.value(QStringLiteral("grammarFocus")).toString();
    if (focus.isEmpty())
        focus = inputs.topic.value(QStringLiteral("description")).toString();
    co_return co_await LocalAi::generateSentences(focus, inputs.style);
}

QCoro::Task<bool> PracticeSession::load(Inputs inputs) {
    if (inputs.preset) {
        m_items = *inputs.preset;
        m_index = 0;
        co_return !m_items.isEmpty();
    }
    QPointer<PracticeSession> self(this);
    const qint64 topicId = inputs.topic.value(QStringLiteral("id")).toLongLong();
    QList<SentenceInfo> sentences;
    try {
        if (m_onDevice) {
            sentences = co_await generateOnDevice(inputs);
        } else {
            bool unreachable = false;
            try {
                auto call = Api::generateSentences(inputs.userId, topicId, inputs.style);
                sentences = co_await std::move(call);
            } catch (const ApiException&) {
                throw;
            } catch (const std::exception&) {
                unreachable = true;
            }
            if (unreachable) {
                // The server is out of reach: the on-device coach takes over
                // for the rest of the session when it can.
                if (!self)
                    co_return false;
                const bool installed = co_await LocalAi::isInstalled();
                if (!self || !installed)
                    co_return false;
                m_onDevice = true;
                sentences = co_await generateOnDevice(inputs);
            }
        }
    } catch (const std::exception&) {
        co_return false;
    }
    if (!self || sentences.isEmpty())
        co_return false;
    m_items.clear();
    for (const SentenceInfo& s : sentences)
        m_items.append({s.sentence, topicId, inputs.style, s.grammar, s.vocab, s.boosters, {}});
    m_index = 0;
    co_return true;
}

bool PracticeSession::advance() {
    if (atLast())
        return false;
    ++m_index;
    return true;
}

int PracticeSession::scored(const QString& sentence, double score) {
    m_scores.append(score);
    m_scoredSentences.append(sentence);
    return int(m_scores.size()) - 1;
}

void PracticeSession::setDisputed(int position, bool disputed) {
    if (disputed)
        m_disputed.insert(position);
    else
        m_disputed.remove(position);
}

void PracticeSession::clearScores() {
    m_scores.clear();
    m_scoredSentences.clear();
    m_disputed.clear();
}

double PracticeSession::average() const {
    // Disputed scores leave the session's average as they leave progress.
    double sum = 0;
    int counted = 0;
    for (int i = 0; i < m_scores.size(); ++i) {
        if (m_disputed.contains(i))
            continue;
        sum += m_scores.at(i);
        ++counted;
    }
    return counted ? sum / double(counted) : 0;
}

QVariantList PracticeSession::recap() const {
    QStringList order;
    QHash<QString, int> last;
    for (int i = 0; i < m_scores.size() && i < m_scoredSentences.size(); ++i) {
        const QString& sentence = m_scoredSentences.at(i);
        if (!last.contains(sentence))
            order.append(sentence);
        last.insert(sentence, i);
    }
    QVariantList out;
    for (const QString& sentence : order) {
        const int i = last.value(sentence);
        const double score = m_scores.at(i);
        out.append(QVariantMap{{QStringLiteral("sentence"), sentence},
                               {QStringLiteral("score"), score},
                               {QStringLiteral("scoreText"), percentText(score)},
                               {QStringLiteral("disputed"), m_disputed.contains(i)}});
    }
    return out;
}

int PracticeSession::toReview() const {
    int n = 0;
    for (const QVariant& v : recap()) {
        const QVariantMap m = v.toMap();
        if (!m.value(QStringLiteral("disputed")).toBool() &&
            scoreBand(m.value(QStringLiteral("score")).toDouble()) != ScoreBand::Good)
            ++n;
    }
    return n;
}
