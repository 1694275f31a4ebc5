#include "levelcheck.h"
#include "api.h"
#include "app_colors.h"
#include "learner_data.h"
#include "navigator.h"
#include "prosody_picture.h"
#include "services.h"
#include "take_findings.h"
#include "voice.h"
#include "word_diff.h"
#include "word_marks.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {
QString sentenceScoresKey(const QString& userId) {
    return LearnerData::levelCheckScoresKey(userId);
}
} // namespace

LevelCheckScreen::LevelCheckScreen(QObject* parent)
    : QObject(parent), m_dispute(new DisputeToggle(
                           [this](qint64 id, bool disputed) {
                               return Api::disputeLevelCheck(m_userId, id, disputed);
                           },
                           {disputedNotice, undisputedNotice}, this)) {
    connect(m_dispute, &DisputeToggle::changed, this, &LevelCheckScreen::changed);
}

LevelCheckScreen::~LevelCheckScreen() {
    close();
}

void LevelCheckScreen::setNavigator(Navigator* navigator) {
    m_navigator = navigator;
    emit inputsChanged();
}

void LevelCheckScreen::setPhase(Phase phase) {
    m_phase = phase;
    emit changed();
}

QString LevelCheckScreen::introHeading() const {
    return QStringLiteral("Your %1 benchmark").arg(m_level);
}

QString LevelCheckScreen::introText() const {
    return QStringLiteral("You'll say the same %1 sentences every check — so a better score than "
                          "last time is real, provable progress. No hints, no listening first. "
                          "Ready?")
        .arg(m_sentences.size());
}

QString LevelCheckScreen::progressText() const {
    return QStringLiteral("Sentence %1 of %2").arg(m_index + 1).arg(m_sentences.size());
}

QString LevelCheckScreen::caption() const {
    switch (m_phase) {
    case Scoring:
        return QStringLiteral("Scoring…");
    case Recording:
        return QStringLiteral("Speak — click to stop");
    default:
        return QStringLiteral("Click and say the sentence");
    }
}

double LevelCheckScreen::_average() const {
    if (m_scores.isEmpty())
        return 0;
    double sum = 0;
    for (double s : m_scores)
        sum += s;
    return sum / double(m_scores.size());
}

LevelCheckScreen::Trend LevelCheckScreen::trend(double benchmark, std::optional<double> previous) {
    if (!previous)
        return Baseline;
    return benchmark - *previous >= 0 ? Better : Worse;
}

QString LevelCheckScreen::resultLine(double benchmark, std::optional<double> previous) {
    switch (trend(benchmark, previous)) {
    case Baseline:
        return QStringLiteral("This is your baseline. Come back in a few weeks — same sentences, "
                              "and the difference will be real proof.");
    case Better:
    case Worse:
        break;
    }
    // The difference of the two whole percents the screens show.
    const int change = wholePercent(benchmark) - wholePercent(*previous);
    if (change > 0)
        return QStringLiteral("▲ %1 points better than your last check").arg(change);
    if (change < 0)
        return QStringLiteral("▼ %1 points below your last check — off day, try again soon")
            .arg(-change);
    return QStringLiteral("The same score as your last check");
    return {};
}

void LevelCheckScreen::init() {
    CoachVoice::readyThen(this, [this] { return _load(); });
}

QCoro::Task<> LevelCheckScreen::_load() {
    QPointer<LevelCheckScreen> self(this);
    try {
        auto call = Api::levelCheck(m_userId);
        const LevelCheck check = co_await std::move(call);
        if (!self)
            co_return;
        m_level = check.level;
        m_sentences = check.sentences;
        // A check with nothing to say would show an empty card and submit 0.
        if (m_sentences.isEmpty()) {
            m_error = QString::fromUtf8(emptyError);
            setPhase(Error);
            co_return;
        }
        // A check resumed after a failure cannot point past a shorter list.
        if (m_index >= m_sentences.size()) {
            m_index = 0;
            m_scores.clear();
            m_takes.clear();
        }
        m_error.reset();
        setPhase(Intro);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(loadError);
        setPhase(Error);
    }
}

void LevelCheckScreen::start() {
    if (m_phase == Intro)
        setPhase(Ready);
}

QCoro::Task<> LevelCheckScreen::_toggleMic() {
    if (m_phase != Ready && m_phase != Recording)
        co_return;
    QPointer<LevelCheckScreen> self(this);
    CoachVoice::stop();
    if (m_phase == Recording) {
        setPhase(Scoring);
        const SpeakingTurn::Outcome outcome = co_await m_turn->finish();
        if (!self || m_phase != Scoring)
            co_return;
        switch (outcome) {
        case TakeOutcome::Failed:
            // Index and scores stay: "Retry" resumes at this sentence. The
            // recording is kept until then.
            m_error = QString::fromUtf8(transcribeError);
            setPhase(Error);
            co_return;
        case TakeOutcome::Nothing:
            setPhase(Ready);
            co_return;
        case TakeOutcome::Silent:
        case TakeOutcome::Heard:
            break;
        }
        // The recording goes; the take's melody may still be on its way.
        m_turn->dropRecording();
        auto scoring = _scoreAndAdvance(m_turn->findings());
        co_await std::move(scoring);
        co_return;
    }

    // The task first, then the await: GCC 12 destroys a temporary argument
    // of an awaited call twice.
    auto starting = m_turn->start(sentence(), [this] { return m_phase == Ready; });
    const bool started = co_await std::move(starting);
    if (self && started)
        setPhase(Recording);
}

QList<std::optional<Prosody>> LevelCheckScreen::prosodies() const {
    QList<std::optional<Prosody>> out;
    for (const auto& take : m_takes)
        out.append(take->prosody());
    return out;
}

QCoro::Task<> LevelCheckScreen::_scoreAndAdvance(std::shared_ptr<TakeFindings> take) {
    QPointer<LevelCheckScreen> self(this);
    const QString spoken = take->heard().text;
    m_scores.append(spoken.trimmed().isEmpty() ? 0.0 : wordAccuracy(sentence(), spoken));
    // Kept past the next sentence's start, so a melody that comes after it
    // still joins this one.
    connect(take.get(), &TakeFindings::prosodyArrived, this, &LevelCheckScreen::changed);
    m_takes.append(std::move(take));
    if (m_index + 1 < m_sentences.size()) {
        ++m_index;
        setPhase(Ready);
        co_return;
    }
    LevelCheckOutcome outcome;
    try {
        auto call = Api::submitLevelCheck(m_userId, _average());
        outcome = co_await std::move(call);
    } catch (const std::exception&) {
        // Shown as a baseline: a failed submission is no reason to hide the score.
    }
    if (!self)
        co_return;
    m_previous = outcome.previousScore;
    m_dispute->show(outcome.checkId);
    // The scores of the check before this one are compared with; this one's
    // are kept for the next.
    const QJsonObject stored = QJsonDocument::fromJson(Services::settings()
                                                           .getString(sentenceScoresKey(m_userId))
                                                           .value_or(QString())
                                                           .toUtf8())
                                   .object();
    m_lastScores.clear();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.value().isDouble())
            m_lastScores.insert(it.key(), it.value().toDouble());
    QJsonObject now;
    for (qsizetype i = 0; i < m_scores.size() && i < m_sentences.size(); ++i)
        now.insert(m_sentences.at(i), m_scores.at(i));
    Services::settings().setString(
        sentenceScoresKey(m_userId),
        QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact)));
    setPhase(Done);
}

QString LevelCheckScreen::sentenceChange(double score, std::optional<double> last) {
    if (!last)
        return {};
    const int change = wholePercent(score) - wholePercent(*last);
    if (change == 0)
        return QStringLiteral("Same as last time");
    return QStringLiteral("%1 %2 points")
        .arg(change > 0 ? QStringLiteral("▲") : QStringLiteral("▼"))
        .arg(std::abs(change));
}

QVariantList LevelCheckScreen::results() const {
    QVariantList out;
    for (qsizetype i = 0; i < m_scores.size() && i < m_sentences.size(); ++i) {
        const QString& sentence = m_sentences.at(i);
        const double score = m_scores.at(i);
        const QString heard = i < m_takes.size() ? m_takes.at(i)->heard().text : QString();
        const std::optional<Prosody> prosody =
            i < m_takes.size() ? m_takes.at(i)->prosody() : std::nullopt;
        const auto last = m_lastScores.constFind(sentence);
        const std::optional<double> previous =
            last == m_lastScores.constEnd() ? std::nullopt : std::optional<double>(*last);
        out.append(
            QVariantMap{{QStringLiteral("sentence"), sentence},
                        {QStringLiteral("score"), score},
                        {QStringLiteral("scoreText"), percentText(score)},
                        {QStringLiteral("marks"), marksToVariant(markWords(sentence, heard))},
                        {QStringLiteral("change"), sentenceChange(score, previous)},
                        {QStringLiteral("better"), previous && score > *previous},
                        {QStringLiteral("prosody"),
                         prosody ? ProsodyPicture::build(*prosody, sentence) : QVariantMap()}});
    }
    return out;
}

QCoro::Task<> LevelCheckScreen::_toggleDispute() {
    if (canDispute())
        co_await m_dispute->toggle();
}

void LevelCheckScreen::done() {
    Navigator* nav = m_navigator ? m_navigator.data() : navigatorKey.data();
    close();
    if (nav)
        nav->pop(true);
}

void LevelCheckScreen::close() {
    if (m_closed)
        return;
    m_closed = true;
    m_turn->abandon();
    m_turn->discard();
    m_takes.clear();
    m_melody->stop();
    CoachVoice::stop();
}
