// The progress pane: loading, weeks of practice seen from the top and
// scrolled to the charts, the heatmap and the lists, a bar's tooltip, a new
// learner, the coach cards busy and done, a year of entries, the error; and
// the certificate with and without a level check, and while sharing.
#include "certificate.h"
#include "gallery.h"
#include "progress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

namespace {

QByteArray progressReply(int days, bool newLearner = false, int disputed = 0) {
    QJsonArray daily;
    const QDate last(2026, 12, 15);
    for (int i = 0; i < days; ++i) {
        const int gap = (i * 7 + 3) % 11;
        const int count = gap < 3 ? 0 : gap;
        daily.append(QJsonObject{
            {"date", last.addDays(i - days + 1).toString(Qt::ISODate)},
            {"count", count},
            {"avgScore", count ? 55 + (i * 13) % 44 : 0},
            {"avgWpm", count ? QJsonValue(90 + (i * 17) % 90) : QJsonValue(QJsonValue::Null)}});
    }
    QJsonObject o{{"streakDays", newLearner ? 0 : 12},
                  {"totalAttempts", newLearner ? 0 : 418},
                  {"avgScore", newLearner ? 0 : 84},
                  {"avgFluency", newLearner ? 0 : 77},
                  {"userName", "Ann Lee"},
                  {"level", "intermediate"},
                  {"daily", newLearner ? QJsonArray() : daily}};
    if (disputed > 0)
        o.insert("disputedAttempts", disputed);
    if (!newLearner)
        o.insert("risingQuestions",
                 QJsonObject{{"thisWeek", QJsonObject{{"rose", 4}, {"asked", 6}}},
                             {"lastWeek", QJsonObject{{"rose", 1}, {"asked", 5}}}});
    if (newLearner) {
        o.insert("perTopic", QJsonArray());
        o.insert("recent", QJsonArray());
    } else {
        o.insert("perTopic", QJsonArray{QJsonObject{{"topicId", 1}, {"avgScore", 88}},
                                        QJsonObject{{"topicId", 2}, {"avgScore", 73}},
                                        QJsonObject{{"topicId", 42}, {"avgScore", 51}}});
        o.insert("recent",
                 QJsonArray{QJsonObject{{"targetSentence", "I usually take the bus to work."},
                                        {"score", 92.4},
                                        {"feedback", "Clear and natural — nice linking."}},
                            QJsonObject{{"targetSentence", "Could you recommend a good book?"},
                                        {"score", 84.6},
                                        {"feedback", "Stress \"recommend\" on the last part."}},
                            QJsonObject{{"targetSentence", "We've known each other since school."},
                                        {"score", 61},
                                        {"feedback", QJsonValue::Null}}});
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

const QByteArray kTopics =
    R"([{"id":1,"title":"Daily Life","description":"d","grammarFocus":null,"icon":"x"},)"
    R"({"id":2,"title":"Travel","description":"d","grammarFocus":null,"icon":"x"}])";
const QByteArray kHistory =
    R"({"level":"intermediate","sentences":["x"],"history":[)"
    R"({"createdAt":"2026-09-01T10:00:00Z","level":"beginner","score":64.2},)"
    R"({"createdAt":"2026-10-01T10:00:00Z","level":"intermediate","score":71.5},)"
    R"({"createdAt":"2026-11-01T10:00:00Z","level":"intermediate","score":78.9},)"
    R"({"createdAt":"2026-12-01T10:00:00Z","level":"intermediate","score":83.5}]})";
const QByteArray kComebacks =
    R"([{"sentence":"I went to the market yesterday.","firstSpoken":"I goed to market yesterday","firstScore":48,"bestScore":96},)"
    R"({"sentence":"She doesn't like coffee.","firstSpoken":"She don't like coffee","firstScore":55.4,"bestScore":100},)"
    R"({"sentence":"How long have you lived here?","firstSpoken":"How long you live here","firstScore":41,"bestScore":91.6},)"
    R"({"sentence":"fourth","firstSpoken":"x","firstScore":1,"bestScore":99}])";
const QByteArray kInsights =
    R"({"ready":true,"drillFocus":"past simple","weaknesses":[)"
    R"({"title":"Past simple of irregular verbs","detail":"You said \"goed\" and \"buyed\" in 6 of your last 20 sentences."},)"
    R"({"title":"Dropping articles","detail":"\"I went to market\" — English needs \"the\" here."}]})";

void serve(ScriptedServer& s, int days = 84, bool newLearner = false) {
    s.route("/api/progress/", 200, progressReply(days, newLearner));
    s.route("/api/topics", 200, kTopics);
    s.route("/api/levelcheck/", 200,
            newLearner ? QByteArray(R"({"level":"beginner","sentences":["x"],"history":[]})")
                       : kHistory);
    s.route("/api/comebacks/", 200, newLearner ? QByteArray("[]") : kComebacks);
}

ProgressScreen* state(QQuickWindow& w) {
    ProgressScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<ProgressScreen>(w)) != nullptr; });
    return s;
}

bool shown(ProgressScreen* s) {
    return s && waitFor([&] { return s->phase() == ProgressScreen::Content; });
}

// Brings a section to the top of the list once the entrance has played.
bool scrollTo(QQuickWindow& w, const char* section) {
    settle(1500);
    auto* list = w.findChild<QQuickItem*>("progressList");
    auto* target = w.findChild<QQuickItem*>(section);
    if (!list || !target)
        return false;
    auto* content = list->property("contentItem").value<QQuickItem*>();
    const double y = target->mapToItem(content, QPointF(0, 0)).y() - 12;
    const double most = list->property("contentHeight").toDouble() - list->height();
    list->setProperty("contentY", std::max(0.0, std::min(y, most)));
    return true;
}

Scenario progress(const char* name, std::function<void(ScriptedServer&)> script,
                  std::function<bool(QQuickWindow&, ProgressScreen*)> drive, int settleMs = 1500) {
    return {"progress",
            name,
            QStringLiteral("ProgressScreen"),
            {},
            [script](ScriptedServer& s, FakeServices&) { script(s); },
            [drive](QQuickWindow& w, FakeServices&) { return drive(w, state(w)); },
            settleMs};
}

} // namespace

QList<Scenario> progressScenarios() {
    QList<Scenario> list;
    list << progress(
        "loading",
        [](ScriptedServer& s) {
            s.route("/api/progress/",
                    ScriptedServer::Reply{200, progressReply(84), {}, 60000, false});
            serve(s);
        },
        [](QQuickWindow&, ProgressScreen* s) { return s && s->phase() == ProgressScreen::Loading; },
        300);
    list << progress(
        "content", [](ScriptedServer& s) { serve(s); },
        [](QQuickWindow&, ProgressScreen* s) { return shown(s); });
    list << progress(
        "content-disputed",
        [](ScriptedServer& s) {
            // Routed before serve()'s own reply, so this one answers.
            s.route("/api/progress/", 200, progressReply(84, false, 3));
            serve(s);
        },
        [](QQuickWindow&, ProgressScreen* s) { return shown(s); });
    list << progress(
        "charts", [](ScriptedServer& s) { serve(s); },
        [](QQuickWindow& w, ProgressScreen* s) { return shown(s) && scrollTo(w, "trendSection"); },
        400);
    list << progress(
        "tooltip", [](ScriptedServer& s) { serve(s); },
        [](QQuickWindow& w, ProgressScreen* s) {
            if (!shown(s) || !scrollTo(w, "trendSection"))
                return false;
            auto* chart = w.findChild<QQuickItem*>("accuracyChart");
            if (!chart)
                return false;
            chart->setProperty("current", 28);
            chart->forceActiveFocus(Qt::TabFocusReason);
            // The tip shows once the learner moves through the bars.
            QTest::keyClick(&w, Qt::Key_Left);
            return chart->hasActiveFocus() && chart->property("current").toInt() == 27;
        },
        600);
    list << progress(
        "rising-questions", [](ScriptedServer& s) { serve(s); },
        [](QQuickWindow& w, ProgressScreen* s) { return shown(s) && scrollTo(w, "risingSection"); },
        400);
    list << progress(
        "heatmap", [](ScriptedServer& s) { serve(s); },
        [](QQuickWindow& w, ProgressScreen* s) { return shown(s) && scrollTo(w, "heatSection"); },
        400);
    list << progress(
        "lists", [](ScriptedServer& s) { serve(s); },
        [](QQuickWindow& w, ProgressScreen* s) { return shown(s) && scrollTo(w, "topicsSection"); },
        400);
    list << progress(
        "year", [](ScriptedServer& s) { serve(s, 365); },
        [](QQuickWindow& w, ProgressScreen* s) { return shown(s) && scrollTo(w, "heatSection"); },
        400);
    list << progress(
        "new-learner", [](ScriptedServer& s) { serve(s, 0, true); },
        [](QQuickWindow&, ProgressScreen* s) { return shown(s); });
    list << progress(
        "new-learner-lower", [](ScriptedServer& s) { serve(s, 0, true); },
        [](QQuickWindow& w, ProgressScreen* s) { return shown(s) && scrollTo(w, "reportSection"); },
        400);
    list << progress(
        "coach-busy",
        [](ScriptedServer& s) {
            s.route("/api/report/", ScriptedServer::Reply{200, "{}", {}, 60000, false});
            s.route("/api/insights/", ScriptedServer::Reply{200, "{}", {}, 60000, false});
            serve(s);
        },
        [](QQuickWindow& w, ProgressScreen* s) {
            if (!shown(s))
                return false;
            s->writeReport();
            s->analyze();
            return s->writingReport() && s->analyzing() && scrollTo(w, "reportSection");
        },
        600);
    list << progress(
        "coach-done",
        [](ScriptedServer& s) {
            s.route(
                "/api/report/", 200,
                R"({"ready":true,"report":"You spoke 64 sentences this week — your best week yet. )"
                R"(Accuracy rose from 79% to 84%, and your pace settled at a natural 128 wpm.\n\n)"
                R"(Plan: two short sessions a day on Travel, and one Smart Review before bed."})");
            s.route("/api/insights/", 200, kInsights);
            s.route("/api/practice/drill", ScriptedServer::Reply{200, "{}", {}, 60000, false});
            serve(s);
        },
        [](QQuickWindow& w, ProgressScreen* s) {
            if (!shown(s))
                return false;
            s->writeReport();
            s->analyze();
            if (!waitFor([&] {
                    return s->hasReport() && s->insightsPhase() == ProgressScreen::InsightsReady;
                }))
                return false;
            s->practiceWeakSpots();
            return s->drilling() && scrollTo(w, "reportSection");
        },
        600);
    list << progress(
        "not-ready",
        [](ScriptedServer& s) {
            s.route("/api/insights/", 200, R"({"ready":false})");
            serve(s, 5);
        },
        [](QQuickWindow& w, ProgressScreen* s) {
            if (!shown(s))
                return false;
            s->analyze();
            return waitFor(
                       [&] { return s->insightsPhase() == ProgressScreen::InsightsNotReady; }) &&
                   scrollTo(w, "reportSection");
        },
        400);
    list << progress(
        "error",
        [](ScriptedServer& s) {
            s.route("/api/progress/", 200, R"({"streakDays":1})");
            serve(s);
        },
        [](QQuickWindow&, ProgressScreen* s) {
            return s && waitFor([&] { return s->phase() == ProgressScreen::Error; });
        },
        300);

    const QString C = QStringLiteral("CertificateScreen");
    auto certificate = [](QQuickWindow& w, FakeServices&) {
        return waitFor([&] { return stateOf<CertificateScreen>(w) != nullptr; });
    };
    list.append({"certificate", "card", C, {}, {}, certificate, 600});
    list.append({"certificate",
                 "plain",
                 C,
                 {{"benchmark", QVariant()},
                  {"streakDays", 0},
                  {"level", "beginner"},
                  {"userName", "Velorin learner"},
                  {"avgScore", 90}},
                 {},
                 certificate,
                 600});
    list.append({"certificate",
                 "sharing",
                 C,
                 {},
                 [](ScriptedServer&, FakeServices& f) { f.shareSheet->holdMs = 60000; },
                 [certificate](QQuickWindow& w, FakeServices& f) {
                     if (!certificate(w, f))
                         return false;
                     settle(300);
                     CertificateScreen* s = stateOf<CertificateScreen>(w);
                     s->share();
                     return waitFor([&] { return !f.shareSheet->shared.isEmpty(); }) &&
                            s->sharing();
                 },
                 400});
    return list;
}
