// Progress: the summary with streaks and the 84-day calendar, comebacks,
// weakness insights and the weekly report.
#include "coach.h"
#include "progress_rules.h"
#include "routes.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>

namespace velorin::server {

namespace {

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

QJsonValue insights(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    const Insights found = r.app().coach->insights(user.id);
    QJsonArray weaknesses;
    for (const Weakness& w : found.weaknesses)
        weaknesses.append(
            QJsonObject{{QStringLiteral("title"), w.title}, {QStringLiteral("detail"), w.detail}});
    return QJsonObject{{QStringLiteral("ready"), found.ready},
                       {QStringLiteral("weaknesses"), weaknesses},
                       {QStringLiteral("drillFocus"), found.drillFocus}};
}

QJsonValue report(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    const std::optional<QString> text = r.app().coach->weeklyReport(user.id, r.app().config.now());
    return QJsonObject{{QStringLiteral("ready"), text.has_value()},
                       {QStringLiteral("report"), text.value_or(QString())}};
}

} // namespace

void registerProgressRoutes(Router& r) {
    r.get(R"(/progress/([^/]+))", progress);
    r.get(R"(/comebacks/([^/]+))", comebacks);
    r.get(R"(/insights/([^/]+))", insights);
    r.get(R"(/report/([^/]+))", report);
}

} // namespace velorin::server
