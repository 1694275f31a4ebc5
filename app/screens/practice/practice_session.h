#pragma once

#include "records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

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
    // The notes that help to say it: {grammar, vocab, boosters}.
    QVariantMap notesView() const;
    bool hasNotes() const { return !grammar.isEmpty() || !vocab.isEmpty() || !boosters.isEmpty(); }
    bool operator==(const PracticeItem&) const = default;
};

// What a ready-made practice session (a drill, a review) is opened with: the
// learner, the stack it goes on, a topic with only an id and a title, the
// friendly style, and the items.
QVariantMap presetPracticePage(const QString& userId, Navigator* navigator, qint64 topicId,
                               const QString& title, const QList<PracticeItem>& items);

// The sentences of a practice session and the way through them: where they
// come from (a ready-made set, the server, or the on-device coach when it is
// chosen or the server is out of reach), which one is being said, and the
// scores the set collected, with those the learner disputed left out.
class PracticeSession : public QObject {
    Q_OBJECT

public:
    explicit PracticeSession(QObject* parent = nullptr) : QObject(parent) {}

    // What a session is made for.
    struct Inputs {
        QString userId;
        QVariantMap topic; // id, title, description, grammarFocus
        QString style;
        std::optional<QList<PracticeItem>> preset;
    };

    // Fills the set from the first sentence on; false when there is nothing
    // to practise (nothing was made, or the set is empty).
    QCoro::Task<bool> load(Inputs inputs);
    // Moves to the next sentence; false when the set is done.
    bool advance();

    // Sentences are made and scored on this device.
    bool onDevice() const { return m_onDevice; }
    void setOnDevice(bool onDevice) { m_onDevice = onDevice; }

    const QList<PracticeItem>& items() const { return m_items; }
    int index() const { return m_index; }
    int count() const { return int(m_items.size()); }
    // The sentence being said; empty past the end.
    PracticeItem current() const { return m_items.value(m_index); }
    bool atLast() const { return m_index + 1 >= m_items.size(); }

    // A score for `sentence`; its position in scores().
    int scored(const QString& sentence, double score);
    void setDisputed(int position, bool disputed);
    void clearScores();
    const QList<double>& scores() const { return m_scores; }
    double average() const;
    // The last try of each sentence, in the order they were first said:
    // {sentence, score, scoreText, disputed}.
    QVariantList recap() const;
    // How many of them want another go.
    int toReview() const;

private:
    QCoro::Task<QList<SentenceInfo>> generateOnDevice(const Inputs& inputs);

    QList<PracticeItem> m_items;
    int m_index = 0;
    bool m_onDevice = false;
    QList<double> m_scores;
    // The sentence each score is for, in the same order.
    QStringList m_scoredSentences;
    QSet<int> m_disputed;
};
