#include "practice.h"
#include "api.h"
#include "app_colors.h"
#include "contour_drill.h"
#include "learner_data.h"
#include "local_ai.h"
#include "navigator.h"
#include "prosody_picture.h"
#include "services.h"
#include "take_findings.h"
#include "voice.h"
#include "word_diff.h"
#include "word_marks.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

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

std::chrono::milliseconds PracticeScreen::prosodyWait{4000};

PracticeScreen::PracticeScreen(QObject* parent) : QObject(parent) {
    connect(m_turn, &SpeakingTurn::partialChanged, this, &PracticeScreen::liveCaptionChanged);
    connect(m_turn, &SpeakingTurn::soundsArrived, this, &PracticeScreen::soundsArrived);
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

QVariantMap PracticeItem::toVariant() const {
    QVariantMap m{
        {QStringLiteral("sentence"), sentence},    {QStringLiteral("topicId"), topicId},
        {QStringLiteral("style"), style},          {QStringLiteral("grammar"), grammar},
        {QStringLiteral("vocab"), wordsTo(vocab)}, {QStringLiteral("boosters"), wordsTo(boosters)}};
    if (!contour.isEmpty())
        m.insert(QStringLiteral("contour"), contour);
    return m;
}

QVariantList PracticeItem::toVariantList(const QList<PracticeItem>& items) {
    QVariantList out;
    for (const PracticeItem& i : items)
        out.append(i.toVariant());
    return out;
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

QString PracticeScreen::sentence() const {
    return m_index < m_items.size() ? m_items.at(m_index).sentence : QString();
}

double PracticeScreen::average() const {
    // Disputed scores leave the session's average as they leave progress.
    double sum = 0;
    int counted = 0;
    for (int i = 0; i < m_scores.size(); ++i) {
        if (m_disputedScores.contains(i))
            continue;
        sum += m_scores.at(i);
        ++counted;
    }
    return counted ? sum / double(counted) : 0;
}

QVariantList PracticeScreen::recap() const {
    // The last try of each sentence, in the order they were first said.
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
                               {QStringLiteral("disputed"), m_disputedScores.contains(i)}});
    }
    return out;
}

int PracticeScreen::toReview() const {
    int n = 0;
    for (const QVariant& v : recap()) {
        const QVariantMap m = v.toMap();
        if (!m.value(QStringLiteral("disputed")).toBool() &&
            scoreBand(m.value(QStringLiteral("score")).toDouble()) != ScoreBand::Good)
            ++n;
    }
    return n;
}

void PracticeScreen::setPhase(Phase phase) {
    m_phase = phase;
    emit changed();
}

void PracticeScreen::notice(const QString& text, int ms) {
    if (navigatorKey && navigatorKey->notices())
        navigatorKey->notices()->show(text, ms);
}

int PracticeScreen::_localScore(const QString& sentence, const QString& transcript) {
    return wordAccuracyPercent(sentence, transcript);
}

QCoro::Task<> PracticeScreen::_init() {
    QPointer<PracticeScreen> self(this);
    co_await CoachVoice::ready();
    if (!self)
        co_return;
    m_accentMix = Services::settings().getBool(QStringLiteral("accentMix")).value_or(false);
    if (Services::settings().getString(QStringLiteral("aiEngine")).value_or(QString()) ==
        QLatin1String("device")) {
        const bool installed = co_await LocalAi::isInstalled();
        if (!self)
            co_return;
        m_onDevice = installed;
    }
    co_await _loadSentences();
}

QCoro::Task<QList<SentenceInfo>> PracticeScreen::generateOnDevice() {
    QString focus = m_topic.value(QStringLiteral("grammarFocus")).toString();
    if (focus.isEmpty())
        focus = m_topic.value(QStringLiteral("description")).toString();
    co_return co_await LocalAi::generateSentences(focus, m_style);
}

QCoro::Task<> PracticeScreen::_loadSentences() {
    if (m_preset) {
        m_items = *m_preset;
        m_index = 0;
        m_transcript.clear();
        m_result.reset();
        // A set without sentences has nothing to show in the ready view.
        if (m_items.isEmpty()) {
            m_error = QString::fromUtf8(generateError);
            setPhase(Error);
        } else {
            setPhase(Ready);
        }
        co_return;
    }
    QPointer<PracticeScreen> self(this);
    setPhase(Loading);
    try {
        QList<SentenceInfo> sentences;
        if (m_onDevice) {
            sentences = co_await generateOnDevice();
        } else {
            bool unreachable = false;
            try {
                auto call = Api::generateSentences(
                    m_userId, m_topic.value(QStringLiteral("id")).toLongLong(), m_style);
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
                    co_return;
                const bool installed = co_await LocalAi::isInstalled();
                if (!installed)
                    throw std::runtime_error("server unreachable, no on-device model");
                if (!self)
                    co_return;
                m_onDevice = true;
                sentences = co_await generateOnDevice();
            }
        }
        if (!self)
            co_return;
        if (sentences.isEmpty())
            throw std::runtime_error("no sentences");
        const qint64 topicId = m_topic.value(QStringLiteral("id")).toLongLong();
        m_items.clear();
        for (const SentenceInfo& s : sentences)
            m_items.append({s.sentence, topicId, m_style, s.grammar, s.vocab, s.boosters, {}});
        m_index = 0;
        m_transcript.clear();
        m_result.reset();
        setPhase(Ready);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(generateError);
        setPhase(Error);
    }
}

QCoro::Task<> PracticeScreen::_toggleListening() {
    // A result may be followed by another take ("Shadow with me"); nothing
    // is captured while one is being checked or outside the practice view.
    if (m_phase != Ready && m_phase != Listening && m_phase != Result)
        co_return;
    if (m_onDevice) {
        _showTypeFallback();
        co_return;
    }
    co_await _toggleRecording();
}

QCoro::Task<> PracticeScreen::_toggleRecording() {
    QPointer<PracticeScreen> self(this);
    if (m_phase != Listening) {
        if (m_turn->active())
            co_return;
        m_durationMs.reset();
        m_pauses.reset();
        m_melody->stop();
        const bool started = co_await m_turn->start(sentence());
        if (!self)
            co_return;
        if (!started) {
            _showTypeFallback();
            co_return;
        }
        m_transcript.clear();
        setPhase(Listening);
        co_return;
    }

    setPhase(Checking);
    const SpeakingTurn::Outcome outcome = co_await m_turn->finish();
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
        notice(QString::fromUtf8(silenceNotice), 4000);
        co_return;
    case TakeOutcome::Heard:
        break;
    }
    const Transcription& heard = m_turn->findings()->heard();
    m_durationMs = heard.durationMs;
    m_pauses = heard.pauseCount;
    m_transcript = heard.text;
    // The melody is kept with the attempt, so the attempt waits for it.
    co_await m_turn->prosodyIn(prosodyWait);
    if (!self || m_phase != Checking)
        co_return;
    co_await _finishAttempt(true);
}

void PracticeScreen::soundsArrived() {
    const std::optional<Pronunciation>& sounds = m_turn->sounds();
    if (m_result && !m_result->pronunciation && sounds) {
        m_result->pronunciation = sounds;
        emit changed();
    }
}

void PracticeScreen::_showTypeFallback() {
    emit typeFallbackRequested();
}

void PracticeScreen::submitTyped(const QString& text) {
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return;
    m_transcript = typed;
    m_turn->discard();
    emit changed();
    _finishAttempt(false);
}

QCoro::Task<> PracticeScreen::_finishAttempt(bool spoken) {
    QPointer<PracticeScreen> self(this);
    if (m_transcript.trimmed().isEmpty() || m_index >= m_items.size()) {
        setPhase(Ready);
        co_return;
    }
    setPhase(Checking);
    const PracticeItem item = m_items.at(m_index);
    if (m_onDevice) {
        const int score = _localScore(item.sentence, m_transcript);
        const QString feedback = co_await LocalAi::feedback(item.sentence, m_transcript, score);
        if (!self)
            co_return;
        m_scores.append(score);
        m_scoredSentences.append(item.sentence);
        AttemptResult r;
        r.score = score;
        r.feedback = feedback;
        m_result = r;
        m_spokenResult = false;
        setPhase(Result);
        if (score >= 100)
            emit confetti();
        co_return;
    }
    try {
        AttemptSubmission attempt;
        attempt.userId = m_userId;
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
        m_scores.append(r.score);
        m_scoredSentences.append(item.sentence);
        m_result = r;
        m_spokenResult = spoken;
        setPhase(Result);
        if (r.score >= 100)
            emit confetti();
        if (r.levelUp)
            notice(
                QStringLiteral("🎉 Level up! You've been promoted to %1 — sentences will get more "
                               "challenging.")
                    .arg(r.newLevel),
                6000);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(checkError);
        setPhase(Error);
    }
}

bool PracticeScreen::canDispute() const {
    return m_phase == Result && !m_onDevice && m_result && m_result->attemptId.has_value();
}

bool PracticeScreen::disputed() const {
    return canDispute() && m_disputedAttempt == m_result->attemptId;
}

QCoro::Task<> PracticeScreen::_toggleDispute() {
    QPointer<PracticeScreen> self(this);
    if (!canDispute() || m_disputing)
        co_return;
    const bool dispute = !disputed();
    const qint64 attemptId = *m_result->attemptId;
    const int scoreIndex = int(m_scores.size()) - 1;
    const LearnerData::DisputedTake take{attemptId, m_items.value(m_index).sentence, m_transcript,
                                         m_result->score, recordingPath()};
    m_disputing = true;
    emit changed();
    try {
        auto call = Api::disputeAttempt(m_userId, attemptId, dispute);
        co_await std::move(call);
        if (!self)
            co_return;
        m_disputing = false;
        if (dispute) {
            m_disputedAttempt = attemptId;
            m_disputedScores.insert(scoreIndex);
            LearnerData::keepDisputed(m_userId, take);
        } else {
            m_disputedAttempt.reset();
            m_disputedScores.remove(scoreIndex);
            LearnerData::dropDisputed(m_userId, attemptId);
        }
        emit changed();
        notice(QString::fromUtf8(dispute ? disputedNotice : undisputedNotice), 4000);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_disputing = false;
        emit changed();
        notice(QString::fromUtf8(disputeFailedNotice), 4000);
    }
}

void PracticeScreen::_retry() {
    m_sounds->close();
    m_melody->stop();
    _discardRecording();
    m_transcript.clear();
    m_result.reset();
    setPhase(Ready);
}

void PracticeScreen::_next() {
    m_sounds->close();
    m_melody->stop();
    _discardRecording();
    if (m_index + 1 < m_items.size()) {
        ++m_index;
        m_transcript.clear();
        m_result.reset();
        setPhase(Ready);
        if (m_dictation)
            _speak();
    } else {
        setPhase(Finished);
    }
}

void PracticeScreen::practiceMore() {
    m_scores.clear();
    m_scoredSentences.clear();
    m_disputedScores.clear();
    _loadSentences();
}

QCoro::Task<> PracticeScreen::_toggleStar(QString word, QString meaning) {
    QPointer<PracticeScreen> self(this);
    const bool newState = !m_starred.contains(word);
    if (newState)
        m_starred.insert(word);
    else
        m_starred.remove(word);
    emit changed();
    try {
        auto call =
            Api::starWord(m_userId, word, newState,
                          meaning.isEmpty() ? std::nullopt : std::optional<QString>(meaning));
        co_await std::move(call);
        if (self && newState)
            notice(QStringLiteral("⭐ \"%1\" saved to your Word Bank").arg(word), 2000);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        if (newState)
            m_starred.remove(word);
        else
            m_starred.insert(word);
        emit changed();
    }
}

void PracticeScreen::_discardRecording() {
    m_turn->discard();
}

std::optional<QString> PracticeScreen::recordingPath() const {
    const QString path = m_turn->recordingPath();
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

QString PracticeScreen::liveCaption() const {
    return m_phase == Listening ? m_turn->partial() : QString();
}

QVariantMap PracticeScreen::resultView() const {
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
            {QStringLiteral("last"), m_index + 1 >= m_items.size()}};
}

QVariantList PracticeScreen::wordMarks() const {
    if (m_index >= m_items.size() || !m_result)
        return {};
    return marksToVariant(markWords(m_items.at(m_index).sentence, m_transcript));
}

QVariantList PracticeScreen::differences() const {
    QVariantList out;
    if (m_index >= m_items.size() || m_transcript.isEmpty())
        return out;
    for (const WordDiff& d : diffWords(m_items.at(m_index).sentence, m_transcript)) {
        if (!d.spoken || !d.target)
            continue;
        out.append(QVariantMap{{QStringLiteral("spoken"), d.spokenPhrase},
                               {QStringLiteral("target"), d.targetPhrase}});
        if (out.size() == 3)
            break;
    }
    return out;
}

QVariantList PracticeScreen::spokenWords() const {
    if (!m_result || !m_result->pronunciation || m_index >= m_items.size())
        return {};
    const Pronunciation& p = *m_result->pronunciation;
    if (std::none_of(p.words.cbegin(), p.words.cend(), [](const WordScore& w) { return w.weak; }))
        return {};
    const QStringList tokens = m_items.at(m_index).sentence.split(
        QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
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

bool PracticeScreen::openSounds(int index) {
    if (!m_result || !m_result->pronunciation || m_phase != Result)
        return false;
    const WordScore* w = scoreAt(*m_result->pronunciation, index);
    if (!w || !w->weak)
        return false;
    m_sounds->show(*w);
    return true;
}

QVariantMap PracticeScreen::learn() const {
    if (m_index >= m_items.size())
        return {};
    const PracticeItem& i = m_items.at(m_index);
    return {{QStringLiteral("grammar"), i.grammar},
            {QStringLiteral("vocab"), wordsTo(i.vocab)},
            {QStringLiteral("boosters"), wordsTo(i.boosters)}};
}

bool PracticeScreen::hasLearnNotes() const {
    if (m_index >= m_items.size())
        return false;
    const PracticeItem& i = m_items.at(m_index);
    if (i.grammar.isEmpty() && i.vocab.isEmpty() && i.boosters.isEmpty())
        return false;
    return !m_dictation || m_phase == Result;
}

QCoro::Task<> PracticeScreen::_speak() {
    if (m_index >= m_items.size())
        co_return;
    const QString text = m_items.at(m_index).sentence;
    SpeechSynthesizer& tts = Services::speech();
    try {
        if (m_dictation && m_accentMix && Services::random().nextInt(3) == 0) {
            // Now and then another accent, so the ear learns more than one.
            co_await tts.setLanguage(Services::random().nextInt(2) == 0 ? QStringLiteral("en-GB")
                                                                        : QStringLiteral("en-AU"));
            co_await tts.speak(text);
            co_await configureTts(tts);
        } else {
            co_await speakWithCoachVoice(tts, text);
        }
    } catch (const std::exception&) {
        // No speech on this machine: the sentence stays readable.
    }
}

QCoro::Task<> PracticeScreen::_speakSlow(QString text) {
    co_await CoachVoice::speakSlowly(std::move(text), kSlowRate);
}

void PracticeScreen::speakWord(const QString& word) {
    CoachVoice::speak(word);
}

QCoro::Task<> PracticeScreen::_shadow() {
    if (m_phase != Ready && m_phase != Result)
        co_return;
    QPointer<PracticeScreen> self(this);
    co_await _toggleListening();
    if (self && m_phase == Listening && m_index < m_items.size())
        _speakSlow(m_items.at(m_index).sentence);
}

void PracticeScreen::toggleDictation() {
    m_dictation = !m_dictation;
    emit changed();
    if (m_dictation && m_phase == Ready)
        _speak();
}

QCoro::Task<> PracticeScreen::_playRecording() {
    const auto path = recordingPath();
    if (!path)
        co_return;
    CoachVoice::stop();
    try {
        Services::player().stop();
        co_await Services::player().play(*path);
    } catch (const std::exception&) {
    }
}

void PracticeScreen::nativeSpeaker() {
    try {
        Services::player().stop();
    } catch (...) {
    }
    _speak();
}

void PracticeScreen::close() {
    if (m_closed)
        return;
    m_closed = true;
    m_sounds->close();
    m_melody->stop();
    // Leaving mid-sentence: the microphone goes off and nothing is kept.
    m_turn->abandon();
    _discardRecording();
    CoachVoice::stop();
}

std::optional<Prosody> PracticeScreen::prosody() const {
    if (m_phase != Result || !m_result || !m_spokenResult)
        return std::nullopt;
    return m_turn->prosody();
}

QVariantMap PracticeScreen::prosodyView() const {
    const std::optional<Prosody> p = prosody();
    if (!p)
        return {};
    return ProsodyPicture::build(*p, m_items.value(m_index).sentence);
}

QVariantMap PracticeScreen::drillVerdict() const {
    const QString expected = m_items.value(m_index).contour;
    if (m_phase != Result || !m_result || expected.isEmpty())
        return {{QStringLiteral("shown"), false}};
    if (!m_spokenResult)
        return {{QStringLiteral("shown"), true},
                {QStringLiteral("known"), false},
                {QStringLiteral("ok"), false},
                {QStringLiteral("text"), QString::fromUtf8(typedDrillNote)}};
    const ContourDrill::Judgement j = ContourDrill::judge(expected, prosody());
    return {{QStringLiteral("shown"), true},
            {QStringLiteral("known"), j.known},
            {QStringLiteral("ok"), j.ok},
            {QStringLiteral("text"), j.text}};
}
