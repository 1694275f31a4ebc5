#pragma once

#include "coach_melody.h"
#include "dispute_toggle.h"
#include "practice_attempt.h"
#include "practice_coach.h"
#include "practice_session.h"
#include "records.h"
#include "word_sounds.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QVariantList>
#include <chrono>
#include <optional>

class Navigator;

// State of a practice session: loading the sentences, capturing and scoring
// each attempt, moving through the set. This is the face the view and the
// tests use; the set (PracticeSession), the attempt and its result
// (PracticeAttempt) and the coach's actions (PracticeCoach) each do their
// job behind it. The typing sheet is asked for by a signal and answered back.
class PracticeScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PracticeState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(QVariantMap topic MEMBER m_topic NOTIFY inputsChanged)
    Q_PROPERTY(QString style MEMBER m_style NOTIFY inputsChanged)
    Q_PROPERTY(
        QVariantList presetItems READ presetItemsForView WRITE setPresetItems NOTIFY inputsChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString sentence READ sentence NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(double average READ average NOTIFY changed)
    // The finished session, sentence by sentence: {sentence, score, scoreText,
    // disputed}, the last try of each; and how many want another go.
    Q_PROPERTY(QVariantList recap READ recap NOTIFY changed)
    Q_PROPERTY(int toReview READ toReview NOTIFY changed)
    Q_PROPERTY(bool onDevice READ onDevice NOTIFY changed)
    Q_PROPERTY(bool dictation READ dictation NOTIFY changed)
    Q_PROPERTY(QVariantMap resultView READ resultView NOTIFY changed)
    Q_PROPERTY(QVariantList differences READ differences NOTIFY changed)
    // The sentence word by word with what the word diff found in the transcript.
    Q_PROPERTY(QVariantList wordMarks READ wordMarks NOTIFY changed)
    Q_PROPERTY(QVariantMap learn READ learn NOTIFY changed)
    Q_PROPERTY(bool hasLearnNotes READ hasLearnNotes NOTIFY changed)
    Q_PROPERTY(bool hasRecording READ hasRecording NOTIFY changed)
    Q_PROPERTY(QStringList starredWords READ starredWords NOTIFY changed)
    Q_PROPERTY(bool preset READ preset NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList spokenWords READ spokenWords NOTIFY changed)
    Q_PROPERTY(WordSounds* sounds READ sounds CONSTANT)
    // What the server has heard so far while the learner speaks.
    Q_PROPERTY(QString liveCaption READ liveCaption NOTIFY liveCaptionChanged)
    // "That's not what I said": the stored attempt's score can be disputed
    // (and the dispute taken back) while its result is shown.
    Q_PROPERTY(bool canDispute READ canDispute NOTIFY changed)
    Q_PROPERTY(bool disputed READ disputed NOTIFY changed)
    Q_PROPERTY(bool disputing READ disputing NOTIFY changed)
    // "How you said it" for the spoken result (see ProsodyPicture); empty
    // when the server said nothing about it.
    Q_PROPERTY(QVariantMap prosodyView READ prosodyView NOTIFY changed)
    Q_PROPERTY(CoachMelody* melody READ melody CONSTANT)
    // A melody drill's verdict on the result: {shown, known, ok, text}.
    Q_PROPERTY(QVariantMap drillVerdict READ drillVerdict NOTIFY changed)

public:
    enum Phase { Loading, Ready, Listening, Checking, Result, Finished, Error };
    Q_ENUM(Phase)

    static constexpr auto generateError =
        "Could not generate sentences.\nCheck your internet connection, then try again.";
    static constexpr auto transcribeError =
        "Could not transcribe your recording. Say it again, or type your answer instead.";
    static constexpr auto checkError = "Could not check your sentence. Try again.";
    static constexpr auto silenceNotice = "I couldn't hear any words — try speaking a bit louder.";
    static constexpr auto typedDrillNote = PracticeAttempt::typedDrillNote;
    static constexpr auto disputedNotice = "Score disputed — it won't count in your progress.";
    static constexpr auto undisputedNotice = "Dispute taken back — the score counts again.";
    static constexpr auto disputeFailedNotice = DisputeToggle::failedNotice;
    static constexpr double kSlowRate = PracticeCoach::kSlowRate;
    // How long a spoken attempt waits for the verdict on its melody, which
    // is stored with it.
    static std::chrono::milliseconds prosodyWait;

    explicit PracticeScreen(QObject* parent = nullptr);
    ~PracticeScreen() override;

    void setPresetItems(const QVariantList& items);
    void setPresetItems(std::optional<QList<PracticeItem>> items) { m_preset = std::move(items); }
    QVariantList presetItemsForView() const;
    void setInputs(QString userId, Topic topic, QString style);

    Phase phase() const { return m_phase; }
    int index() const { return m_session->index(); }
    int count() const { return m_session->count(); }
    const QList<PracticeItem>& items() const { return m_session->items(); }
    QString sentence() const { return m_session->current().sentence; }
    QString transcript() const { return m_attempt->transcript(); }
    QString errorMessage() const { return m_error; }
    const std::optional<AttemptResult>& result() const { return m_attempt->result(); }
    const QList<double>& scores() const { return m_session->scores(); }
    double average() const { return m_session->average(); }
    QVariantList recap() const { return m_session->recap(); }
    int toReview() const { return m_session->toReview(); }
    bool onDevice() const { return m_session->onDevice(); }
    bool dictation() const { return m_coach->dictation(); }
    const QSet<QString>& starred() const { return m_coach->starred(); }
    // The learner's last take, kept for "play my recording".
    std::optional<QString> recordingPath() const;
    QString liveCaption() const;

    // What the result card shows: score, fluency, wpm, combined, band, texts.
    QVariantMap resultView() const;
    // The first three substitutions of the current attempt, as phrase pairs.
    QVariantList differences() const { return m_attempt->differences(sentence()); }
    QVariantList wordMarks() const { return m_attempt->wordMarks(sentence()); }
    QVariantMap learn() const;
    bool hasLearnNotes() const;
    bool hasRecording() const { return recordingPath().has_value(); }
    Q_INVOKABLE bool isStarred(const QString& word) const { return m_coach->isStarred(word); }
    QStringList starredWords() const { return m_coach->starredWords(); }
    bool preset() const { return m_preset.has_value(); }
    // The sentence's words when the attempt's pronunciation found weak ones:
    // text, index, weak, score, band, name (for a screen reader). Empty
    // otherwise, so that nothing about pronunciation shows.
    QVariantList spokenWords() const { return m_attempt->spokenWords(sentence()); }
    WordSounds* sounds() const { return m_sounds; }
    // Opens the panel of the word at `index` when it is a weak one.
    Q_INVOKABLE bool openSounds(int index);
    QVariantMap prosodyView() const;
    CoachMelody* melody() const { return m_melody; }
    QVariantMap drillVerdict() const;
    // The verdict on how the shown result was said, if any.
    std::optional<Prosody> prosody() const;
    bool canDispute() const;
    bool disputed() const { return canDispute() && m_dispute->disputed(); }
    bool disputing() const { return m_dispute->disputing(); }
    Q_INVOKABLE void toggleDispute() { _toggleDispute(); }
    QCoro::Task<> _toggleDispute();

    static double combinedScore(double score, double fluency) {
        return PracticeAttempt::combinedScore(score, fluency);
    }

    Q_INVOKABLE void speak() { _speak(); }
    Q_INVOKABLE void speakSlow(const QString& text) { _speakSlow(text); }
    Q_INVOKABLE void speakWord(const QString& word) { m_coach->sayWord(word); }
    Q_INVOKABLE void shadow() { _shadow(); }
    Q_INVOKABLE void toggleDictation();
    Q_INVOKABLE void playRecording() { _playRecording(); }
    Q_INVOKABLE void nativeSpeaker() { m_coach->sayInstead(sentence()); }
    QCoro::Task<> _speak() { co_await m_coach->say(sentence()); }
    QCoro::Task<> _speakSlow(QString text) { co_await m_coach->saySlowly(std::move(text)); }
    QCoro::Task<> _shadow();
    QCoro::Task<> _playRecording() { co_await m_coach->play(recordingPath()); }

    // A whole percent from the word diff, halves away from zero.
    static int _localScore(const QString& sentence, const QString& transcript);

    Q_INVOKABLE void init() { _init(); }
    Q_INVOKABLE void loadSentences() { _loadSentences(); }
    Q_INVOKABLE void toggleListening() { _toggleListening(); }
    Q_INVOKABLE void retry() { _retry(); }
    Q_INVOKABLE void next() { _next(); }
    Q_INVOKABLE void practiceMore();
    Q_INVOKABLE void toggleStar(const QString& word, const QString& meaning) {
        _toggleStar(word, meaning);
    }
    // The typing sheet's answer: the text typed, or nothing when dismissed.
    Q_INVOKABLE void submitTyped(const QString& text);
    Q_INVOKABLE void close();

    QCoro::Task<> _init();
    QCoro::Task<> _loadSentences();
    QCoro::Task<> _toggleListening();
    QCoro::Task<> _toggleRecording();
    void _showTypeFallback();
    QCoro::Task<> _finishAttempt();
    void _retry();
    void _next();
    QCoro::Task<> _toggleStar(QString word, QString meaning) {
        co_await m_coach->toggleStar(m_userId, std::move(word), std::move(meaning));
    }
    void _discardRecording();

signals:
    void inputsChanged();
    void changed();
    void liveCaptionChanged();
    void typeFallbackRequested();
    void confetti();

private:
    void setPhase(Phase phase);
    // Back to the sentence with nothing of the last attempt kept.
    void clearAttempt();

    QString m_userId;
    QVariantMap m_topic;
    QString m_style = QStringLiteral("friendly");
    std::optional<QList<PracticeItem>> m_preset;

    Phase m_phase = Loading;
    QString m_error;
    bool m_closed = false;
    PracticeSession* m_session = new PracticeSession(this);
    PracticeAttempt* m_attempt = new PracticeAttempt(this);
    PracticeCoach* m_coach = new PracticeCoach(this);
    DisputeToggle* m_dispute;
    CoachMelody* m_melody = new CoachMelody(this);
    WordSounds* m_sounds = new WordSounds(this);
};
