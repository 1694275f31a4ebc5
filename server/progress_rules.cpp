#include "progress_rules.h"

#include "content.h"
#include "input_rules.h"
#include "scoring.h"
#include "word_diff.h"

#include <QHash>

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace velorin::server {

int whole(double v) {
    return int(std::lround(v));
}

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

} // namespace

ProgressSummary ProgressRules::summary(const QString& userId, const QDate& today) {
    ProgressSummary out;
    const QString todayText = today.toString(Qt::ISODate);
    const QStringList days = m_storage.practiceDays(userId, 4000);
    out.practicedToday = !days.isEmpty() && days.first() == todayText;
    QDate expect = out.practicedToday ? today : today.addDays(-1);
    for (const QString& d : days) {
        if (d == todayText && !out.practicedToday)
            continue;
        if (QDate::fromString(d, Qt::ISODate) != expect)
            break;
        ++out.streakDays;
        expect = expect.addDays(-1);
    }

    const QDate from = today.addDays(-(kCalendarDays - 1));
    QHash<QString, DayStat> byDay;
    for (const DayStat& s : m_storage.dailyStats(userId, from.toString(Qt::ISODate), todayText))
        byDay.insert(s.day, s);
    for (int i = 0; i < kCalendarDays; ++i) {
        const QString d = from.addDays(i).toString(Qt::ISODate);
        out.calendar.push_back(byDay.value(d, DayStat{d, 0, 0, 0, 0}));
    }
    // A disputed attempt was practice all the same: it counts towards the
    // day's goal (and, like every practice day, the streak).
    out.todayCount = byDay.value(todayText).count + byDay.value(todayText).disputed;

    // Ready-made sessions (reviews, drills) are not topics.
    for (const TopicStat& t : m_storage.perTopic(userId)) {
        if (t.topicId < kSmartReviewTopic)
            out.perTopic.push_back(t);
    }
    out.recent = m_storage.recentAttempts(userId, 20);
    out.totals = m_storage.totals(userId);
    const QString rise = QStringLiteral("rise");
    out.risingThisWeek =
        m_storage.contourCount(userId, rise, today.addDays(-6).toString(Qt::ISODate), todayText);
    out.risingLastWeek =
        m_storage.contourCount(userId, rise, today.addDays(-13).toString(Qt::ISODate),
                               today.addDays(-7).toString(Qt::ISODate));
    return out;
}

std::vector<ReviewRow> ProgressRules::review(const QString& userId, int limit) {
    return m_storage.reviewItems(userId, kMasteredScore, limit);
}

std::vector<ComebackRow> ProgressRules::comebacks(const QString& userId) {
    return m_storage.comebacks(userId, kPoorScore, kMasteredScore, 50);
}

QSet<QString> ProgressRules::masteredTargets(const QString& userId) {
    QSet<QString> out;
    for (const AttemptRecord& a : m_storage.recentAttempts(userId, 300)) {
        if (a.score >= kMasteredScore)
            out.insert(a.target);
    }
    return out;
}

Analysis ProgressRules::analyse(const QString& userId) {
    Analysis a;
    const std::vector<AttemptRecord> attempts = m_storage.recentAttempts(userId, 200);
    a.total = int(attempts.size());
    QHash<QString, int> missed;
    double wpmSum = 0;
    int wpmCount = 0;
    for (size_t i = 0; i < attempts.size(); ++i) {
        const AttemptRecord& at = attempts[i];
        for (const WordDiff& d : diffWords(at.target, at.spoken)) {
            if (d.target && !isCommonWord(*d.target))
                ++missed[*d.target];
        }
        if (at.wpm > 0) {
            wpmSum += at.wpm;
            ++wpmCount;
        }
        if (i < 10)
            a.recentAvg += at.score;
        else if (i < 20) {
            a.previousAvg += at.score;
            ++a.previousCount;
        }
    }
    a.recentAvg /= std::max<size_t>(1, std::min<size_t>(10, attempts.size()));
    if (a.previousCount > 0)
        a.previousAvg /= a.previousCount;
    a.avgWpm = wpmCount ? wpmSum / wpmCount : 0;

    std::vector<std::pair<int, QString>> ranked;
    for (auto it = missed.begin(); it != missed.end(); ++it) {
        if (it.value() >= 2)
            ranked.emplace_back(it.value(), it.key());
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    for (size_t i = 0; i < ranked.size() && i < 5; ++i)
        a.missedWords << ranked[i].second;

    for (const TopicStat& t : m_storage.perTopic(userId)) {
        const TopicInfo* info = m_content.topic(int(t.topicId));
        if (!info || t.count < 3 || t.avgScore >= kMasteredScore)
            continue;
        if (!a.weakestTopic || t.avgScore < a.weakestAvg) {
            a.weakestTopic = info;
            a.weakestAvg = t.avgScore;
        }
    }
    return a;
}

std::pair<Week, Week> ProgressRules::weeks(const QString& userId, qint64 now) {
    Week thisWeek, lastWeek;
    QSet<QString> days;
    for (const AttemptRecord& a : m_storage.attemptsSince(userId, now - 14 * kDayMs, 5000)) {
        const bool recent = a.createdAt >= now - 7 * kDayMs;
        Week& w = recent ? thisWeek : lastWeek;
        ++w.count;
        w.avgScore += a.score;
        if (recent)
            days.insert(a.day);
    }
    for (Week* w : {&thisWeek, &lastWeek}) {
        if (w->count > 0)
            w->avgScore /= w->count;
    }
    thisWeek.days = int(days.size());
    return {thisWeek, lastWeek};
}

std::vector<const BankSentence*> ProgressRules::handOut(const QString& userId, qint64 topicId,
                                                        const QString& level, const QString& style,
                                                        int count) {
    const QSet<QString> mastered = masteredTargets(userId);
    std::vector<const BankSentence*> bank = m_content.pick(int(topicId), level, style);
    QHash<QString, const BankSentence*> byText;
    for (const BankSentence* s : bank)
        byText.insert(s->sentence, s);
    const QStringList handed =
        m_storage.handOut(userId, topicId, level, [&](const QHash<QString, qint64>& lastHanded) {
            for (size_t i = bank.size(); i > 1; --i)
                std::swap(bank[i - 1], bank[randombytes_uniform(uint32_t(i))]);
            auto rank = [&](const BankSentence* s) {
                return std::make_tuple(lastHanded.value(s->sentence, 0), s->style != style,
                                       mastered.contains(s->sentence));
            };
            std::stable_sort(bank.begin(), bank.end(),
                             [&](const auto* a, const auto* b) { return rank(a) < rank(b); });
            QStringList chosen;
            for (const BankSentence* s : bank) {
                if (chosen.size() >= count)
                    break;
                chosen << s->sentence;
            }
            return chosen;
        });
    std::vector<const BankSentence*> out;
    for (const QString& text : handed)
        out.push_back(byText.value(text));
    return out;
}

QStringList ProgressRules::wordsToDrill(const QString& userId, qint64 now) {
    constexpr int kWords = 6;
    QStringList words;
    const std::vector<WordRecord> bank = m_storage.words(userId);
    for (const WordRecord& w : bank) {
        if (w.dueAt <= now && words.size() < kWords)
            words << w.word;
    }
    for (const WordRecord& w : bank) {
        if (w.starred && words.size() < kWords && !words.contains(w.word))
            words << w.word;
    }
    return words;
}

} // namespace velorin::server
