#pragma once

#include "storage.h"

#include <QString>

#include <optional>
#include <vector>

namespace velorin::server {

// Promotion: the average of the last `window` attempts since the previous
// level change reaches `threshold`.
struct PromotionRule {
    int window = 30;
    double threshold = 90;
};

// The recognizer leans towards what the learner was asked to say in the
// last two hours, at most this many sentences.
constexpr int kTargetsKept = 100;
constexpr qint64 kTargetWindowMs = 2LL * 3600 * 1000;

// The longest a known word waits before it is due again.
constexpr int kMaxIntervalDays = 180;

// The learning rules, written once above whichever engine stores the data:
// promotion, the word bank's review schedule, what a star means, and when
// the promotion count starts afresh.
class LearningRules {
public:
    explicit LearningRules(Storage& storage) : m_storage(storage) {}

    // Stores the attempt, teaches the word bank what it showed and promotes
    // the learner when the rule is met, all in one transaction.
    AttemptOutcome recordAttempt(const AttemptRecord& attempt, const std::vector<WordUpdate>& words,
                                 qint64 now, const PromotionRule& rule = {});
    // A level chosen by hand starts the promotion count afresh.
    void updateProfile(const QString& userId, const QString& name, const QString& level,
                       int dailyGoal);
    // Unstarring a word that only the star brought into the bank removes it;
    // one that practice brought in stays, without the star.
    void starWord(const QString& userId, const QString& word, const std::optional<QString>& meaning,
                  bool starred, qint64 now);

    // Disputes the score of the user's attempt (or, `disputed` false, takes
    // the dispute back). False when the user has no attempt with that id.
    // A promotion the attempt helped to earn stays.
    bool disputeAttempt(const QString& userId, qint64 attemptId, bool disputed, qint64 now);

    // Stores a level check taken at the learner's level now; the outcome
    // names the score of the last one before it that still counts.
    LevelCheckOutcome recordLevelCheck(const UserRecord& user, double score, qint64 now);
    // A check the recognizer got wrong leaves the history and the comparison
    // with the next one; `disputed` false takes that back. False when the
    // user has no check with that id.
    bool disputeLevelCheck(const QString& userId, qint64 checkId, bool disputed, qint64 now);

    // What the learner was just asked to say, remembered for the recognizer
    // to lean towards; the newest kTargetsKept are kept.
    void noteTargets(const QString& userId, const QStringList& sentences, qint64 now);
    // Those noted within kTargetWindowMs of `now`, newest first.
    QStringList recentTargets(const QString& userId, qint64 now);

    // The level after `level`, or empty at the top.
    static QString nextLevel(const QString& level);
    // A due word said correctly: the interval doubles, at least to two days,
    // at most kMaxIntervalDays.
    static int grownInterval(int intervalDays);

private:
    Storage& m_storage;
};

} // namespace velorin::server
