#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velorin::server {

struct UserRecord {
    QString id;
    QString email;
    QString name;
    QString level;
    int dailyGoal = 10;
    QString passwordHash;
    QString recoveryHash; // empty when no recovery code is active
    qint64 createdAt = 0;
    // Attempts up to this id do not count towards the next promotion.
    qint64 levelSinceAttempt = 0;
};

struct AttemptRecord {
    qint64 id = 0;
    QString userId;
    qint64 topicId = 0;
    QString target;
    QString spoken;
    QString style;
    std::optional<qint64> durationMs;
    int pauseCount = 0;
    double score = 0;
    double fluency = 0;
    double wpm = 0;
    QString feedback;
    qint64 createdAt = 0;
    QString day; // local calendar day of the attempt, yyyy-MM-dd
    // When the learner disputed the score; a disputed attempt is kept but
    // counts in no average, review or promotion.
    std::optional<qint64> disputedAt;
    // The final contour the target asked for ("rise", "fall") and the one
    // heard ("rise", "fall", "level"); empty when the take had no verdict.
    QString contourExpected;
    QString contourHeard;
};

// Of the undisputed attempts whose target asked for a contour, how many
// there were and how many were heard with it.
struct ContourCount {
    qint64 asked = 0;
    qint64 matched = 0;
};

struct AttemptTotals {
    qint64 count = 0;    // undisputed attempts
    qint64 disputed = 0; // attempts whose score the learner disputed
    double avgScore = 0;
    double avgFluency = 0; // over attempts whose fluency was measured
};

struct TopicStat {
    qint64 topicId = 0;
    double avgScore = 0;
    qint64 count = 0;
};

struct DayStat {
    QString day;
    qint64 count = 0; // undisputed attempts
    double avgScore = 0;
    double avgWpm = 0;
    qint64 disputed = 0;
};

struct ReviewRow {
    QString sentence;
    qint64 topicId = 0;
    QString style;
    double lastScore = 0;
};

struct ComebackRow {
    QString sentence;
    QString firstSpoken;
    double firstScore = 0;
    double bestScore = 0;
};

struct LevelCheckRecord {
    double score = 0;
    QString level;
    qint64 createdAt = 0;
    qint64 id = 0;
    std::optional<qint64> disputedAt;
};

// A level check just stored: its id, and the score of the check before it.
struct LevelCheckOutcome {
    qint64 id = 0;
    std::optional<double> previous;
};

struct WordRecord {
    QString word;
    QString meaning;
    QString kind;
    bool starred = false;
    int intervalDays = 0;
    qint64 dueAt = 0;
};

// What an attempt teaches the word bank: a word said wrongly is due again at
// once, a known word said correctly waits longer next time.
struct WordUpdate {
    QString word;
    QString meaning;
    QString kind;
    bool success = false;
    bool addIfMissing = false;
};

// A word-bank row as stored, with what the rules need to decide about it.
struct WordState {
    QString word;
    QString meaning;
    QString kind;
    bool starred = false;
    bool fromPractice = false; // practice put it in the bank, not only the star
    int intervalDays = 0;
    qint64 dueAt = 0;
};

// One key of a throttle (failed guesses, or a token bucket).
struct ThrottleState {
    int count = 0;
    qint64 last = 0;
    qint64 nextAllowed = 0;
    double tokens = 0;
};

// A word-bank row with when it last changed.
struct StoredWord {
    WordState word;
    qint64 updatedAt = 0;
};

// Everything kept about one learner, oldest first, as export writes it and
// import reads it back. Stored hashes are never part of it.
struct AccountData {
    UserRecord user;
    std::vector<AttemptRecord> attempts;
    std::vector<StoredWord> words;
    std::vector<LevelCheckRecord> levelChecks;
};

struct AttemptOutcome {
    qint64 attemptId = 0;
    std::optional<QString> newLevel;
};

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the rules layer reads and changes inside one write transaction; the
// engine stores and fetches, the decisions are the caller's.
class Transaction {
public:
    virtual ~Transaction() = default;

    // Reads the user and holds back other writers of that user until the
    // transaction ends.
    virtual std::optional<UserRecord> lockUser(const QString& id) = 0;
    virtual void setProfile(const QString& id, const QString& name, const QString& level,
                            int dailyGoal, qint64 levelSinceAttempt) = 0;
    // 0 when the user has no attempts.
    virtual qint64 lastAttemptId(const QString& userId) = 0;
    // Stores the attempt, adds it to the running sums and returns its id.
    virtual qint64 insertAttempt(const AttemptRecord& attempt) = 0;
    // Any user's attempt by id, or none.
    virtual std::optional<AttemptRecord> attempt(qint64 id) = 0;
    // Marks the attempt disputed at `at` (none: undisputed) and brings the
    // running sums of its day and topic in line.
    virtual void setDisputed(const AttemptRecord& attempt, std::optional<qint64> at) = 0;
    // How many of the latest `limit` attempts after `afterId` there are, and
    // their mean score.
    virtual std::pair<qint64, double> latestScores(const QString& userId, qint64 afterId,
                                                   int limit) = 0;

    virtual std::optional<WordState> word(const QString& userId, const QString& word) = 0;
    virtual void putWord(const QString& userId, const WordState& word, qint64 now) = 0;
    virtual void deleteWord(const QString& userId, const QString& word) = 0;

    // Throttle rows live until `expiresAt`; an expired row may be gone.
    virtual std::optional<ThrottleState> throttle(const QString& key) = 0;
    virtual void putThrottle(const QString& key, const ThrottleState& state, qint64 expiresAt) = 0;
    virtual void deleteThrottle(const QString& key) = 0;
    virtual void pruneThrottles(qint64 now) = 0;
};

// Everything the server keeps. SQLite is the default implementation,
// PostgreSQL the other; the learning rules sit above, in LearningRules. Every write returns only
// after it is durable. Implementations are safe to call from many threads at once.
class Storage {
public:
    virtual ~Storage() = default;

    // Accounts and sessions.
    virtual bool insertUser(const UserRecord& user) = 0; // false when the email is taken
    virtual std::optional<UserRecord> userById(const QString& id) = 0;
    virtual std::optional<UserRecord> userByEmail(const QString& email) = 0;
    virtual void setPasswordHash(const QString& id, const QString& hash) = 0;
    virtual void setRecoveryHash(const QString& id, const QString& hash) = 0;
    // Replaces the recovery hash only while it is still `expected`, in one
    // statement, so a code can be spent once however many requests race.
    virtual bool swapRecoveryHash(const QString& id, const QString& expected,
                                  const QString& hash) = 0;
    virtual void insertSession(const QByteArray& tokenHash, const QString& userId, qint64 createdAt,
                               qint64 expiresAt) = 0;
    virtual std::optional<QString> sessionUser(const QByteArray& tokenHash, qint64 now) = 0;
    // Ends every session of the user except the one given (empty: all).
    virtual void deleteSessions(const QString& userId, const QByteArray& keepTokenHash) = 0;

    // Attempts and the statistics built from them.
    virtual std::vector<AttemptRecord> recentAttempts(const QString& userId, int limit) = 0;
    virtual std::vector<AttemptRecord> attemptsSince(const QString& userId, qint64 sinceMs,
                                                     int limit) = 0;
    virtual AttemptTotals totals(const QString& userId) = 0;
    virtual std::vector<TopicStat> perTopic(const QString& userId) = 0;
    virtual std::vector<DayStat> dailyStats(const QString& userId, const QString& fromDay,
                                            const QString& toDay) = 0;
    // Attempts from `fromDay` to `toDay` (inclusive) that asked for the
    // contour `expected`, undisputed.
    virtual ContourCount contourCount(const QString& userId, const QString& expected,
                                      const QString& fromDay, const QString& toDay) = 0;
    // Distinct practice days, latest first, at most `limit`.
    virtual QStringList practiceDays(const QString& userId, int limit) = 0;
    virtual std::vector<ReviewRow> reviewItems(const QString& userId, double below, int limit) = 0;
    virtual std::vector<ComebackRow> comebacks(const QString& userId, double firstBelow,
                                               double bestAtLeast, int limit) = 0;

    // Level checks: stores the new result and returns the score before it
    // (disputed checks left out, like in the history).
    virtual LevelCheckOutcome insertLevelCheck(const QString& userId,
                                               const LevelCheckRecord& check) = 0;
    virtual std::vector<LevelCheckRecord> levelChecks(const QString& userId) = 0;
    // Disputes (or, with none, restores) the user's check; false when the
    // user has no check with that id.
    virtual bool setLevelCheckDisputed(const QString& userId, qint64 id,
                                       std::optional<qint64> at) = 0;

    // The whole account, disputed rows included.
    virtual AccountData account(const QString& userId) = 0;
    // Stores an account read from an export, in one transaction; false when
    // its id or email is taken.
    virtual bool importAccount(const AccountData& data) = 0;
    // Removes every row about the user: each table with a user_id, the
    // account, and throttles whose key names the user's id or email.
    virtual void deleteAccount(const UserRecord& user) = 0;

    // Word bank.
    virtual std::vector<WordRecord> words(const QString& userId) = 0;

    // Built-in practice sentences handed to the learner. `choose` sees, for
    // each sentence of the topic and level handed before, a number that
    // grows with recency (absent: never handed) and returns the sentences to
    // hand now, which become the most recent. Reading and recording are one
    // transaction, so two requests of one learner never both take the same
    // least recent sentences.
    using HandOutChooser = std::function<QStringList(const QHash<QString, qint64>& lastHanded)>;
    virtual QStringList handOut(const QString& userId, qint64 topicId, const QString& level,
                                const HandOutChooser& choose) = 0;

    // Sentences recently put before the learner to say (practice, review,
    // drills, the level check): the recognizer leans towards them. Noting a
    // sentence again makes it the most recent; only the newest `keep` of a
    // learner are kept.
    virtual void noteTargets(const QString& userId, const QStringList& sentences, qint64 now,
                             int keep) = 0;
    // The learner's targets noted since `sinceMs`, newest first, at most `limit`.
    virtual QStringList recentTargets(const QString& userId, qint64 sinceMs, int limit) = 0;

    // Runs `job` in one transaction that is durable when this returns. Jobs
    // about the same `key` (a learner, a throttle's key) may share one
    // transaction, and one sync, with others about it. The job may run more
    // than once (when another transaction got in the way), so it keeps its
    // results only from its last run.
    virtual void write(const QString& key, const std::function<void(Transaction&)>& job) = 0;

    // Health: empty while the database can be read and written, otherwise
    // what is wrong, in words an operator can act on.
    virtual QString problem() = 0;
};

} // namespace velorin::server
