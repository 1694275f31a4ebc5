// The home dashboard: loading, its content, and the error view.
#include "gallery.h"
#include "home.h"

namespace {

HomeScreen* home(QQuickWindow& w) {
    HomeScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<HomeScreen>(w)) != nullptr; });
    return s;
}

void content(ScriptedServer& s, FakeServices&) {
    s.route(
        "/api/topics", 200,
        R"([{"id":1,"title":"Daily Life","description":"Routines, errands and small talk","grammarFocus":null,"icon":"x"},)"
        R"({"id":3,"title":"Travel","description":"Airports, hotels, directions and plans","grammarFocus":null,"icon":"x"},)"
        R"({"id":4,"title":"Work","description":"Meetings, emails and colleagues","grammarFocus":null,"icon":"x"}])");
    s.route(
        "/api/progress/", 200,
        R"({"streakDays":4,"practicedToday":true,"avgScore":81.5,"totalAttempts":126,"todayCount":6,"dailyGoal":10})");
    s.route(
        "/api/review/", 200,
        R"([{"sentence":"Where is the station?","topicId":3,"style":"friendly","lastScore":52}])");
    s.route(
        "/api/wordbank/", 200,
        R"({"total":18,"due":[{"word":"commute","meaning":"trip to work"}],"starred":[{"word":"thorough","meaning":"careful"}]})");
}

} // namespace

QList<Scenario> homeScenarios() {
    const QString P = QStringLiteral("HomeScreen");
    QList<Scenario> list;
    list.append({"home",
                 "loading",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/", ScriptedServer::Reply{200, "[]", {}, 60000, false});
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     HomeScreen* s = home(w);
                     return s && s->phase() == HomeScreen::Loading;
                 }});
    list.append({"home", "content", P, {}, content, [](QQuickWindow& w, FakeServices&) {
                     HomeScreen* s = home(w);
                     return s && waitFor([&] { return s->phase() == HomeScreen::Content; });
                 }});
    list.append({"home",
                 "error",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) { s.route("/api/", 500, "{}"); },
                 [](QQuickWindow& w, FakeServices&) {
                     HomeScreen* s = home(w);
                     return s && waitFor([&] { return s->phase() == HomeScreen::Error; });
                 }});
    return list;
}
