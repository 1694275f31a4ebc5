#include "practice_attempt.h"
#include "api.h"
#include "app_colors.h"
#include "contour_drill.h"
#include "local_ai.h"
#include "prosody_picture.h"
#include "take_findings.h"
#include "word_diff.h"
#include "word_marks.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace {

QString withoutOuterPunctuation(QString token) {
    while (!token.isEmpty() && !token.front().isLetterOrNumber())
        token.remove(0, 1);
    while (!token.isEmpty() && !token.back().isLetterOrNumber())
        token.chop(1);
    return token;
}

const WordScore* scoreAt(const Pronunciation& p, int index) {
    for (const WordScore& w : p.words)
        if (w.index == index)
            return &w;
    return nullptr;
}

} // namespace

PracticeAttempt::PracticeAttempt(QObject* parent)
    : QObject(parent), m_turn(new SpeakingTurn(QStringLiteral("velorin"), this)) {
    connect(m_turn, &SpeakingTurn::soundsArrived, this, &PracticeAttempt::soundsArrived);
}

QCoro::Task<bool> PracticeAttempt::startTake(QString sentence) {
    m_durationMs.reset();
    m_pauses.reset();
    QPointer<PracticeAttempt> self(this);
    const bool started = co_await m_turn->start(std::move(sentence));
    if (self && started)
        m_transcript.clear();
    co_return self&& started;
}

QCoro::Task<SpeakingTurn::Outcome>
PracticeAttempt::finishTake(std::chrono::milliseconds melodyWait) {
    QPointer<PracticeAttempt> self(this);
    const SpeakingTurn::Outcome outcome = co_await m_turn->finish();
    if (!self || outcome != TakeOutcome::Heard)
        co_return outcome;
    const Transcription& heard = m_turn->findings()->heard();
    m_durationMs = heard.durationMs;
    m_pauses = heard.pauseCount;
    m_transcript = heard.text;
    co_await m_turn->prosodyIn(melodyWait);
    co_return outcome;
}

void PracticeAttempt::type(const QString& text) {
    m_transcript = text;
    m_turn->discard();
}

QCoro::Task<> PracticeAttempt::score(PracticeItem item, QString userId, bool onDevice) {
    QPointer<PracticeAttempt> self(this);
    if (onDevice) {
        const int score = wordAccuracyPercent(item.sentence, m_transcript);
        const QString feedback = co_await LocalAi::feedback(item.sentence, m_transcript, score);
        if (!self)
            co_return;
        AttemptResult r;
        r.score = score;
        r.feedback = feedback;
        m_result = r;
        m_spoken = false;
        co_return;
    }
    // A take's findings are there until a typed answer replaces it.
    const bool spoken = m_turn->findings() != nullptr;
    AttemptSubmission attempt;
    attempt.userId = userId;
    attempt.topicId = item.topicId;
    attempt.targetSentence = item.sentence;
    attempt.spokenTranscript = m_transcript;
    attempt.style = item.style;
    attempt.durationMs = m_durationMs;
    attempt.pauseCount = m_pauses.value_or(0);
    const std::optional<Prosody>& prosody = m_turn->prosody();
    if (spoken && prosody && prosody->judged && prosody->contour && prosody->contour->ok) {
        attempt.contourExpected = prosody->contour->expected;
        attempt.contourHeard = prosody->contour->heard;
    }
    auto call = Api::submitAttempt(attempt);
    AttemptResult r = co_await std::move(call);
    if (!self)
        co_return;
    // The sounds heard with the voice were judged against this very
    // sentence; an older server sends them with the attempt instead.
    if (m_turn->sounds() && m_turn->sounds()->target == item.sentence)
        r.pronunciation = m_turn->sounds();
    m_result = r;
    m_spoken = spoken;
}

void PracticeAttempt::soundsArrived() {
    const std::optional<Pronunciation>& sounds = m_turn->sounds();
    if (m_result && !m_result->pronunciation && sounds) {
        m_result->pronunciation = sounds;
        emit changed();
    }
}

void PracticeAttempt::clear() {
    m_turn->discard();
    m_transcript.clear();
    m_result.reset();
}

std::optional<QString> PracticeAttempt::recordingPath() const {
    const QString path = m_turn->recordingPath();
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

std::optional<Prosody> PracticeAttempt::prosody() const {
    if (!m_result || !m_spoken)
        return std::nullopt;
    return m_turn->prosody();
}

QVariantMap PracticeAttempt::resultView(bool last) const {
    if (!m_result)
        return {};
    const AttemptResult& r = *m_result;
    const double combined = combinedScore(r.score, r.fluencyScore);
    static const char* verdicts[] = {"Keep practicing!", "Almost there!", "Excellent!"};
    const int band = int(scoreBand(combined));
    return {{QStringLiteral("score"), r.score},
            {QStringLiteral("fluency"), r.fluencyScore},
            {QStringLiteral("wpm"),
             r.wpm > 0 ? QString::number(qRound64(r.wpm)) + QStringLiteral(" wpm") : QString()},
            {QStringLiteral("combined"), combined},
            {QStringLiteral("verdict"), QString::fromUtf8(verdicts[band])},
            {QStringLiteral("feedback"), r.feedback},
            {QStringLiteral("tips"), r.tips},
            {QStringLiteral("last"), last}};
}

QVariantList PracticeAttempt::wordMarks(const QString& sentence) const {
    if (sentence.isEmpty() || !m_result)
        return {};
    return marksToVariant(markWords(sentence, m_transcript));
}

QVariantList PracticeAttempt::differences(const QString& sentence) const {
    QVariantList out;
    if (sentence.isEmpty() || m_transcript.isEmpty())
        return out;
    for (const WordDiff& d : diffWords(sentence, m_transcript)) {
        if (!d.spoken || !d.target)
            continue;
        out.append(QVariantMap{{QStringLiteral("spoken"), d.spokenPhrase},
                               {QStringLiteral("target"), d.targetPhrase}});
        if (out.size() == 3)
            break;
    }
    return out;
}

QVariantList PracticeAttempt::spokenWords(const QString& sentence) const {
    if (!m_result || !m_result->pronunciation || sentence.isEmpty())
        return {};
    const Pronunciation& p = *m_result->pronunciation;
    if (std::none_of(p.words.cbegin(), p.words.cend(), [](const WordScore& w) { return w.weak; }))
        return {};
    const QStringList tokens =
        sentence.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QVariantList out;
    for (int i = 0; i < tokens.size(); ++i) {
        const QString text = withoutOuterPunctuation(tokens.at(i));
        if (text.isEmpty())
            continue;
        const WordScore* w = scoreAt(p, i);
        const bool weak = w && w->weak;
        out.append(QVariantMap{
            {QStringLiteral("text"), text},
            {QStringLiteral("index"), i},
            {QStringLiteral("weak"), weak},
            {QStringLiteral("score"), weak ? w->score : -1},
            {QStringLiteral("band"), weak ? int(scoreBand(w->score)) : -1},
            {QStringLiteral("name"),
             weak ? QStringLiteral("%1, pronunciation %2 out of 100, click for the sounds")
                        .arg(text)
                        .arg(w->score)
                  : text}});
    }
    return out;
}

std::optional<WordScore> PracticeAttempt::weakWord(int index) const {
    if (!m_result || !m_result->pronunciation)
        return std::nullopt;
    const WordScore* w = scoreAt(*m_result->pronunciation, index);
    return w && w->weak ? std::optional<WordScore>(*w) : std::nullopt;
}

QVariantMap PracticeAttempt::prosodyView(const QString& sentence) const {
    const std::optional<Prosody> p = prosody();
    return p ? ProsodyPicture::build(*p, sentence) : QVariantMap();
}

QVariantMap PracticeAttempt::drillVerdict(const QString& contour) const {
    if (!m_result || contour.isEmpty())
        return {{QStringLiteral("shown"), false}};
    if (!m_spoken)
        return {{QStringLiteral("shown"), true},
                {QStringLiteral("known"), false},
                {QStringLiteral("ok"), false},
                {QStringLiteral("text"), QString::fromUtf8(typedDrillNote)}};
    const ContourDrill::Judgement j = ContourDrill::judge(contour, prosody());
    return {{QStringLiteral("shown"), true},
            {QStringLiteral("known"), j.known},
            {QStringLiteral("ok"), j.ok},
            {QStringLiteral("text"), j.text}};
}
