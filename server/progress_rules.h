#pragma once

#include "storage.h"

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace velorin::server {

class Content;
struct BankSentence;
struct TopicInfo;

// A score at or above this is good: the sentence counts as mastered.
constexpr double kMasteredScore = 85;
// A first attempt below this was a poor one, for the comebacks.
constexpr double kPoorScore = 60;
// The progress calendar ends today and reaches back twelve weeks.
constexpr int kCalendarDays = 84;

struct ProgressSummary {
    int streakDays = 0;
    bool practicedToday = false;
    qint64 todayCount = 0;
    AttemptTotals totals;
    std::vector<DayStat> calendar;   // every day, oldest first, ending today
    std::vector<TopicStat> perTopic; // ordinary topics only
    std::vector<AttemptRecord> recent;
    // Questions that asked for a rising voice, and how many got one: the
    // last 7 days including today, and the 7 before.
    ContourCount risingThisWeek;
    ContourCount risingLastWeek;
};

// What the stored attempts say about a learner, for the insights, the
// report and the model.
struct Analysis {
    int total = 0;
    QStringList missedWords; // most missed first
    const TopicInfo* weakestTopic = nullptr;
    double weakestAvg = 0;
    double avgWpm = 0;
    double recentAvg = 0;   // last 10 attempts
    double previousAvg = 0; // the 10 before
    int previousCount = 0;
};

// An average as the learner is shown it: a whole number.
int whole(double v);

struct Week {
    int count = 0;
    int days = 0; // distinct practice days
    double avgScore = 0;
};

// The read side of the learning rules: what counts as a practice day and a
// streak, which sentences are mastered or worth reviewing, which topics
// count, and what an analysis of the attempts finds. Handlers shape the
// JSON; the decisions are made here.
class ProgressRules {
public:
    ProgressRules(Storage& storage, const Content& content)
        : m_storage(storage), m_content(content) {}

    // A streak is alive until a whole day passes without practice: it counts
    // back from today, or from yesterday while today is still open.
    ProgressSummary summary(const QString& userId, const QDate& today);
    // Sentences whose latest attempt was not yet good, latest first.
    std::vector<ReviewRow> review(const QString& userId, int limit);
    // Sentences first said poorly and since said well.
    std::vector<ComebackRow> comebacks(const QString& userId);
    // Sentences the learner has said well recently.
    QSet<QString> masteredTargets(const QString& userId);
    Analysis analyse(const QString& userId);
    // The seven days up to `now`, and the seven before.
    std::pair<Week, Week> weeks(const QString& userId, qint64 now);
    // Built-in sentences of the topic and level to practise now: the least
    // recently handed first, so none returns before all the others have had
    // their turn; among equals those written for the style lead, then those
    // not said well recently. Handing them out is remembered.
    std::vector<const BankSentence*> handOut(const QString& userId, qint64 topicId,
                                             const QString& level, const QString& style, int count);
    // The words a word-bank drill takes when the learner names none: those
    // due now, then starred ones.
    QStringList wordsToDrill(const QString& userId, qint64 now);

private:
    Storage& m_storage;
    const Content& m_content;
};

} // namespace velorin::server
