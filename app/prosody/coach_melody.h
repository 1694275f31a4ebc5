#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

// "Hear the coach's melody": fetches the coach voice's reading of a sentence
// (the reading whose line the view draws), keeps it in a private temporary
// file and plays it. A second press, stop() or a hidden pane ends it; a
// failure shows a notice and leaves it ready for another try.
class CoachMelody : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a screen's state")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString label READ label NOTIFY stateChanged)
    // The sentence being loaded or played; empty when idle.
    Q_PROPERTY(QString text READ text NOTIFY stateChanged)
    Q_PROPERTY(QString idleLabel READ idleLabel CONSTANT)

public:
    enum State { Idle, Loading, Playing };
    Q_ENUM(State)

    static constexpr auto failedNotice = "Couldn't play the coach's melody — try again.";

    explicit CoachMelody(QObject* parent = nullptr);
    ~CoachMelody() override;

    State state() const { return m_state; }
    QString label() const;
    QString text() const { return m_text; }
    static QString idleLabel() { return QStringLiteral("Hear the coach's melody"); }

    // Plays the reading of `text`, or stops it when it is the one loading or
    // playing; another sentence's reading stops first.
    Q_INVOKABLE void toggle(const QString& text);
    Q_INVOKABLE void stop();
    QCoro::Task<> _play(QString text);

signals:
    void stateChanged();

private:
    void setState(State state);
    void removeFile();

    State m_state = Idle;
    quint64 m_serial = 0;
    QString m_file;
    QString m_text;
};
