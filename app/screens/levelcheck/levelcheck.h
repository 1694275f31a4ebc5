#pragma once

#include "coach_melody.h"
#include "dispute_toggle.h"
#include "records.h"
#include "speaking_turn.h"

#include "navigator.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>

// State of the level check: a fixed benchmark for the learner's level, said
// sentence by sentence without hints, scored locally and compared with the
// previous check by the server.

class LevelCheckScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LevelCheckState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(Navigator* navigator READ navigator WRITE setNavigator NOTIFY inputsChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString level READ level NOTIFY changed)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString sentence READ sentence NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // No sentences for the level: trying again will not help, Home will.
    Q_PROPERTY(bool benchmarkEmpty READ benchmarkEmpty NOTIFY changed)
    Q_PROPERTY(QString introHeading READ introHeading NOTIFY changed)
    Q_PROPERTY(QString introText READ introText NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(double average READ _average NOTIFY changed)
    Q_PROPERTY(QString resultLine READ resultLine NOTIFY changed)
    Q_PROPERTY(Trend trend READ trend NOTIFY changed)
    // Each sentence of a finished check: its score, its words marked, and the
    // change from the last check on this device.
    Q_PROPERTY(QVariantList results READ results NOTIFY changed)
    // "That's not what I said": a stored check can be disputed; it then
    // leaves the history and the next comparison until taken back.
    Q_PROPERTY(bool canDispute READ canDispute NOTIFY changed)
    Q_PROPERTY(bool disputed READ disputed NOTIFY changed)
    Q_PROPERTY(bool disputing READ disputing NOTIFY changed)
    // "Hear the coach's melody" on a sentence's "How you said it".
    Q_PROPERTY(CoachMelody* melody READ melody CONSTANT)

public:
    enum Phase { Loading, Intro, Ready, Recording, Scoring, Done, Error };
    Q_ENUM(Phase)
    // How the benchmark compares with the previous check.
    enum Trend { Baseline, Better, Worse };
    Q_ENUM(Trend)

    static constexpr auto loadError = "Could not load the level check.";
    static constexpr auto transcribeError = "Transcription failed — try again.";
    static constexpr auto disputedNotice =
        "Check disputed — it leaves your history and the next comparison.";
    static constexpr auto undisputedNotice = "Dispute taken back — the check counts again.";
    static constexpr auto disputeFailedNotice = DisputeToggle::failedNotice;
    static constexpr auto emptyError =
        "There are no level-check sentences for your level yet. Meanwhile, practice a topic from "
        "Home.";

    explicit LevelCheckScreen(QObject* parent = nullptr);
    ~LevelCheckScreen() override;

    Navigator* navigator() const { return m_navigator; }
    void setNavigator(Navigator* navigator);

    Phase phase() const { return m_phase; }
    QString level() const { return m_level; }
    int index() const { return m_index; }
    int count() const { return int(m_sentences.size()); }
    QString sentence() const { return m_sentences.value(m_index); }
    QString errorText() const { return m_error.value_or(QString()); }
    bool benchmarkEmpty() const { return m_error == QLatin1String(emptyError); }
    QString introHeading() const;
    QString introText() const;
    QString progressText() const;
    QString caption() const;
    const QList<double>& scores() const { return m_scores; }
    std::optional<double> previousScore() const { return m_previous; }
    // A take kept after its transcription failed, for "Retry".
    std::optional<QString> recordingPath() const {
        const QString p = m_turn->recordingPath();
        return p.isEmpty() ? std::nullopt : std::optional<QString>(p);
    }
    QString resultLine() const { return resultLine(_average(), m_previous); }
    Trend trend() const { return trend(_average(), m_previous); }

    // The line under the result ring for a benchmark and the previous one.
    static QString resultLine(double benchmark, std::optional<double> previous);
    static Trend trend(double benchmark, std::optional<double> previous);
    // "▲ 12 points", "▼ 3 points", "Same as last time"; empty without a last score.
    static QString sentenceChange(double score, std::optional<double> last);
    // Each sentence also carries "prosody": how it was said, as the
    // "How you said it" view draws it (empty when nothing was heard of it).
    QVariantList results() const;
    // How each sentence said so far was said, when the server could tell;
    // a verdict that comes late joins its sentence whenever it comes.
    QList<std::optional<Prosody>> prosodies() const;
    CoachMelody* melody() const { return m_melody; }
    bool canDispute() const { return m_phase == Done && m_dispute->canDispute(); }
    bool disputed() const { return m_dispute->disputed(); }
    bool disputing() const { return m_dispute->disputing(); }
    Q_INVOKABLE void toggleDispute() { _toggleDispute(); }
    QCoro::Task<> _toggleDispute();

    Q_INVOKABLE void init();
    Q_INVOKABLE void load() { _load(); }
    Q_INVOKABLE void start();
    Q_INVOKABLE void toggleMic() { _toggleMic(); }
    // "Done": the page closes with true.
    Q_INVOKABLE void done();
    // Leaving the page: speech stops, the microphone goes off.
    Q_INVOKABLE void close();

    QCoro::Task<> _load();
    QCoro::Task<> _toggleMic();
    QCoro::Task<> _scoreAndAdvance(std::shared_ptr<TakeFindings> take);
    double _average() const;

signals:
    void inputsChanged();
    void changed();

private:
    void setPhase(Phase phase);

    QString m_userId;
    QPointer<Navigator> m_navigator;
    Phase m_phase = Loading;
    QString m_level = QStringLiteral("beginner");
    QStringList m_sentences;
    int m_index = 0;
    QList<double> m_scores;
    // What was heard of each sentence said so far.
    QList<std::shared_ptr<TakeFindings>> m_takes;
    // Each sentence's score in the last finished check, kept on this device.
    QHash<QString, double> m_lastScores;
    std::optional<double> m_previous;
    // The finished check as the server stored it.
    DisputeToggle* m_dispute;
    std::optional<QString> m_error;
    // A recording whose transcription failed is kept until the next one or the close.
    SpeakingTurn* m_turn = new SpeakingTurn(QStringLiteral("velorin-check"), this);
    CoachMelody* m_melody = new CoachMelody(this);
    bool m_closed = false;
};
