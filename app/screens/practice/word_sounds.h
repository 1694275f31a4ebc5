#pragma once

#include "records.h"
#include "speaking_turn.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <optional>

// The panel of one weak word on the result card: its sounds in a learner's
// spelling with the weak ones marked, what was heard instead, hearing the
// word slowly, and saying just that word again.
class WordSounds : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(WordSoundsState)
    QML_UNCREATABLE("Owned by a practice session")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString word READ word NOTIFY changed)
    Q_PROPERTY(int score READ score NOTIFY changed)
    Q_PROPERTY(QVariantList sounds READ sounds NOTIFY changed)
    Q_PROPERTY(QStringList heardLines READ heardLines NOTIFY changed)
    Q_PROPERTY(Retake retake READ retake NOTIFY changed)
    Q_PROPERTY(QString retakeHeard READ retakeHeard NOTIFY changed)
    Q_PROPERTY(QString retakeVerdict READ retakeVerdict NOTIFY changed)
    Q_PROPERTY(int retakeScore READ retakeScore NOTIFY changed)
    Q_PROPERTY(QVariantList retakeSounds READ retakeSounds NOTIFY changed)

public:
    enum Retake { Idle, Listening, Checking, Heard, Failed };
    Q_ENUM(Retake)

    static constexpr double kSlowRate = 0.3;

    explicit WordSounds(QObject* parent = nullptr);
    ~WordSounds() override;

    // Shows a weak word with its sounds.
    void show(const WordScore& word);

    bool shown() const { return m_shown; }
    QString word() const { return m_word.word; }
    int score() const { return m_word.score; }
    // One entry per sound: letters, example, weak, name (for a screen reader).
    QVariantList sounds() const { return soundsView(m_word.sounds); }
    // "You said something like …" for each weak sound.
    QStringList heardLines() const;
    Retake retake() const { return m_retake; }
    QString retakeHeard() const { return m_retakeHeard; }
    QString retakeVerdict() const { return m_retakeVerdict; }
    // -1 when the new take was not assessed.
    int retakeScore() const { return m_retakeWord ? m_retakeWord->score : -1; }
    QVariantList retakeSounds() const {
        return m_retakeWord ? soundsView(m_retakeWord->sounds) : QVariantList();
    }

    Q_INVOKABLE void hearSlowly() { _hearSlowly(); }
    Q_INVOKABLE void toggleRecording() { _toggleRecording(); }
    // Also stops a take in progress and deletes its recording.
    Q_INVOKABLE void close();

    QCoro::Task<> _hearSlowly();
    QCoro::Task<> _toggleRecording();

    static QVariantList soundsView(const QList<SoundScore>& sounds);

signals:
    void changed();

private:
    // Judges the retake once its sounds are in.
    void judge();
    void setRetake(Retake r, const QString& verdict = {});

    bool m_shown = false;
    WordScore m_word;
    Retake m_retake = Idle;
    SpeakingTurn* m_turn = new SpeakingTurn(QStringLiteral("velorin-word"), this);
    QString m_retakeHeard;
    QString m_retakeVerdict;
    std::optional<WordScore> m_retakeWord;
};
