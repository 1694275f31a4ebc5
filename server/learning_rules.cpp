#include "learning_rules.h"

#include <algorithm>

namespace velorin::server {

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

void teach(Transaction& tx, const QString& userId, const WordUpdate& u, qint64 now) {
    std::optional<WordState> w = tx.word(userId, u.word);
    if (!u.success) {
        // Said wrongly: due again at once, whatever the schedule was.
        WordState next = w.value_or(WordState{u.word, u.meaning, u.kind, false, true, 0, 0});
        next.fromPractice = true;
        next.intervalDays = 0;
        next.dueAt = now;
        tx.putWord(userId, next, now);
        return;
    }
    if (!w) {
        if (!u.addIfMissing)
            return;
        tx.putWord(userId, WordState{u.word, u.meaning, u.kind, false, true, 1, now + kDayMs}, now);
        return;
    }
    // Only a review that was due lengthens the interval; repeating a word the
    // same day teaches the schedule nothing.
    if (w->dueAt > now)
        return;
    w->intervalDays = LearningRules::grownInterval(w->intervalDays);
    w->dueAt = now + qint64(w->intervalDays) * kDayMs;
    w->fromPractice = true;
    tx.putWord(userId, *w, now);
}

} // namespace

QString LearningRules::nextLevel(const QString& level) {
    if (level == QLatin1String("beginner"))
        return QStringLiteral("intermediate");
    if (level == QLatin1String("intermediate"))
        return QStringLiteral("advanced");
    return QString();
}

int LearningRules::grownInterval(int intervalDays) {
    return std::min(std::max(intervalDays, 1) * 2, kMaxIntervalDays);
}

AttemptOutcome LearningRules::recordAttempt(const AttemptRecord& attempt,
                                            const std::vector<WordUpdate>& words, qint64 now,
                                            const PromotionRule& rule) {
    AttemptOutcome out;
    m_storage.write(attempt.userId, [&](Transaction& tx) {
        out = {};
        const std::optional<UserRecord> user = tx.lockUser(attempt.userId);
        if (!user)
            throw StorageError("attempt for an unknown user");
        out.attemptId = tx.insertAttempt(attempt);
        for (const WordUpdate& w : words)
            teach(tx, attempt.userId, w, now);
        const QString next = nextLevel(user->level);
        if (next.isEmpty())
            return;
        const auto [count, average] =
            tx.latestScores(attempt.userId, user->levelSinceAttempt, rule.window);
        if (count >= rule.window && average >= rule.threshold) {
            tx.setProfile(user->id, user->name, next, user->dailyGoal, out.attemptId);
            out.newLevel = next;
        }
    });
    return out;
}

void LearningRules::noteTargets(const QString& userId, const QStringList& sentences, qint64 now) {
    m_storage.noteTargets(userId, sentences, now, kTargetsKept);
}

QStringList LearningRules::recentTargets(const QString& userId, qint64 now) {
    return m_storage.recentTargets(userId, now - kTargetWindowMs, kTargetsKept);
}

LevelCheckOutcome LearningRules::recordLevelCheck(const UserRecord& user, double score,
                                                  qint64 now) {
    return m_storage.insertLevelCheck(user.id, LevelCheckRecord{score, user.level, now, 0, {}});
}

bool LearningRules::disputeLevelCheck(const QString& userId, qint64 checkId, bool disputed,
                                      qint64 now) {
    return m_storage.setLevelCheckDisputed(userId, checkId,
                                           disputed ? std::optional(now) : std::nullopt);
}

bool LearningRules::disputeAttempt(const QString& userId, qint64 attemptId, bool disputed,
                                   qint64 now) {
    bool found = false;
    m_storage.write(userId, [&](Transaction& tx) {
        found = false;
        if (!tx.lockUser(userId))
            return;
        const std::optional<AttemptRecord> a = tx.attempt(attemptId);
        if (!a || a->userId != userId)
            return;
        found = true;
        if (a->disputedAt.has_value() != disputed)
            tx.setDisputed(*a, disputed ? std::optional(now) : std::nullopt);
    });
    return found;
}

void LearningRules::updateProfile(const QString& userId, const QString& name, const QString& level,
                                  int dailyGoal) {
    m_storage.write(userId, [&](Transaction& tx) {
        const std::optional<UserRecord> user = tx.lockUser(userId);
        if (!user)
            return;
        const qint64 since =
            user->level == level ? user->levelSinceAttempt : tx.lastAttemptId(userId);
        tx.setProfile(userId, name, level, dailyGoal, since);
    });
}

void LearningRules::starWord(const QString& userId, const QString& word,
                             const std::optional<QString>& meaning, bool starred, qint64 now) {
    m_storage.write(userId, [&](Transaction& tx) {
        if (!tx.lockUser(userId))
            return;
        std::optional<WordState> w = tx.word(userId, word);
        if (starred) {
            WordState next = w.value_or(
                WordState{word, QString(), QStringLiteral("vocab"), false, false, 0, now});
            next.starred = true;
            if (meaning && !meaning->isEmpty())
                next.meaning = *meaning;
            tx.putWord(userId, next, now);
        } else if (w && !w->fromPractice) {
            tx.deleteWord(userId, word);
        } else if (w) {
            w->starred = false;
            tx.putWord(userId, *w, now);
        }
    });
}

} // namespace velorin::server
