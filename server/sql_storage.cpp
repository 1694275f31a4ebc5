#include "sql_storage.h"

#include <algorithm>

namespace velorin::server {

bool SqlRows::isNull(int row, int col) const {
    return std::holds_alternative<std::monostate>(m_cells[size_t(row)][size_t(col)]);
}

QString SqlRows::text(int row, int col) const {
    const SqlValue& v = m_cells[size_t(row)][size_t(col)];
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    if (const auto* b = std::get_if<QByteArray>(&v))
        return QString::fromUtf8(*b);
    if (const auto* i = std::get_if<qint64>(&v))
        return QString::number(*i);
    if (const auto* d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 17);
    return QString();
}

qint64 SqlRows::int64(int row, int col) const {
    const SqlValue& v = m_cells[size_t(row)][size_t(col)];
    if (const auto* i = std::get_if<qint64>(&v))
        return *i;
    if (const auto* d = std::get_if<double>(&v))
        return qint64(*d);
    if (const auto* s = std::get_if<QString>(&v))
        return s->toLongLong();
    return 0;
}

double SqlRows::real(int row, int col) const {
    const SqlValue& v = m_cells[size_t(row)][size_t(col)];
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* i = std::get_if<qint64>(&v))
        return double(*i);
    if (const auto* s = std::get_if<QString>(&v))
        return s->toDouble();
    return 0;
}

namespace {

const std::string kUserColumns = "SELECT id, email, name, level, daily_goal, password_hash, "
                                 "recovery_hash, level_since_attempt, created_at FROM users ";

UserRecord readUser(const SqlRows& r, int row) {
    UserRecord u;
    u.id = r.text(row, 0);
    u.email = r.text(row, 1);
    u.name = r.text(row, 2);
    u.level = r.text(row, 3);
    u.dailyGoal = int(r.int64(row, 4));
    u.passwordHash = r.text(row, 5);
    u.recoveryHash = r.text(row, 6);
    u.levelSinceAttempt = r.int64(row, 7);
    u.createdAt = r.int64(row, 8);
    return u;
}

std::optional<UserRecord> firstUser(const SqlRows& r) {
    if (r.rows() == 0)
        return std::nullopt;
    return readUser(r, 0);
}

// An empty text is stored as NULL: nothing known.
std::optional<QString> optionalText(const QString& v) {
    return v.isEmpty() ? std::nullopt : std::optional(v);
}

const std::string kAttemptColumns =
    "SELECT id, user_id, topic_id, target, spoken, style, duration_ms, pause_count, score, "
    "fluency, wpm, feedback, created_at, day, disputed_at, contour_expected, contour_heard "
    "FROM attempts ";

std::vector<AttemptRecord> readAttempts(const SqlRows& r) {
    std::vector<AttemptRecord> out;
    for (int i = 0; i < r.rows(); ++i) {
        AttemptRecord a;
        a.id = r.int64(i, 0);
        a.userId = r.text(i, 1);
        a.topicId = r.int64(i, 2);
        a.target = r.text(i, 3);
        a.spoken = r.text(i, 4);
        a.style = r.text(i, 5);
        if (!r.isNull(i, 6))
            a.durationMs = r.int64(i, 6);
        a.pauseCount = int(r.int64(i, 7));
        a.score = r.real(i, 8);
        a.fluency = r.real(i, 9);
        a.wpm = r.real(i, 10);
        a.feedback = r.text(i, 11);
        a.createdAt = r.int64(i, 12);
        a.day = r.text(i, 13);
        if (!r.isNull(i, 14))
            a.disputedAt = r.int64(i, 14);
        a.contourExpected = r.text(i, 15);
        a.contourHeard = r.text(i, 16);
        out.push_back(std::move(a));
    }
    return out;
}

// Rebuilds the running sums of one day and one topic of a learner from the
// attempts themselves, so a dispute and its undo leave no rounding behind.
void recountSums(SqlSession& s, const QString& userId, const QString& day, qint64 topicId) {
    s.run("UPDATE day_stats SET (count, score_sum, fluency_sum, fluency_count, wpm_sum, "
          "wpm_count, disputed) = (SELECT "
          "COALESCE(SUM(CASE WHEN disputed_at IS NULL THEN 1 ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN disputed_at IS NULL THEN score ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN disputed_at IS NULL AND fluency > 0 THEN fluency ELSE 0 END), "
          "0), "
          "COALESCE(SUM(CASE WHEN disputed_at IS NULL AND fluency > 0 THEN 1 ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN disputed_at IS NULL AND wpm > 0 THEN wpm ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN disputed_at IS NULL AND wpm > 0 THEN 1 ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN disputed_at IS NULL THEN 0 ELSE 1 END), 0) "
          "FROM attempts WHERE user_id = $1 AND day = $2) WHERE user_id = $1 AND day = $2",
          SqlParams() << userId << day);
    s.run("UPDATE topic_stats SET (count, score_sum) = (SELECT COUNT(*), COALESCE(SUM(score), 0) "
          "FROM attempts WHERE user_id = $1 AND topic_id = $2 AND disputed_at IS NULL) "
          "WHERE user_id = $1 AND topic_id = $2",
          SqlParams() << userId << topicId);
}

QStringList column(const SqlRows& r) {
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

// The rules' view of one write transaction.
class SqlTransaction : public Transaction {
public:
    SqlTransaction(SqlSession& s, const SqlDialect& d) : m_s(s), m_d(d) {}

    std::optional<UserRecord> lockUser(const QString& id) override {
        return firstUser(
            m_s.run(kUserColumns + "WHERE id = $1" + m_d.forUpdate, SqlParams() << id));
    }
    void setProfile(const QString& id, const QString& name, const QString& level, int dailyGoal,
                    qint64 levelSinceAttempt) override {
        m_s.run("UPDATE users SET name = $1, level = $2, daily_goal = $3, "
                "level_since_attempt = $4 WHERE id = $5",
                SqlParams() << name << level << dailyGoal << levelSinceAttempt << id);
    }
    qint64 lastAttemptId(const QString& userId) override {
        return m_s
            .run("SELECT COALESCE(MAX(id), 0) FROM attempts WHERE user_id = $1", SqlParams()
                                                                                     << userId)
            .int64(0, 0);
    }
    qint64 insertAttempt(const AttemptRecord& a) override {
        const SqlRows r =
            m_s.run("INSERT INTO attempts (user_id, topic_id, target, spoken, style, duration_ms, "
                    "pause_count, score, fluency, wpm, feedback, created_at, day, "
                    "contour_expected, contour_heard) "
                    "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15) RETURNING id",
                    SqlParams() << a.userId << a.topicId << a.target << a.spoken << a.style
                                << a.durationMs << a.pauseCount << a.score << a.fluency << a.wpm
                                << a.feedback << a.createdAt << a.day
                                << optionalText(a.contourExpected) << optionalText(a.contourHeard));
        m_s.run("INSERT INTO day_stats (user_id, day, count, score_sum, fluency_sum, "
                "fluency_count, wpm_sum, wpm_count) VALUES ($1, $2, 1, $3, $4, $5, $6, $7) "
                "ON CONFLICT (user_id, day) DO UPDATE SET count = day_stats.count + 1, "
                "score_sum = day_stats.score_sum + $3, fluency_sum = day_stats.fluency_sum + $4, "
                "fluency_count = day_stats.fluency_count + $5, "
                "wpm_sum = day_stats.wpm_sum + $6, wpm_count = day_stats.wpm_count + $7",
                SqlParams() << a.userId << a.day << a.score << (a.fluency > 0 ? a.fluency : 0.0)
                            << (a.fluency > 0) << (a.wpm > 0 ? a.wpm : 0.0) << (a.wpm > 0));
        m_s.run("INSERT INTO topic_stats (user_id, topic_id, count, score_sum) "
                "VALUES ($1, $2, 1, $3) "
                "ON CONFLICT (user_id, topic_id) DO UPDATE SET count = topic_stats.count + 1, "
                "score_sum = topic_stats.score_sum + $3",
                SqlParams() << a.userId << a.topicId << a.score);
        return r.int64(0, 0);
    }
    std::optional<AttemptRecord> attempt(qint64 id) override {
        std::vector<AttemptRecord> found =
            readAttempts(m_s.run(kAttemptColumns + "WHERE id = $1", SqlParams() << id));
        if (found.empty())
            return std::nullopt;
        return found.front();
    }
    void setDisputed(const AttemptRecord& a, std::optional<qint64> at) override {
        m_s.run("UPDATE attempts SET disputed_at = $1 WHERE id = $2", SqlParams() << at << a.id);
        recountSums(m_s, a.userId, a.day, a.topicId);
    }
    std::pair<qint64, double> latestScores(const QString& userId, qint64 afterId,
                                           int limit) override {
        const SqlRows r = m_s.run("SELECT COUNT(*), COALESCE(AVG(score), 0) FROM (SELECT score "
                                  "FROM attempts WHERE user_id = $1 AND id > $2 "
                                  "AND disputed_at IS NULL "
                                  "ORDER BY id DESC LIMIT $3) latest",
                                  SqlParams() << userId << afterId << limit);
        return {r.int64(0, 0), r.real(0, 1)};
    }
    std::optional<WordState> word(const QString& userId, const QString& word) override {
        const SqlRows r =
            m_s.run("SELECT word, meaning, kind, starred, from_practice, interval_days, due_at "
                    "FROM words WHERE user_id = $1 AND word = $2",
                    SqlParams() << userId << word);
        if (r.rows() == 0)
            return std::nullopt;
        return WordState{r.text(0, 0),       r.text(0, 1),       r.text(0, 2), r.int64(0, 3) != 0,
                         r.int64(0, 4) != 0, int(r.int64(0, 5)), r.int64(0, 6)};
    }
    void putWord(const QString& userId, const WordState& w, qint64 now) override {
        m_s.run("INSERT INTO words (user_id, word, meaning, kind, starred, from_practice, "
                "interval_days, due_at, updated_at) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) "
                "ON CONFLICT (user_id, word) DO UPDATE SET meaning = $3, kind = $4, "
                "starred = $5, from_practice = $6, interval_days = $7, due_at = $8, "
                "updated_at = $9",
                SqlParams() << userId << w.word << w.meaning << w.kind << w.starred
                            << w.fromPractice << w.intervalDays << w.dueAt << now);
    }
    void deleteWord(const QString& userId, const QString& word) override {
        m_s.run("DELETE FROM words WHERE user_id = $1 AND word = $2", SqlParams()
                                                                          << userId << word);
    }
    std::optional<ThrottleState> throttle(const QString& key) override {
        // A missing key gets a placeholder row (expiring at 0) first, so
        // there is a row to lock and two first guesses cannot both count
        // from nothing.
        m_s.run("INSERT INTO throttles VALUES ($1, 0, 0, 0, 0, 0) ON CONFLICT (key) DO NOTHING",
                SqlParams() << key);
        const SqlRows r = m_s.run(std::string("SELECT count, last, next_allowed, tokens, "
                                              "expires_at FROM throttles WHERE key = $1") +
                                      m_d.forUpdate,
                                  SqlParams() << key);
        if (r.rows() == 0 || r.int64(0, 4) == 0)
            return std::nullopt;
        return ThrottleState{int(r.int64(0, 0)), r.int64(0, 1), r.int64(0, 2), r.real(0, 3)};
    }
    void putThrottle(const QString& key, const ThrottleState& t, qint64 expiresAt) override {
        m_s.run("INSERT INTO throttles VALUES ($1, $2, $3, $4, $5, $6) "
                "ON CONFLICT (key) DO UPDATE SET count = $2, last = $3, next_allowed = $4, "
                "tokens = $5, expires_at = $6",
                SqlParams() << key << t.count << t.last << t.nextAllowed << t.tokens << expiresAt);
    }
    void deleteThrottle(const QString& key) override {
        m_s.run("DELETE FROM throttles WHERE key = $1", SqlParams() << key);
    }
    void pruneThrottles(qint64 now) override {
        m_s.run("DELETE FROM throttles WHERE expires_at < $1", SqlParams() << now);
    }

private:
    SqlSession& m_s;
    const SqlDialect& m_d;
};

} // namespace

SqlRows SqlStorage::run(const std::string& sql, const SqlParams& params) {
    SqlRows rows;
    single([&](SqlSession& s) { rows = s.run(sql, params); });
    return rows;
}

SqlRows SqlStorage::change(const std::string& sql, const SqlParams& params) {
    SqlRows rows;
    transact(Tx::Plain, [&](SqlSession& s) { rows = s.run(sql, params); });
    return rows;
}

void SqlStorage::write(const QString& key, const std::function<void(Transaction&)>& job) {
    transactAbout(key, [&](SqlSession& s) {
        SqlTransaction tx(s, m_dialect);
        job(tx);
    });
}

bool SqlStorage::insertUser(const UserRecord& u) {
    try {
        change(
            "INSERT INTO users (id, email, name, level, daily_goal, password_hash, "
            "recovery_hash, level_since_attempt, created_at) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9)",
            SqlParams() << u.id << u.email << u.name << u.level << u.dailyGoal << u.passwordHash
                        << u.recoveryHash << u.levelSinceAttempt << u.createdAt);
    } catch (const UniqueViolation&) {
        return false;
    }
    return true;
}

std::optional<UserRecord> SqlStorage::userById(const QString& id) {
    return firstUser(run(kUserColumns + "WHERE id = $1", SqlParams() << id));
}

std::optional<UserRecord> SqlStorage::userByEmail(const QString& email) {
    return firstUser(run(kUserColumns + "WHERE " + m_dialect.emailIs, SqlParams() << email));
}

void SqlStorage::setPasswordHash(const QString& id, const QString& hash) {
    change("UPDATE users SET password_hash = $1 WHERE id = $2", SqlParams() << hash << id);
}

void SqlStorage::setRecoveryHash(const QString& id, const QString& hash) {
    change("UPDATE users SET recovery_hash = $1 WHERE id = $2", SqlParams() << hash << id);
}

bool SqlStorage::swapRecoveryHash(const QString& id, const QString& expected, const QString& hash) {
    // One statement: of several racing with the same code, one changes it.
    return change("UPDATE users SET recovery_hash = $1 WHERE id = $2 AND recovery_hash = $3",
                  SqlParams() << hash << id << expected)
               .affected() == 1;
}

void SqlStorage::insertSession(const QByteArray& tokenHash, const QString& userId, qint64 createdAt,
                               qint64 expiresAt) {
    transact(Tx::Plain, [&](SqlSession& s) {
        // Expired sessions are dropped here so the table does not grow forever.
        s.run("DELETE FROM sessions WHERE expires_at <= $1", SqlParams() << createdAt);
        s.run("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) "
              "VALUES ($1,$2,$3,$4)",
              SqlParams() << tokenHash << userId << createdAt << expiresAt);
    });
}

std::optional<QString> SqlStorage::sessionUser(const QByteArray& tokenHash, qint64 now) {
    const SqlRows r = run("SELECT user_id FROM sessions WHERE token_hash = $1 AND expires_at > $2",
                          SqlParams() << tokenHash << now);
    if (r.rows() == 0)
        return std::nullopt;
    return r.text(0, 0);
}

void SqlStorage::deleteSessions(const QString& userId, const QByteArray& keepTokenHash) {
    change("DELETE FROM sessions WHERE user_id = $1 AND token_hash != $2",
           SqlParams() << userId << keepTokenHash);
}

std::vector<AttemptRecord> SqlStorage::recentAttempts(const QString& userId, int limit) {
    return readAttempts(run(
        kAttemptColumns + "WHERE user_id = $1 AND disputed_at IS NULL ORDER BY id DESC LIMIT $2",
        SqlParams() << userId << limit));
}

std::vector<AttemptRecord> SqlStorage::attemptsSince(const QString& userId, qint64 sinceMs,
                                                     int limit) {
    return readAttempts(run(kAttemptColumns +
                                "WHERE user_id = $1 AND created_at >= $2 AND disputed_at IS NULL "
                                "ORDER BY id DESC LIMIT $3",
                            SqlParams() << userId << sinceMs << limit));
}

AttemptTotals SqlStorage::totals(const QString& userId) {
    const SqlRows r = run("SELECT COALESCE(SUM(count), 0), COALESCE(SUM(score_sum), 0), "
                          "COALESCE(SUM(fluency_sum), 0), COALESCE(SUM(fluency_count), 0), "
                          "COALESCE(SUM(disputed), 0) FROM day_stats WHERE user_id = $1",
                          SqlParams() << userId);
    const qint64 n = r.int64(0, 0);
    const qint64 fluencyN = r.int64(0, 3);
    return AttemptTotals{n, r.int64(0, 4), n ? r.real(0, 1) / double(n) : 0.0,
                         fluencyN ? r.real(0, 2) / double(fluencyN) : 0.0};
}

std::vector<TopicStat> SqlStorage::perTopic(const QString& userId) {
    const SqlRows r = run("SELECT topic_id, score_sum / count, count FROM topic_stats "
                          "WHERE user_id = $1 AND count > 0 ORDER BY topic_id",
                          SqlParams() << userId);
    std::vector<TopicStat> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(TopicStat{r.int64(i, 0), r.real(i, 1), r.int64(i, 2)});
    return out;
}

ContourCount SqlStorage::contourCount(const QString& userId, const QString& expected,
                                      const QString& fromDay, const QString& toDay) {
    const SqlRows r =
        run(std::string("SELECT COUNT(*), COALESCE(SUM(CASE WHEN contour_heard = $2 THEN 1 "
                        "ELSE 0 END), 0) FROM attempts WHERE user_id = $1 AND "
                        "contour_expected = $2 AND disputed_at IS NULL AND day >= $3 AND "
                        "day <= $4"),
            SqlParams() << userId << expected << fromDay << toDay);
    return {r.int64(0, 0), r.int64(0, 1)};
}

std::vector<DayStat> SqlStorage::dailyStats(const QString& userId, const QString& fromDay,
                                            const QString& toDay) {
    const SqlRows r =
        run(std::string("SELECT day, count, CASE WHEN count > 0 THEN "
                        "score_sum / count ELSE 0 END, "
                        "CASE WHEN wpm_count > 0 THEN wpm_sum / wpm_count ELSE 0 "
                        "END, disputed FROM day_stats WHERE user_id = $1 AND day >= $2 AND "
                        "day <= $3 ORDER BY day") +
                m_dialect.bytewise,
            SqlParams() << userId << fromDay << toDay);
    std::vector<DayStat> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(
            DayStat{r.text(i, 0), r.int64(i, 1), r.real(i, 2), r.real(i, 3), r.int64(i, 4)});
    return out;
}

QStringList SqlStorage::practiceDays(const QString& userId, int limit) {
    return column(run(std::string("SELECT day FROM day_stats WHERE user_id = $1 ORDER BY day") +
                          m_dialect.bytewise + " DESC LIMIT $2",
                      SqlParams() << userId << limit));
}

std::vector<ReviewRow> SqlStorage::reviewItems(const QString& userId, double below, int limit) {
    const SqlRows r = run("SELECT a.target, a.topic_id, a.style, a.score FROM attempts a "
                          "JOIN (SELECT MAX(id) AS last_id FROM attempts WHERE user_id = $1 "
                          "AND disputed_at IS NULL GROUP BY target) l "
                          "ON a.id = l.last_id WHERE a.score < $2 ORDER BY a.id DESC LIMIT $3",
                          SqlParams() << userId << below << limit);
    std::vector<ReviewRow> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(ReviewRow{r.text(i, 0), r.int64(i, 1), r.text(i, 2), r.real(i, 3)});
    return out;
}

std::vector<ComebackRow> SqlStorage::comebacks(const QString& userId, double firstBelow,
                                               double bestAtLeast, int limit) {
    const SqlRows r =
        run("SELECT f.target, f.spoken, f.score, g.best FROM "
            "(SELECT target, MIN(id) AS first_id, MAX(score) AS best, MAX(id) AS last_id "
            " FROM attempts WHERE user_id = $1 AND disputed_at IS NULL GROUP BY target) g "
            "JOIN attempts f ON f.id = g.first_id "
            "WHERE f.score < $2 AND g.best >= $3 ORDER BY g.last_id DESC LIMIT $4",
            SqlParams() << userId << firstBelow << bestAtLeast << limit);
    std::vector<ComebackRow> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(ComebackRow{r.text(i, 0), r.text(i, 1), r.real(i, 2), r.real(i, 3)});
    return out;
}

LevelCheckOutcome SqlStorage::insertLevelCheck(const QString& userId,
                                               const LevelCheckRecord& check) {
    LevelCheckOutcome out;
    transact(Tx::Serial, [&](SqlSession& s) {
        const SqlRows p = s.run("SELECT score FROM level_checks WHERE user_id = $1 "
                                "AND disputed_at IS NULL ORDER BY id DESC LIMIT 1",
                                SqlParams() << userId);
        out.previous = p.rows() > 0 ? std::optional(p.real(0, 0)) : std::nullopt;
        out.id = s.run("INSERT INTO level_checks (user_id, score, level, created_at) "
                       "VALUES ($1,$2,$3,$4) RETURNING id",
                       SqlParams() << userId << check.score << check.level << check.createdAt)
                     .int64(0, 0);
    });
    return out;
}

bool SqlStorage::setLevelCheckDisputed(const QString& userId, qint64 id, std::optional<qint64> at) {
    return change("UPDATE level_checks SET disputed_at = $1 WHERE id = $2 AND user_id = $3",
                  SqlParams() << at << id << userId)
               .affected() == 1;
}

std::vector<LevelCheckRecord> SqlStorage::levelChecks(const QString& userId) {
    const SqlRows r = run("SELECT score, level, created_at, id FROM level_checks "
                          "WHERE user_id = $1 AND disputed_at IS NULL ORDER BY id",
                          SqlParams() << userId);
    std::vector<LevelCheckRecord> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(
            LevelCheckRecord{r.real(i, 0), r.text(i, 1), r.int64(i, 2), r.int64(i, 3), {}});
    return out;
}

std::vector<WordRecord> SqlStorage::words(const QString& userId) {
    const SqlRows r = run(std::string("SELECT word, meaning, kind, starred, interval_days, due_at "
                                      "FROM words WHERE user_id = $1 ORDER BY updated_at DESC, "
                                      "word") +
                              m_dialect.bytewise,
                          SqlParams() << userId);
    std::vector<WordRecord> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(WordRecord{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.int64(i, 3) != 0,
                                 int(r.int64(i, 4)), r.int64(i, 5)});
    return out;
}

QStringList SqlStorage::handOut(const QString& userId, qint64 topicId, const QString& level,
                                const HandOutChooser& choose) {
    QStringList chosen;
    transact(Tx::Serial, [&](SqlSession& s) {
        const SqlRows r = s.run("SELECT sentence, seq FROM handed_sentences "
                                "WHERE user_id = $1 AND topic_id = $2 AND level = $3",
                                SqlParams() << userId << topicId << level);
        QHash<QString, qint64> last;
        qint64 newest = 0;
        for (int i = 0; i < r.rows(); ++i) {
            last.insert(r.text(i, 0), r.int64(i, 1));
            newest = std::max(newest, r.int64(i, 1));
        }
        chosen = choose(last);
        for (const QString& sentence : chosen)
            s.run("INSERT INTO handed_sentences (user_id, topic_id, level, sentence, seq) "
                  "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (user_id, topic_id, level, sentence) "
                  "DO UPDATE SET seq = $5",
                  SqlParams() << userId << topicId << level << sentence << newest + 1);
    });
    return chosen;
}

void SqlStorage::noteTargets(const QString& userId, const QStringList& sentences, qint64 now,
                             int keep) {
    if (sentences.isEmpty())
        return;
    transact(Tx::Serial, [&](SqlSession& s) {
        qint64 seq = s.run("SELECT COALESCE(MAX(seq), 0) FROM recent_targets WHERE user_id = $1",
                           SqlParams() << userId)
                         .int64(0, 0);
        for (const QString& sentence : sentences)
            s.run("INSERT INTO recent_targets (user_id, sentence, noted_at, seq) "
                  "VALUES ($1, $2, $3, $4) ON CONFLICT (user_id, sentence) "
                  "DO UPDATE SET noted_at = $3, seq = $4",
                  SqlParams() << userId << sentence << now << ++seq);
        s.run("DELETE FROM recent_targets WHERE user_id = $1 AND seq <= $2",
              SqlParams() << userId << seq - keep);
    });
}

QStringList SqlStorage::recentTargets(const QString& userId, qint64 sinceMs, int limit) {
    return column(run("SELECT sentence FROM recent_targets WHERE user_id = $1 "
                      "AND noted_at >= $2 ORDER BY seq DESC LIMIT $3",
                      SqlParams() << userId << sinceMs << limit));
}

AccountData SqlStorage::account(const QString& userId) {
    AccountData out;
    // One transaction, so the file is one moment of the account.
    transact(Tx::Serial, [&](SqlSession& s) {
        if (const auto user =
                firstUser(s.run(kUserColumns + "WHERE id = $1", SqlParams() << userId)))
            out.user = *user;
        out.attempts = readAttempts(
            s.run(kAttemptColumns + "WHERE user_id = $1 ORDER BY id", SqlParams() << userId));
        const SqlRows w = s.run(std::string("SELECT word, meaning, kind, starred, from_practice, "
                                            "interval_days, due_at, updated_at FROM words "
                                            "WHERE user_id = $1 ORDER BY word") +
                                    m_dialect.bytewise,
                                SqlParams() << userId);
        for (int i = 0; i < w.rows(); ++i)
            out.words.push_back(
                StoredWord{WordState{w.text(i, 0), w.text(i, 1), w.text(i, 2), w.int64(i, 3) != 0,
                                     w.int64(i, 4) != 0, int(w.int64(i, 5)), w.int64(i, 6)},
                           w.int64(i, 7)});
        const SqlRows c = s.run("SELECT score, level, created_at, id, disputed_at FROM "
                                "level_checks WHERE user_id = $1 ORDER BY id",
                                SqlParams() << userId);
        for (int i = 0; i < c.rows(); ++i) {
            LevelCheckRecord check{c.real(i, 0), c.text(i, 1), c.int64(i, 2), c.int64(i, 3), {}};
            if (!c.isNull(i, 4))
                check.disputedAt = c.int64(i, 4);
            out.levelChecks.push_back(check);
        }
    });
    return out;
}

bool SqlStorage::importAccount(const AccountData& d) {
    try {
        transact(Tx::Serial, [&](SqlSession& s) {
            const UserRecord& u = d.user;
            s.run("INSERT INTO users (id, email, name, level, daily_goal, password_hash, "
                  "recovery_hash, level_since_attempt, created_at) "
                  "VALUES ($1,$2,$3,$4,$5,$6,$7,0,$8)",
                  SqlParams() << u.id << u.email << u.name << u.level << u.dailyGoal
                              << u.passwordHash << u.recoveryHash << u.createdAt);
            // Attempt ids are this database's own: the promotion mark moves
            // with the attempt it named.
            qint64 levelSince = 0;
            for (const AttemptRecord& a : d.attempts) {
                const qint64 id =
                    s.run("INSERT INTO attempts (user_id, topic_id, target, spoken, style, "
                          "duration_ms, pause_count, score, fluency, wpm, feedback, created_at, "
                          "day, disputed_at, contour_expected, contour_heard) VALUES ($1,$2,$3,"
                          "$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16) RETURNING id",
                          SqlParams()
                              << u.id << a.topicId << a.target << a.spoken << a.style
                              << a.durationMs << a.pauseCount << a.score << a.fluency << a.wpm
                              << a.feedback << a.createdAt << a.day << a.disputedAt
                              << optionalText(a.contourExpected) << optionalText(a.contourHeard))
                        .int64(0, 0);
                if (a.id != 0 && a.id <= u.levelSinceAttempt)
                    levelSince = id;
            }
            s.run("UPDATE users SET level_since_attempt = $1 WHERE id = $2",
                  SqlParams() << levelSince << u.id);
            s.run("INSERT INTO day_stats (user_id, day, count, score_sum, fluency_sum, "
                  "fluency_count, wpm_sum, wpm_count, disputed) SELECT user_id, day, 0, 0, 0, 0, "
                  "0, 0, 0 FROM attempts WHERE user_id = $1 GROUP BY user_id, day",
                  SqlParams() << u.id);
            s.run("INSERT INTO topic_stats (user_id, topic_id, count, score_sum) SELECT user_id, "
                  "topic_id, 0, 0 FROM attempts WHERE user_id = $1 GROUP BY user_id, topic_id",
                  SqlParams() << u.id);
            const SqlRows groups = s.run("SELECT DISTINCT day, topic_id FROM attempts "
                                         "WHERE user_id = $1",
                                         SqlParams() << u.id);
            for (int i = 0; i < groups.rows(); ++i)
                recountSums(s, u.id, groups.text(i, 0), groups.int64(i, 1));
            for (const StoredWord& w : d.words)
                s.run("INSERT INTO words (user_id, word, meaning, kind, starred, from_practice, "
                      "interval_days, due_at, updated_at) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9)",
                      SqlParams() << u.id << w.word.word << w.word.meaning << w.word.kind
                                  << w.word.starred << w.word.fromPractice << w.word.intervalDays
                                  << w.word.dueAt << w.updatedAt);
            for (const LevelCheckRecord& c : d.levelChecks)
                s.run("INSERT INTO level_checks (user_id, score, level, created_at, disputed_at) "
                      "VALUES ($1,$2,$3,$4,$5)",
                      SqlParams() << u.id << c.score << c.level << c.createdAt << c.disputedAt);
        });
    } catch (const UniqueViolation&) {
        return false;
    }
    return true;
}

void SqlStorage::deleteAccount(const UserRecord& user) {
    // Throttle keys name an account by its id or its lower-cased email;
    // LIKE's own wildcards in either are escaped.
    auto containing = [](const QString& text) {
        QString escaped = text;
        escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('%'), QLatin1String("\\%"))
            .replace(QLatin1Char('_'), QLatin1String("\\_"));
        return QLatin1Char('%') + escaped + QLatin1Char('%');
    };
    transact(Tx::Serial, [&](SqlSession& s) {
        for (const QString& table : column(s.run(m_dialect.userTables)))
            s.run("DELETE FROM " + table.toStdString() + " WHERE user_id = $1", SqlParams()
                                                                                    << user.id);
        s.run("DELETE FROM users WHERE id = $1", SqlParams() << user.id);
        s.run("DELETE FROM throttles WHERE lower(key) LIKE $1 ESCAPE '\\' "
              "OR key LIKE $2 ESCAPE '\\'",
              SqlParams() << containing(user.email.toLower()) << containing(user.id));
    });
}

} // namespace velorin::server
