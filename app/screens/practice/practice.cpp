#include "practice.h"
#include "api.h"
#include "learner_data.h"
#include "local_ai.h"
#include "navigator.h"
#include "services.h"
#include "voice.h"
#include "word_diff.h"

#include <QPointer>

std::chrono::milliseconds PracticeScreen::prosodyWait{4000};

PracticeScreen::PracticeScreen(QObject* parent)
    : QObject(parent),
      m_dispute(new DisputeToggle(
          [this](qint64 id, bool disputed) { return Api::disputeAttempt(m_userId, id, disputed); },
          {disputedNotice, undisputedNotice}, this)) {
    connect(m_attempt->turn(), &SpeakingTurn::partialChanged, this,
            &PracticeScreen::liveCaptionChanged);
    // The take's sounds may follow its result.
    connect(m_attempt, &PracticeAttempt::changed, this, &PracticeScreen::changed);
    connect(m_coach, &PracticeCoach::changed, this, &PracticeScreen::changed);
    connect(m_dispute, &DisputeToggle::changed, this, &PracticeScreen::changed);
}

PracticeScreen::~PracticeScreen() {
    close();
}

void PracticeScreen::setPresetItems(const QVariantList& items) {
    QList<PracticeItem> list;
    for (const QVariant& v : items)
        list.append(PracticeItem::fromVariant(v.toMap()));
    m_preset = list;
    emit inputsChanged();
}

QVariantList PracticeScreen::presetItemsForView() const {
    return m_preset ? PracticeItem::toVariantList(*m_preset) : QVariantList();
}

void PracticeScreen::setInputs(QString userId, Topic topic, QString style) {
    m_userId = std::move(userId);
    m_topic = {{QStringLiteral("id"), topic.id},
               {QStringLiteral("title"), topic.title},
               {QStringLiteral("description"), topic.description},
               {QStringLiteral("grammarFocus"), topic.grammarFocus}};
    m_style = std::move(style);
    emit inputsChanged();
}

void PracticeScreen::setPhase(Phase phase) {
    m_phase = phase;
    emit changed();
}

void PracticeScreen::clearAttempt() {
    m_attempt->clear();
    m_dispute->show(std::nullopt);
}

int PracticeScreen::_localScore(const QString& sentence, const QString& transcript) {
    return wordAccuracyPercent(sentence, transcript);
}

QCoro::Task<> PracticeScreen::_init() {
    QPointer<PracticeScreen> self(this);
    co_await CoachVoice::ready();
    if (!self)
        co_return;
    m_coach->readSettings();
    if (Services::settings().getString(QStringLiteral("aiEngine")).value_or(QString()) ==
        QLatin1String("device")) {
        const bool installed = co_await LocalAi::isInstalled();
        if (!self)
            co_return;
        m_session->setOnDevice(installed);
    }
    co_await _loadSentences();
}

QCoro::Task<> PracticeScreen::_loadSentences() {
    QPointer<PracticeScreen> self(this);
    if (!m_preset)
        setPhase(Loading);
    auto loading = m_session->load({m_userId, m_topic, m_style, m_preset});
    const bool loaded = co_await std::move(loading);
    if (!self)
        co_return;
    clearAttempt();
    if (!loaded) {
        // A set without sentences has nothing to show in the ready view.
        m_error = QString::fromUtf8(generateError);
        setPhase(Error);
        co_return;
    }
    setPhase(Ready);
}

QCoro::Task<> PracticeScreen::_toggleListening() {
    // A result may be followed by another take ("Shadow with me"); nothing
    // is captured while one is being checked or outside the practice view.
    if (m_phase != Ready && m_phase != Listening && m_phase != Result)
        co_return;
    if (onDevice()) {
        _showTypeFallback();
        co_return;
    }
    co_await _toggleRecording();
}

QCoro::Task<> PracticeScreen::_toggleRecording() {
    QPointer<PracticeScreen> self(this);
    if (m_phase != Listening) {
        if (m_attempt->turn()->active())
            co_return;
        m_melody->stop();
        const bool started = co_await m_attempt->startTake(sentence());
        if (!self)
            co_return;
        if (!started) {
            _showTypeFallback();
            co_return;
        }
        setPhase(Listening);
        co_return;
    }

    setPhase(Checking);
    const SpeakingTurn::Outcome outcome = co_await m_attempt->finishTake(prosodyWait);
    if (!self || m_phase != Checking)
        co_return;
    switch (outcome) {
    case TakeOutcome::Failed:
        m_error = QString::fromUtf8(transcribeError);
        setPhase(Error);
        co_return;
    case TakeOutcome::Nothing:
        setPhase(Ready);
        co_return;
    case TakeOutcome::Silent:
        setPhase(Ready);
        showNotice(QString::fromUtf8(silenceNotice));
        co_return;
    case TakeOutcome::Heard:
        break;
    }
    co_await _finishAttempt();
}

void PracticeScreen::_showTypeFallback() {
    emit typeFallbackRequested();
}

void PracticeScreen::submitTyped(const QString& text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return;
    m_attempt->type(typed);
    emit changed();
    _finishAttempt();
}

QCoro::Task<> PracticeScreen::_finishAttempt() {
    QPointer<PracticeScreen> self(this);
    if (m_attempt->transcript().trimmed().isEmpty() || m_session->index() >= count()) {
        setPhase(Ready);
        co_return;
    }
    setPhase(Checking);
    const PracticeItem item = m_session->current();
    try {
        co_await m_attempt->score(item, m_userId, onDevice());
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(checkError);
        setPhase(Error);
        co_return;
    }
    if (!self || !m_attempt->result())
        co_return;
    const AttemptResult& r = *m_attempt->result();
    m_session->scored(item.sentence, r.score);
    m_dispute->show(onDevice() ? std::nullopt : r.attemptId);
    setPhase(Result);
    if (r.score >= 100)
        emit confetti();
    if (r.levelUp)
        showNotice(
            QStringLiteral("🎉 Level up! You've been promoted to %1 — sentences will get more "
                           "challenging.")
                .arg(r.newLevel),
            6000);
}

bool PracticeScreen::canDispute() const {
    return m_phase == Result && !onDevice() && result() && m_dispute->canDispute();
}

QCoro::Task<> PracticeScreen::_toggleDispute() {
    if (!canDispute() || disputing())
        co_return;
    QPointer<PracticeScreen> self(this);
    const qint64 attemptId = *m_dispute->shown();
    const int position = int(scores().size()) - 1;
    const LearnerData::DisputedTake take{attemptId, sentence(), transcript(), result()->score,
                                         recordingPath()};
    const bool agreed = co_await m_dispute->toggle();
    if (!self || !agreed)
        co_return;
    // A disputed score leaves the session's average as it leaves progress;
    // the take stays here only with the learner's consent.
    const bool disputed = m_dispute->disputed();
    m_session->setDisputed(position, disputed);
    if (disputed)
        LearnerData::keepDisputed(m_userId, take);
    else
        LearnerData::dropDisputed(m_userId, attemptId);
    emit changed();
}

void PracticeScreen::_retry() {
    m_sounds->close();
    m_melody->stop();
    clearAttempt();
    setPhase(Ready);
}

void PracticeScreen::_next() {
    m_sounds->close();
    m_melody->stop();
    _discardRecording();
    if (!m_session->advance()) {
        setPhase(Finished);
        return;
    }
    clearAttempt();
    setPhase(Ready);
    if (dictation())
        _speak();
}

void PracticeScreen::practiceMore() {
    m_session->clearScores();
    _loadSentences();
}

void PracticeScreen::_discardRecording() {
    m_attempt->turn()->discard();
}

std::optional<QString> PracticeScreen::recordingPath() const {
    return m_attempt->recordingPath();
}

QString PracticeScreen::liveCaption() const {
    return m_phase == Listening ? m_attempt->turn()->partial() : QString();
}

QVariantMap PracticeScreen::resultView() const {
    return m_attempt->resultView(m_session->atLast());
}

bool PracticeScreen::openSounds(int index) {
    if (m_phase != Result)
        return false;
    const std::optional<WordScore> word = m_attempt->weakWord(index);
    if (!word)
        return false;
    m_sounds->show(*word);
    return true;
}

QVariantMap PracticeScreen::learn() const {
    return m_session->index() < count() ? m_session->current().notesView() : QVariantMap();
}

bool PracticeScreen::hasLearnNotes() const {
    if (m_session->index() >= count() || !m_session->current().hasNotes())
        return false;
    return !dictation() || m_phase == Result;
}

QCoro::Task<> PracticeScreen::_shadow() {
    if (m_phase != Ready && m_phase != Result)
        co_return;
    QPointer<PracticeScreen> self(this);
    co_await _toggleListening();
    if (self && m_phase == Listening && !sentence().isEmpty())
        _speakSlow(sentence());
}

void PracticeScreen::toggleDictation() {
    m_coach->toggleDictation();
    if (dictation() && m_phase == Ready)
        _speak();
}

void PracticeScreen::close() {
    if (m_closed)
        return;
    m_closed = true;
    m_sounds->close();
    m_melody->stop();
    // Leaving mid-sentence: the microphone goes off and nothing is kept.
    m_attempt->turn()->abandon();
    _discardRecording();
    m_coach->stop();
}

std::optional<Prosody> PracticeScreen::prosody() const {
    return m_phase == Result ? m_attempt->prosody() : std::nullopt;
}

QVariantMap PracticeScreen::prosodyView() const {
    return m_phase == Result ? m_attempt->prosodyView(sentence()) : QVariantMap();
}

QVariantMap PracticeScreen::drillVerdict() const {
    if (m_phase != Result)
        return {{QStringLiteral("shown"), false}};
    return m_attempt->drillVerdict(m_session->current().contour);
}
