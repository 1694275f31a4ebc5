#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// What the coach does in a session beside scoring: says the sentence (in
// dictation now and then in another accent, so the ear learns more than
// one), says it slowly or a single word, plays the learner's take back, and
// keeps the words the learner starred for the word bank.
class PracticeCoach : public QObject {
    Q_OBJECT

public:
    // "Hear the difference": the sentence at this rate, then the coach's again.
    static constexpr double kSlowRate = 0.3;

    explicit PracticeCoach(QObject* parent = nullptr) : QObject(parent) {}

    // Reads the learner's choices for the session (the accent mix).
    void readSettings();
    bool dictation() const { return m_dictation; }
    void toggleDictation();

    QCoro::Task<> say(QString sentence);
    QCoro::Task<> saySlowly(QString text);
    void sayWord(const QString& word);
    QCoro::Task<> play(std::optional<QString> recording);
    // The coach's sentence instead of the learner's take.
    void sayInstead(const QString& sentence);
    void stop();

    const QSet<QString>& starred() const { return m_starred; }
    bool isStarred(const QString& word) const { return m_starred.contains(word); }
    QStringList starredWords() const { return QStringList(m_starred.cbegin(), m_starred.cend()); }
    // Stars `word` for `userId`'s word bank, or takes the star back; the
    // star shows at once and goes back when the server refuses.
    QCoro::Task<> toggleStar(QString userId, QString word, QString meaning);

signals:
    void changed();

private:
    bool m_dictation = false;
    bool m_accentMix = false;
    QSet<QString> m_starred;
};
