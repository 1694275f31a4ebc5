// Progress: the summary with streaks and the 84-day calendar, comebacks,
// weakness insights and the weekly report.
#include "content.h"
#include "language_model.h"
#include "routes.h"
#include "scoring.h"
#include "word_diff.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace velorin::server {

namespace {

constexpr int kCalendarDays = 84;
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

int whole(double v) {
    return int(std::lround(v));
}

QJsonValue progress(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    Storage& db = *app.storage;
    const QDate today = QDate::fromString(localDay(app, app.config.now()), Qt::ISODate);
    const QString todayText = today.toString(Qt::ISODate);

    // A streak is alive until a whole day passes without practice, so it
    // counts back from today, or from yesterday while today is still open.
    const QStringList days = db.practiceDays(user.id, 4000);
    const bool practicedToday = !days.isEmpty() && days.first() == todayText;
    int streak = 0;
    QDate expect = practicedToday ? today : today.addDays(-1);
    for (const QString& d : days) {
        if (d == todayText && !practicedToday)
            continue;
        if (QDate::fromString(d, Qt::ISODate) != expect)
            break;
        ++streak;
        expect = expect.addDays(-1);
    }

    const QDate from = today.addDays(-(kCalendarDays - 1));
    QHash<QString, DayStat> byDay;
    for (const DayStat& s : db.dailyStats(user.id, from.toString(Qt::ISODate), todayText))
        byDay.insert(s.day, s);
    QJsonArray daily;
    for (int i = 0; i < kCalendarDays; ++i) {
        const QString d = from.addDays(i).toString(Qt::ISODate);
        const DayStat s = byDay.value(d, DayStat{d, 0, 0, 0});
        daily.append(QJsonObject{{QStringLiteral("date"), d},
                                 {QStringLiteral("count"), s.count},
                                 {QStringLiteral("avgScore"), whole(s.avgScore)},
                                 {QStringLiteral("avgWpm"), whole(s.avgWpm)}});
    }

    QJsonArray perTopic;
    for (const TopicStat& t : db.perTopic(user.id)) {
        if (t.topicId >= 90)
            continue; // drills and reviews are not topics
        perTopic.append(QJsonObject{{QStringLiteral("topicId"), t.topicId},
                                    {QStringLiteral("avgScore"), whole(t.avgScore)}});
    }
    QJsonArray recent;
    for (const AttemptRecord& a : db.recentAttempts(user.id, 20))
        recent.append(QJsonObject{{QStringLiteral("targetSentence"), a.target},
                                  {QStringLiteral("score"), a.score},
                                  {QStringLiteral("feedback"), a.feedback}});

    const AttemptTotals totals = db.totals(user.id);
    return QJsonObject{{QStringLiteral("streakDays"), streak},
                       {QStringLiteral("practicedToday"), practicedToday},
                       {QStringLiteral("totalAttempts"), totals.count},
                       {QStringLiteral("avgScore"), whole(totals.avgScore)},
                       {QStringLiteral("avgFluency"), whole(totals.avgFluency)},
                       {QStringLiteral("todayCount"), byDay.value(todayText).count},
                       {QStringLiteral("dailyGoal"), user.dailyGoal},
                       {QStringLiteral("userName"), user.name},
                       {QStringLiteral("level"), user.level},
                       {QStringLiteral("perTopic"), perTopic},
                       {QStringLiteral("recent"), recent},
                       {QStringLiteral("daily"), daily}};
}

QJsonValue comebacks(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    QJsonArray out;
    for (const ComebackRow& c : r.app().storage->comebacks(user.id, 60, 85, 50))
        out.append(QJsonObject{{QStringLiteral("sentence"), c.sentence},
                               {QStringLiteral("firstSpoken"), c.firstSpoken},
                               {QStringLiteral("firstScore"), c.firstScore},
                               {QStringLiteral("bestScore"), c.bestScore}});
    return out;
}

// What the stored attempts say about a learner, for the rules and the model.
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

Analysis analyse(AppContext& app, const QString& userId) {
    Analysis a;
    const std::vector<AttemptRecord> attempts = app.storage->recentAttempts(userId, 200);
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

    for (const TopicStat& t : app.storage->perTopic(userId)) {
        const TopicInfo* info = app.content->topic(int(t.topicId));
        if (!info || t.count < 3 || t.avgScore >= 85)
            continue;
        if (!a.weakestTopic || t.avgScore < a.weakestAvg) {
            a.weakestTopic = info;
            a.weakestAvg = t.avgScore;
        }
    }
    return a;
}

QString quoted(const QStringList& words) {
    QStringList q;
    for (const QString& w : words)
        q << QLatin1Char('"') + w + QLatin1Char('"');
    return q.join(QStringLiteral(", "));
}

QString summaryForModel(const Analysis& a) {
    return QStringLiteral("Attempts analysed: %1. Most missed words: %2. Weakest topic: %3 "
                          "(average %4%). Average speed: %5 words per minute. Last 10 attempts "
                          "average %6%, the 10 before %7%.")
        .arg(a.total)
        .arg(a.missedWords.isEmpty() ? QStringLiteral("none") : a.missedWords.join(", "))
        .arg(a.weakestTopic ? a.weakestTopic->title : QStringLiteral("none"))
        .arg(whole(a.weakestAvg))
        .arg(whole(a.avgWpm))
        .arg(whole(a.recentAvg))
        .arg(a.previousCount ? QString::number(whole(a.previousAvg)) : QStringLiteral("n/a"));
}

QJsonValue insights(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    const Analysis a = analyse(app, user.id);
    if (a.total < 5)
        return QJsonObject{{QStringLiteral("ready"), false},
                           {QStringLiteral("weaknesses"), QJsonArray()},
                           {QStringLiteral("drillFocus"), QString()}};

    if (app.llm) {
        const auto reply = app.llm->chat(
            {{QStringLiteral("system"),
              QStringLiteral("You are a speaking coach. From the learner's statistics name up to "
                             "three weaknesses. Answer only with JSON: {\"weaknesses\": "
                             "[{\"title\": text, \"detail\": text}], \"drillFocus\": text}.")},
             {QStringLiteral("user"), summaryForModel(a)}},
            true);
        if (const auto obj = reply ? jsonFromModel(*reply) : std::nullopt) {
            QJsonArray weaknesses;
            for (const QJsonValue& v : obj->value(QStringLiteral("weaknesses")).toArray()) {
                const QJsonObject w = v.toObject();
                if (w.value(QStringLiteral("title")).isString() &&
                    w.value(QStringLiteral("detail")).isString())
                    weaknesses.append(QJsonObject{
                        {QStringLiteral("title"), w.value(QStringLiteral("title")).toString()},
                        {QStringLiteral("detail"), w.value(QStringLiteral("detail")).toString()}});
            }
            const QJsonValue focus = obj->value(QStringLiteral("drillFocus"));
            if (!weaknesses.isEmpty() && focus.isString())
                return QJsonObject{{QStringLiteral("ready"), true},
                                   {QStringLiteral("weaknesses"), weaknesses},
                                   {QStringLiteral("drillFocus"), focus.toString()}};
        }
    }

    QJsonArray weaknesses;
    QString focus;
    auto add = [&](const QString& title, const QString& detail) {
        weaknesses.append(
            QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("detail"), detail}});
    };
    if (!a.missedWords.isEmpty()) {
        const QStringList top = a.missedWords.mid(0, 3);
        add(QStringLiteral("Words that slip"),
            QStringLiteral("You often miss %1. Say them slowly first, then at full speed.")
                .arg(quoted(top)));
        focus = top.join(QStringLiteral(", "));
    }
    if (a.weakestTopic) {
        add(QStringLiteral("Weakest topic: %1").arg(a.weakestTopic->title),
            QStringLiteral("Your average there is %1% — %2 is worth a drill.")
                .arg(whole(a.weakestAvg))
                .arg(a.weakestTopic->grammarFocus.toLower()));
        if (focus.isEmpty())
            focus = a.weakestTopic->grammarFocus;
    }
    if (a.avgWpm > 0 && a.avgWpm < 100) {
        add(QStringLiteral("Speaking pace"),
            QStringLiteral("You average %1 words a minute; aim for 110–150 by saying each "
                           "sentence in two or three chunks.")
                .arg(whole(a.avgWpm)));
    }
    if (a.previousCount >= 5 && a.previousAvg - a.recentAvg >= 5) {
        add(QStringLiteral("Recent dip"),
            QStringLiteral("Your last ten attempts averaged %1%, down from %2%. Shorter, "
                           "focused sessions help.")
                .arg(whole(a.recentAvg))
                .arg(whole(a.previousAvg)));
    }
    return QJsonObject{{QStringLiteral("ready"), true},
                       {QStringLiteral("weaknesses"), weaknesses},
                       {QStringLiteral("drillFocus"), focus}};
}

QJsonValue report(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    const qint64 now = app.config.now();
    const std::vector<AttemptRecord> twoWeeks =
        app.storage->attemptsSince(user.id, now - 14 * kDayMs, 5000);
    std::vector<const AttemptRecord*> thisWeek, lastWeek;
    for (const AttemptRecord& a : twoWeeks)
        (a.createdAt >= now - 7 * kDayMs ? thisWeek : lastWeek).push_back(&a);
    if (thisWeek.empty())
        return QJsonObject{{QStringLiteral("ready"), false}, {QStringLiteral("report"), QString()}};

    auto avg = [](const std::vector<const AttemptRecord*>& v) {
        double s = 0;
        for (const AttemptRecord* a : v)
            s += a->score;
        return v.empty() ? 0.0 : s / double(v.size());
    };
    QSet<QString> days;
    for (const AttemptRecord* a : thisWeek)
        days.insert(a->day);
    const Analysis analysis = analyse(app, user.id);

    if (app.llm) {
        const auto reply = app.llm->chat(
            {{QStringLiteral("system"),
              QStringLiteral("You are a warm, concise speaking coach. Write a weekly report of at "
                             "most 120 words in plain text: what went well, what to work on, one "
                             "goal for next week.")},
             {QStringLiteral("user"),
              QStringLiteral("This week: %1 sentences on %2 days, average %3%. Last week: %4 "
                             "sentences, average %5%. %6")
                  .arg(thisWeek.size())
                  .arg(days.size())
                  .arg(whole(avg(thisWeek)))
                  .arg(lastWeek.size())
                  .arg(whole(avg(lastWeek)))
                  .arg(summaryForModel(analysis))}},
            false);
        if (reply && !reply->trimmed().isEmpty() && reply->size() < 4000)
            return QJsonObject{{QStringLiteral("ready"), true},
                               {QStringLiteral("report"), reply->trimmed()}};
    }

    QStringList parts;
    parts << QStringLiteral("This week you practised %1 sentence%2 on %3 day%4, with an average "
                            "accuracy of %5%.")
                 .arg(thisWeek.size())
                 .arg(thisWeek.size() == 1 ? "" : "s")
                 .arg(days.size())
                 .arg(days.size() == 1 ? "" : "s")
                 .arg(whole(avg(thisWeek)));
    if (!lastWeek.empty()) {
        const int delta = whole(avg(thisWeek) - avg(lastWeek));
        parts << (delta > 0 ? QStringLiteral("That is %1 points better than last week.").arg(delta)
                  : delta < 0 ? QStringLiteral("That is %1 points below last week.").arg(-delta)
                              : QStringLiteral("That matches last week."));
    }
    if (analysis.weakestTopic)
        parts << QStringLiteral("%1 needs the most work (%2%).")
                     .arg(analysis.weakestTopic->title)
                     .arg(whole(analysis.weakestAvg));
    if (!analysis.missedWords.isEmpty())
        parts << QStringLiteral("Words to review: %1.").arg(quoted(analysis.missedWords.mid(0, 3)));
    parts << (days.size() >= 5
                  ? QStringLiteral("Next week: keep the rhythm and add one harder topic.")
                  : QStringLiteral("Next week: aim for a short session on at least five days."));
    return QJsonObject{{QStringLiteral("ready"), true},
                       {QStringLiteral("report"), parts.join(QLatin1Char(' '))}};
}

} // namespace

void registerProgressRoutes(Router& r) {
    r.get(R"(/progress/([^/]+))", progress);
    r.get(R"(/comebacks/([^/]+))", comebacks);
    r.get(R"(/insights/([^/]+))", insights);
    r.get(R"(/report/([^/]+))", report);
}

} // namespace velorin::server
