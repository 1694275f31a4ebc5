// Grammar traps: loading, the list (seven cards, so the tints wrap), an
// empty list, the drill dialog, a failed drill and the error view.
#include "gallery.h"
#include "traps.h"

namespace {

const QByteArray kTraps = R"([
 {"key":"did-worked","title":"Did + past form","rule":"After did, use the base verb.","wrong":"Did you worked yesterday?","right":"Did you work yesterday?"},
 {"key":"since-for","title":"Since or for","rule":"Since + a point in time; for + a length of time.","wrong":"I've lived here since three years.","right":"I've lived here for three years."},
 {"key":"people-is","title":"People are","rule":"People is plural: it takes are, were, have.","wrong":"The people is friendly.","right":"The people are friendly."},
 {"key":"make-do","title":"Make or do","rule":"Do a task or job; make something new.","wrong":"I need to make my homework.","right":"I need to do my homework."},
 {"key":"explain-me","title":"Explain to me","rule":"Explain something to someone.","wrong":"Can you explain me the rule?","right":"Can you explain the rule to me?"},
 {"key":"depend-of","title":"Depend on","rule":"The preposition after depend is on.","wrong":"It depends of the weather.","right":"It depends on the weather."},
 {"key":"informations","title":"Information is uncountable","rule":"No plural -s, and it takes is.","wrong":"I need some informations.","right":"I need some information."}
])";

TrapsScreen* traps(QQuickWindow& w) {
    TrapsScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<TrapsScreen>(w)) != nullptr; });
    return s;
}

bool loaded(TrapsScreen* s) {
    return s && waitFor([&] { return !s->loading(); });
}

} // namespace

QList<Scenario> trapsScenarios() {
    const QString P = QStringLiteral("TrapsScreen");
    QList<Scenario> list;
    list.append({"traps",
                 "loading",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/traps", ScriptedServer::Reply{200, kTraps, {}, 60000, false});
                 },
                 [](QQuickWindow& w, FakeServices&) { return traps(w) && traps(w)->loading(); }});
    list.append({"traps",
                 "list",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) { s.route("/api/traps", 200, kTraps); },
                 [](QQuickWindow& w, FakeServices&) {
                     TrapsScreen* s = traps(w);
                     return loaded(s) && s->traps().size() == 7;
                 }});
    list.append({"traps",
                 "empty",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) { s.route("/api/traps", 200, "[]"); },
                 [](QQuickWindow& w, FakeServices&) {
                     TrapsScreen* s = traps(w);
                     return loaded(s) && s->errorText().isEmpty();
                 }});
    list.append(
        {"traps",
         "building",
         P,
         {},
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/traps/drill", ScriptedServer::Reply{200, "{}", {}, 60000, false});
             s.route("/api/traps", 200, kTraps);
         },
         [](QQuickWindow& w, FakeServices&) {
             TrapsScreen* s = traps(w);
             if (!loaded(s))
                 return false;
             s->drill(0);
             return waitFor([&] { return s->building(); });
         }});
    list.append({"traps",
                 "drill-failed",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/traps/drill", 500, R"({"error":"down"})");
                     s.route("/api/traps", 200, kTraps);
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     TrapsScreen* s = traps(w);
                     if (!loaded(s))
                         return false;
                     s->drill(1);
                     return waitFor([&] { return s->building(); }) &&
                            waitFor([&] { return !s->building(); });
                 },
                 600});
    list.append({"traps",
                 "error",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/traps", 500, R"({"error":"down"})");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     TrapsScreen* s = traps(w);
                     return loaded(s) && !s->errorText().isEmpty();
                 }});
    return list;
}
