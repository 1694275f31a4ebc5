#pragma once

#include "practice_session.h"
#include "records.h"
#include "speaking_turn.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <optional>

// One attempt at a sentence and its result: the learner's take, or a typed
// answer, scored by the server (or on this device), and what the result card
// shows of it: the verdict, the words marked, the weak ones, how it was said.
// The take's sounds may follow its result; changed() tells when they did.
class PracticeAttempt : public QObject {
    Q_OBJECT

public:
    explicit PracticeAttempt(QObject* parent = nullptr);

    SpeakingTurn* turn() const { return m_turn; }
    // Starts a take of `sentence`; what the last attempt left goes.
    QCoro::Task<bool> startTake(QString sentence);
    // The learner stopped: what became of the take. Heard: the transcript
    // is taken, and its melody awaited up to `melodyWait` (it is stored with
    // the attempt).
    QCoro::Task<SpeakingTurn::Outcome> finishTake(std::chrono::milliseconds melodyWait);
    // A typed answer instead of a take.
    void type(const QString& text);

    // Scores the transcript against `item`: on this device when `onDevice`,
    // else on the server, which stores the attempt. Throws when the server
    // could not check it.
    QCoro::Task<> score(PracticeItem item, QString userId, bool onDevice);
    // Nothing of the attempt is kept: its take, its recording, its result.
    void clear();

    QString transcript() const { return m_transcript; }
    const std::optional<AttemptResult>& result() const { return m_result; }
    // The result shown was spoken (not typed, not scored on the device).
    bool spoken() const { return m_spoken; }
    // The learner's last take, kept for "play my recording".
    std::optional<QString> recordingPath() const;
    // The verdict on how the shown result was said, if any.
    std::optional<Prosody> prosody() const;

    // What the result card shows: score, fluency, wpm, combined, verdict,
    // feedback, tips, and whether `last` sentence of the set.
    QVariantMap resultView(bool last) const;
    QVariantList wordMarks(const QString& sentence) const;
    // The first three substitutions, as phrase pairs.
    QVariantList differences(const QString& sentence) const;
    // The sentence's words when the pronunciation found weak ones: text,
    // index, weak, score, band, name (for a screen reader). Empty otherwise,
    // so that nothing about pronunciation shows.
    QVariantList spokenWords(const QString& sentence) const;
    // The weak word at `index`, if it is one.
    std::optional<WordScore> weakWord(int index) const;
    QVariantMap prosodyView(const QString& sentence) const;
    // A melody drill's verdict on the result: {shown, known, ok, text}.
    QVariantMap drillVerdict(const QString& contour) const;

    static constexpr auto typedDrillNote = "A typed answer has no melody — say it aloud to "
                                           "have it judged.";
    static double combinedScore(double score, double fluency) {
        return fluency > 0 ? (score + fluency) / 2 : score;
    }

signals:
    void changed();

private:
    void soundsArrived();

    SpeakingTurn* m_turn;
    QString m_transcript;
    std::optional<qint64> m_durationMs;
    std::optional<qint64> m_pauses;
    std::optional<AttemptResult> m_result;
    bool m_spoken = false;
};
