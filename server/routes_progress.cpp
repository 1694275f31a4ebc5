// Progress: the summary with streaks and the 84-day calendar, comebacks,
// weakness insights and the weekly report.
#include "content.h"
#include "language_model.h"
#include "progress_rules.h"
#include "routes.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace velorin::server {

namespace {

int whole(double v) {
    return int(std::lround(v));
}

QJsonObject risingJson(const ContourCount& c) {
    return {{QStringLiteral("rose"), c.matched}, {QStringLiteral("asked"), c.asked}};
}

QJsonValue progress(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    const ProgressSummary p = app.progress->summary(
        user.id, QDate::fromString(localDay(app, app.config.now()), Qt::ISODate));
    QJsonArray daily;
    for (const DayStat& s : p.calendar)
        daily.append(QJsonObject{{QStringLiteral("date"), s.day},
                                 {QStringLiteral("count"), s.count},
                                 {QStringLiteral("avgScore"), whole(s.avgScore)},
                                 {QStringLiteral("avgWpm"), whole(s.avgWpm)},
                                 {QStringLiteral("disputed"), s.disputed}});
    QJsonArray perTopic;
    for (const TopicStat& t : p.perTopic)
        perTopic.append(QJsonObject{{QStringLiteral("topicId"), t.topicId},
                                    {QStringLiteral("avgScore"), whole(t.avgScore)}});
    QJsonArray recent;
    for (const AttemptRecord& a : p.recent)
        recent.append(QJsonObject{{QStringLiteral("targetSentence"), a.target},
                                  {QStringLiteral("score"), a.score},
                                  {QStringLiteral("feedback"), a.feedback}});
    return QJsonObject{{QStringLiteral("streakDays"), p.streakDays},
                       {QStringLiteral("practicedToday"), p.practicedToday},
                       {QStringLiteral("totalAttempts"), p.totals.count},
                       {QStringLiteral("disputedAttempts"), p.totals.disputed},
                       {QStringLiteral("avgScore"), whole(p.totals.avgScore)},
                       {QStringLiteral("avgFluency"), whole(p.totals.avgFluency)},
                       {QStringLiteral("todayCount"), p.todayCount},
                       {QStringLiteral("dailyGoal"), user.dailyGoal},
                       {QStringLiteral("userName"), user.name},
                       {QStringLiteral("level"), user.level},
                       {QStringLiteral("perTopic"), perTopic},
                       {QStringLiteral("recent"), recent},
                       {QStringLiteral("daily"), daily},
                       {QStringLiteral("risingQuestions"),
                        QJsonObject{{QStringLiteral("thisWeek"), risingJson(p.risingThisWeek)},
                                    {QStringLiteral("lastWeek"), risingJson(p.risingLastWeek)}}}};
}

QJsonValue comebacks(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    QJsonArray out;
    for (const ComebackRow& c : r.app().progress->comebacks(user.id))
        out.append(QJsonObject{{QStringLiteral("sentence"), c.sentence},
                               {QStringLiteral("firstSpoken"), c.firstSpoken},
                               {QStringLiteral("firstScore"), c.firstScore},
                               {QStringLiteral("bestScore"), c.bestScore}});
    return out;
}

QString quoted(const QStringList& words) {
    QStringList q;
    for (const QString& w : words)
        q << QLatin1Char('"') + w + QLatin1Char('"');
    return q.join(QStringLiteral(", "));
}

QString summaryForModel(const Analysis& a) {
    return QStringLiteral("Attempts analyzed: %1. Most missed words: %2. Weakest topic: %3 "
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
    const Analysis a = app.progress->analyse(user.id);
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
    const auto [thisWeek, lastWeek] = app.progress->weeks(user.id, app.config.now());
    if (thisWeek.count == 0)
        return QJsonObject{{QStringLiteral("ready"), false}, {QStringLiteral("report"), QString()}};
    const Analysis analysis = app.progress->analyse(user.id);

    if (app.llm) {
        const auto reply = app.llm->chat(
            {{QStringLiteral("system"),
              QStringLiteral("You are a warm, concise speaking coach. Write a weekly report of at "
                             "most 120 words in plain text: what went well, what to work on, one "
                             "goal for next week.")},
             {QStringLiteral("user"),
              QStringLiteral("This week: %1 sentences on %2 days, average %3%. Last week: %4 "
                             "sentences, average %5%. %6")
                  .arg(thisWeek.count)
                  .arg(thisWeek.days)
                  .arg(whole(thisWeek.avgScore))
                  .arg(lastWeek.count)
                  .arg(whole(lastWeek.avgScore))
                  .arg(summaryForModel(analysis))}},
            false);
        if (reply && !reply->trimmed().isEmpty() && reply->size() < 4000)
            return QJsonObject{{QStringLiteral("ready"), true},
                               {QStringLiteral("report"), reply->trimmed()}};
    }

    QStringList parts;
    parts << QStringLiteral("This week you practiced %1 sentence%2 on %3 day%4, with an average "
                            "accuracy of %5%.")
                 .arg(thisWeek.count)
                 .arg(thisWeek.count == 1 ? "" : "s")
                 .arg(thisWeek.days)
                 .arg(thisWeek.days == 1 ? "" : "s")
                 .arg(whole(thisWeek.avgScore));
    if (lastWeek.count > 0) {
        const int delta = whole(thisWeek.avgScore - lastWeek.avgScore);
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
    parts << (thisWeek.days >= 5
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
