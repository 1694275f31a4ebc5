// The level check: loading, intro, each step of the test, the three result
// lines and the error views.
#include "gallery.h"
#include "levelcheck.h"
#include "melody_samples.h"

namespace {

using Phase = LevelCheckScreen::Phase;

QByteArray benchmark(int count) {
    const QStringList all{"I usually walk to work when the weather is nice.",
                          "Could you tell me what time the next train leaves?",
                          "We have been living in this city for almost ten years."};
    QStringList quoted;
    for (const QString& s : all.mid(0, count))
        quoted.append('"' + s + '"');
    return QStringLiteral(R"({"level":"intermediate","sentences":[%1],"history":[]})")
        .arg(quoted.join(','))
        .toUtf8();
}

LevelCheckScreen* check(QQuickWindow& w) {
    LevelCheckScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<LevelCheckScreen>(w)) != nullptr; });
    return s;
}

bool reach(LevelCheckScreen* s, Phase phase) {
    return s && waitFor([&] { return s->phase() == phase; });
}

bool toTest(LevelCheckScreen* s) {
    if (!reach(s, Phase::Intro))
        return false;
    s->start();
    return reach(s, Phase::Ready);
}

bool sayOne(LevelCheckScreen* s, Phase until) {
    s->toggleMic();
    if (!reach(s, Phase::Recording))
        return false;
    s->toggleMic();
    return reach(s, until);
}

// The three sentences said, one of them word for word, then the result
// against `previous` (JSON: null or a number). With a previous check, the
// sentences' scores of that check (`before`) are on this device too.
// `disputed`: the learner then says the check is wrong.
Scenario result(const QString& state, const QByteArray& previous, const QList<int>& before = {},
                bool disputed = false) {
    return {"levelcheck",
            state,
            "LevelCheckScreen",
            {},
            [previous, before](ScriptedServer& s, FakeServices& f) {
                s.route("/api/levelcheck/5/dispute", 200, "{}");
                s.route("/api/levelcheck/", 200, benchmark(3));
                s.route("/api/levelcheck", 200,
                        R"({"checkId":5,"previousScore":)" + previous + "}");
                for (const char* heard : {"I usually walk to work when weather is nice",
                                          "could you tell me what time the next train leaves",
                                          "we are living in this city for almost ten year"})
                    s.enqueue(200, QByteArray(R"({"text":")") + heard +
                                       R"(","durationMs":2900,"pauseCount":0})");
                if (before.size() == 3)
                    f.settings->setString(
                        "levelCheckSentences/u1",
                        QStringLiteral(
                            R"({"I usually walk to work when the weather is nice.":%1,)"
                            R"("Could you tell me what time the next train leaves?":%2,)"
                            R"("We have been living in this city for almost ten years.":%3})")
                            .arg(before.at(0))
                            .arg(before.at(1))
                            .arg(before.at(2)));
            },
            [disputed](QQuickWindow& w, FakeServices&) {
                LevelCheckScreen* s = check(w);
                if (!(toTest(s) && sayOne(s, Phase::Ready) && sayOne(s, Phase::Ready) &&
                      sayOne(s, Phase::Done)))
                    return false;
                if (!disputed)
                    return true;
                s->toggleDispute();
                return waitFor([&] { return s->disputed(); });
            },
            1400};
}

// A check whose takes carry how they were said: a flat first sentence, a
// question that rose, a third the server could not judge; the picture shows
// the first sentence's detail.
Scenario withMelody() {
    return {
        "levelcheck",
        "done-melody",
        "LevelCheckScreen",
        {},
        [](ScriptedServer& s, FakeServices&) {
            s.route("/api/levelcheck/", 200, benchmark(3));
            s.route("/api/levelcheck", 200, R"({"checkId":5,"previousScore":null})");
            using melody::State;
            s.enqueue(200, melody::heardWith(
                               "I usually walk to work when weather is nice",
                               melody::sentence("I usually walk to work when the weather is nice.",
                                                State::Flat, 1, 2)));
            s.enqueue(200,
                      melody::heardWith(
                          "could you tell me what time the next train leaves",
                          melody::sentence("Could you tell me what time the next train leaves?",
                                           State::Pause, 1, 6)));
            s.enqueue(200,
                      melody::heardWith(
                          "we are living in this city for almost ten year",
                          melody::sentence("We have been living in this city for almost ten years.",
                                           State::NoVerdict, 0, 0)));
        },
        [](QQuickWindow& w, FakeServices&) {
            LevelCheckScreen* s = check(w);
            if (!(toTest(s) && sayOne(s, Phase::Ready) && sayOne(s, Phase::Ready) &&
                  sayOne(s, Phase::Done)))
                return false;
            settle(600);
            return scrollToItem(itemNamed(w.contentItem(), "howYouSaidIt"));
        },
        1400};
}

} // namespace

QList<Scenario> levelCheckScenarios() {
    const QString P = QStringLiteral("LevelCheckScreen");
    const auto threeSentences = [](ScriptedServer& s, FakeServices&) {
        s.route("/api/levelcheck/", 200, benchmark(3));
    };
    QList<Scenario> list;
    list.append({"levelcheck",
                 "loading",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/levelcheck/",
                             ScriptedServer::Reply{200, benchmark(3), {}, 60000, false});
                 },
                 [](QQuickWindow& w, FakeServices&) { return reach(check(w), Phase::Loading); }});
    list.append({"levelcheck", "intro", P, {}, threeSentences, [](QQuickWindow& w, FakeServices&) {
                     return reach(check(w), Phase::Intro);
                 }});
    list.append({"levelcheck", "ready", P, {}, threeSentences, [](QQuickWindow& w, FakeServices&) {
                     return toTest(check(w));
                 }});
    list.append(
        {"levelcheck", "recording", P, {}, threeSentences, [](QQuickWindow& w, FakeServices&) {
             LevelCheckScreen* s = check(w);
             if (!toTest(s))
                 return false;
             s->toggleMic();
             return reach(s, Phase::Recording);
         }});
    list.append({"levelcheck",
                 "scoring",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/levelcheck/", 200, benchmark(3));
                     s.route("/api/transcribe", ScriptedServer::Reply{200, "{}", {}, 60000, false});
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     LevelCheckScreen* s = check(w);
                     return toTest(s) && sayOne(s, Phase::Scoring);
                 }});
    list.append({"levelcheck",
                 "second-sentence",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/levelcheck/", 200, benchmark(3));
                     s.route(
                         "/api/transcribe", 200,
                         R"({"text":"I usually walk to work","durationMs":1500,"pauseCount":0})");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     LevelCheckScreen* s = check(w);
                     return toTest(s) && sayOne(s, Phase::Ready) && s->index() == 1;
                 }});
    list.append(result("done-baseline", "null"));
    list.append(result("done-better", "71.5", {75, 90, 40}));
    list.append(result("done-worse", "98", {100, 100, 94}));
    list.append(result("done-disputed", "98", {100, 100, 94}, true));
    list.append(withMelody());
    list.append({"levelcheck",
                 "error-load",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/levelcheck/", 500, R"({"error":"down"})");
                 },
                 [](QQuickWindow& w, FakeServices&) { return reach(check(w), Phase::Error); }});
    list.append({"levelcheck",
                 "error-empty",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/levelcheck/", 200,
                             R"({"level":"advanced","sentences":[],"history":[]})");
                 },
                 [](QQuickWindow& w, FakeServices&) { return reach(check(w), Phase::Error); }});
    list.append({"levelcheck",
                 "error-transcription",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/levelcheck/", 200, benchmark(3));
                     s.route("/api/transcribe", 502, R"({"error":"recognizer down"})");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     LevelCheckScreen* s = check(w);
                     return toTest(s) && sayOne(s, Phase::Error);
                 }});
    return list;
}
