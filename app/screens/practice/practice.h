#pragma once

#include "coach_melody.h"
#include "records.h"
#include "speaking_turn.h"
#include "word_sounds.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QVariantList>
#include <chrono>
#include <optional>

#ifndef Q_MOC_RUN
#include "view_answer.h"
#endif

class Navigator;

// One sentence of a practice session.
struct PracticeItem {
    QString sentence;
    qint64 topicId = 0;
    QString style;
    QString grammar;
    QList<WordMeaning> vocab;
    QList<WordMeaning> boosters;
    // The melody a drill asks for ("rise" or "fall"); empty for other items.
    QString contour{};

    static PracticeItem fromVariant(const QVariantMap& m);
    QVariantMap toVariant() const;
    // The form a page's `presetItems` takes.
    static QVariantList toVariantList(const QList<PracticeItem>& items);
    bool operator==(const PracticeItem&) const = default;
};

// What a ready-made practice session (a drill, a review) is opened with: the
// learner, the stack it goes on, a topic with only an id and a title, the
// friendly style, and the items.
QVariantMap presetPracticePage(const QString& userId, Navigator* navigator, qint64 topicId,
                               const QString& title, const QList<PracticeItem>& items);

// State of a practice session: loading the sentences, capturing and scoring
// each attempt, moving through the set. The view binds to it and calls its
// actions; the typing sheet is asked for by a signal and answered back.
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
    static constexpr auto typedDrillNote = "A typed answer has no melody — say it aloud to "
                                           "have it judged.";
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
    int index() const { return m_index; }
    int count() const { return int(m_items.size()); }
    const QList<PracticeItem>& items() const { return m_items; }
    QString sentence() const;
    QString transcript() const { return m_transcript; }
    QString errorMessage() const { return m_error; }
    const std::optional<AttemptResult>& result() const { return m_result; }
    const QList<double>& scores() const { return m_scores; }
    double average() const;
    QVariantList recap() const;
    int toReview() const;
    bool onDevice() const { return m_onDevice; }
    bool dictation() const { return m_dictation; }
    const QSet<QString>& starred() const { return m_starred; }
    // The learner's last take, kept for "play my recording".
    std::optional<QString> recordingPath() const;
    QString liveCaption() const;

    // What the result card shows: score, fluency, wpm, combined, band, texts.
    QVariantMap resultView() const;
    // The first three substitutions of the current attempt, as phrase pairs.
    QVariantList differences() const;
    QVariantList wordMarks() const;
    QVariantMap learn() const;
    bool hasLearnNotes() const;
    bool hasRecording() const { return recordingPath().has_value(); }
    Q_INVOKABLE bool isStarred(const QString& word) const { return m_starred.contains(word); }
    QStringList starredWords() const { return QStringList(m_starred.cbegin(), m_starred.cend()); }
    bool preset() const { return m_preset.has_value(); }
    // The sentence's words when the attempt's pronunciation found weak ones:
    // text, index, weak, score, band, name (for a screen reader). Empty
    // otherwise, so that nothing about pronunciation shows.
    QVariantList spokenWords() const;
    WordSounds* sounds() const { return m_sounds; }
    // Opens the panel of the word at `index` when it is a weak one.
    Q_INVOKABLE bool openSounds(int index);
    QVariantMap prosodyView() const;
    CoachMelody* melody() const { return m_melody; }
    QVariantMap drillVerdict() const;
    // The verdict on how the shown result was said, if any.
    std::optional<Prosody> prosody() const;
    bool canDispute() const;
    bool disputed() const;
    bool disputing() const { return m_disputing; }
    Q_INVOKABLE void toggleDispute() { _toggleDispute(); }
    QCoro::Task<> _toggleDispute();
    static constexpr auto disputedNotice = "Score disputed — it won't count in your progress.";
    static constexpr auto undisputedNotice = "Dispute taken back — the score counts again.";
    static constexpr auto disputeFailedNotice = "Could not reach the server — try again.";

    static double combinedScore(double score, double fluency) {
        return fluency > 0 ? (score + fluency) / 2 : score;
    }

    Q_INVOKABLE void speak() { _speak(); }
    Q_INVOKABLE void speakSlow(const QString& text) { _speakSlow(text); }
    Q_INVOKABLE void speakWord(const QString& word);
    Q_INVOKABLE void shadow() { _shadow(); }
    Q_INVOKABLE void toggleDictation();
    Q_INVOKABLE void playRecording() { _playRecording(); }
    Q_INVOKABLE void nativeSpeaker();
    QCoro::Task<> _speak();
    // "Hear the difference": the sentence at this rate, then the coach's again.
    static constexpr double kSlowRate = 0.3;
    QCoro::Task<> _speakSlow(QString text);
    QCoro::Task<> _shadow();
    QCoro::Task<> _playRecording();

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
    // `spoken`: the transcript came from the take (not typed), so what was
    // heard of its melody goes with the attempt.
    QCoro::Task<> _finishAttempt(bool spoken = false);
    void _retry();
    void _next();
    QCoro::Task<> _toggleStar(QString word, QString meaning);
    void _discardRecording();

signals:
    void inputsChanged();
    void changed();
    void liveCaptionChanged();
    void typeFallbackRequested();
    void confetti();

private:
    void setPhase(Phase phase);
    void soundsArrived();
    void notice(const QString& text, int ms);
    QCoro::Task<QList<SentenceInfo>> generateOnDevice();

    QString m_userId;
    QVariantMap m_topic;
    QString m_style = QStringLiteral("friendly");
    std::optional<QList<PracticeItem>> m_preset;

    Phase m_phase = Loading;
    QList<PracticeItem> m_items;
    int m_index = 0;
    QString m_transcript;
    std::optional<AttemptResult> m_result;
    QString m_error;
    QList<double> m_scores;
    // The sentence each score is for, in the same order.
    QStringList m_scoredSentences;
    // Scores of this set whose attempts the learner disputed, by position.
    QSet<int> m_disputedScores;
    std::optional<qint64> m_disputedAttempt;
    bool m_disputing = false;
    QSet<QString> m_starred;
    bool m_onDevice = false;
    bool m_dictation = false;
    bool m_accentMix = false;
    SpeakingTurn* m_turn = new SpeakingTurn(QStringLiteral("velorin"), this);
    // The result shown was spoken (not typed, not scored on the device).
    bool m_spokenResult = false;
    CoachMelody* m_melody = new CoachMelody(this);
    std::optional<qint64> m_durationMs;
    std::optional<qint64> m_pauses;
    bool m_closed = false;
    WordSounds* m_sounds = new WordSounds(this);
};
