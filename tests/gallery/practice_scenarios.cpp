// The practice page: loading, ready, listening, checking, result, finished,
// error, the typing sheet and dictation; the sounds of weak words.
#include "gallery.h"
#include "melody_samples.h"
#include "practice.h"
#include "session_topics.h"

namespace {

QVariantList presetSentences(int first, int count) {
    const QVariantList all{
        QVariantMap{{"sentence", "Could you tell me where the nearest train station is?"},
                    {"topicId", 3},
                    {"style", "friendly"},
                    {"grammar", "Indirect questions keep the normal word order: where the "
                                "station is."},
                    {"vocab", QVariantList{QVariantMap{{"word", "nearest"},
                                                       {"meaning", "closest to here"}}}},
                    {"boosters", QVariantList{QVariantMap{{"word", "could you"},
                                                          {"meaning", "a polite way to ask"}}}}},
        QVariantMap{
            {"sentence", "I'd like a window seat, please."}, {"topicId", 3}, {"style", "friendly"}},
    };
    return all.mid(first, count);
}

const QByteArray kHeard =
    R"({"text":"could you tell me where is the nearest train station","durationMs":3400,"pauseCount":1})";

QByteArray attempt(int score, int fluency) {
    return QStringLiteral(R"({"score":%1,"fluencyScore":%2,"wpm":118,"feedback":"Nice rhythm. )"
                          R"(Keep the question order: where the station is.",)"
                          R"("tips":["Say 'where the station is', not 'where is the station'.",)"
                          R"("Link 'nearest' and 'train' without a pause."],)"
                          R"("levelUp":false,"newLevel":"","attemptId":41})")
        .arg(score)
        .arg(fluency)
        .toUtf8();
}

QVariantMap page(int first = 0, int count = 2, const QString& style = "friendly") {
    QVariantMap p{{"topic", QVariantMap{{"id", 3},
                                        {"title", "Travel"},
                                        {"description", "Airports, hotels, directions and plans"},
                                        {"grammarFocus", ""}}},
                  {"style", style}};
    if (count >= 0)
        p.insert("presetItems", presetSentences(first, count));
    return p;
}

PracticeScreen* session(QQuickWindow& w) {
    PracticeScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<PracticeScreen>(w)) != nullptr; });
    return s;
}

bool reach(PracticeScreen* s, PracticeScreen::Phase phase) {
    return s && waitFor([&] { return s->phase() == phase; });
}

bool loaded(PracticeScreen* s) {
    return s && waitFor([&] { return s->phase() != PracticeScreen::Loading; });
}

// Records and stops: the rest of the attempt runs against the script.
bool speakAndStop(PracticeScreen* s, PracticeScreen::Phase until) {
    if (!loaded(s))
        return false;
    s->toggleListening();
    if (!reach(s, PracticeScreen::Listening))
        return false;
    s->toggleListening();
    return reach(s, until);
}

// "the" came out as "de", the "r" of "nearest" was left out.
QByteArray attemptWithSounds() {
    QByteArray reply = attempt(71, 64);
    reply.chop(1);
    return reply +
           R"(,"pronunciation":{"words":[)"
           R"({"index":0,"word":"Could","score":92},{"index":1,"word":"you","score":95},)"
           R"({"index":2,"word":"tell","score":90},{"index":3,"word":"me","score":94},)"
           R"({"index":4,"word":"where","score":88},)"
           R"({"index":5,"word":"the","score":31,"weak":true,"sounds":[)"
           R"({"phone":"DH","score":6,"weak":true,"heard":"D"},{"phone":"AH","score":80}]},)"
           R"({"index":6,"word":"nearest","score":48,"weak":true,"sounds":[)"
           R"({"phone":"N","score":90},{"phone":"IH","score":85},)"
           R"({"phone":"R","score":4,"weak":true,"heard":""},{"phone":"AH","score":70},)"
           R"({"phone":"S","score":88},{"phone":"T","score":82}]},)"
           R"({"index":7,"word":"train","score":86},{"index":9,"word":"is","score":90}]}})";
}

auto heardWithSounds(QByteArray retake = {}) {
    return [retake](ScriptedServer& s, FakeServices&) {
        s.enqueue(200, kHeard);
        if (!retake.isEmpty())
            s.enqueue(200, retake);
        s.route("/api/practice/attempt", 200, attemptWithSounds());
    };
}

// The result with the panel of the word at `index` open.
bool openSounds(PracticeScreen* s, int index) {
    return speakAndStop(s, PracticeScreen::Result) && s->openSounds(index) &&
           waitFor([&] { return s->sounds()->shown(); });
}

auto heard(int score, int fluency) {
    return [score, fluency](ScriptedServer& s, FakeServices&) {
        s.route("/api/practice/attempt/41/dispute", 200, "{}");
        s.route("/api/transcribe", 200, kHeard);
        s.route("/api/practice/attempt", 200, attempt(score, fluency));
    };
}

// One sentence said and answered with `prosody`; the picture shows the
// "How you said it" card.
// Every word was said right, so the attempt's reply has nothing to correct;
// `wpm` and `fluency` are what the take's length and pauses give.
Scenario melodyState(const QString& state, const QString& sentence, const QString& contour,
                     const QByteArray& transcription, double wpm, double fluency) {
    const SessionTopics::Session& drill = SessionTopics::melodyDrill;
    QVariantMap item{{"sentence", sentence},
                     {"topicId", contour.isEmpty() ? 3 : drill.id},
                     {"style", "friendly"}};
    if (!contour.isEmpty())
        item.insert("contour", contour);
    QVariantMap p = page(0, 0);
    p.insert("presetItems", QVariantList{item});
    if (!contour.isEmpty())
        p.insert("topic", QVariantMap{{"id", drill.id},
                                      {"title", SessionTopics::title(drill)},
                                      {"description", ""},
                                      {"grammarFocus", ""}});
    const QByteArray allRight =
        QStringLiteral(R"({"score":100,"fluencyScore":%1,"wpm":%2,)"
                       R"("feedback":"Excellent — every word was there.","tips":[],)"
                       R"("levelUp":false,"newLevel":"","attemptId":41})")
            .arg(fluency)
            .arg(wpm)
            .toUtf8();
    return {"practice",
            state,
            "PracticeScreen",
            p,
            [transcription, allRight](ScriptedServer& s, FakeServices&) {
                s.route("/api/transcribe", 200, transcription);
                s.route("/api/practice/attempt", 200, allRight);
            },
            [](QQuickWindow& w, FakeServices&) {
                if (!speakAndStop(session(w), PracticeScreen::Result))
                    return false;
                settle(500);
                return scrollToItem(itemNamed(w.contentItem(), "melodyCard"));
            },
            900};
}

} // namespace

QList<Scenario> practiceScenarios() {
    const QString P = QStringLiteral("PracticeScreen");
    QList<Scenario> list;
    list.append(
        {"practice", "loading", P, page(0, -1),
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/practice/generate", ScriptedServer::Reply{200, "{}", {}, 60000, false});
         },
         [](QQuickWindow& w, FakeServices&) {
             return reach(session(w), PracticeScreen::Loading);
         }});
    list.append({"practice", "ready", P, page(), {}, [](QQuickWindow& w, FakeServices&) {
                     return reach(session(w), PracticeScreen::Ready);
                 }});
    list.append({"practice", "ready-plain", P, page(1, 1), {}, [](QQuickWindow& w, FakeServices&) {
                     return reach(session(w), PracticeScreen::Ready);
                 }});
    list.append({"practice", "listening", P, page(), {}, [](QQuickWindow& w, FakeServices&) {
                     PracticeScreen* s = session(w);
                     if (!loaded(s))
                         return false;
                     s->toggleListening();
                     return reach(s, PracticeScreen::Listening);
                 }});
    list.append(
        {"practice", "checking", P, page(),
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/transcribe", ScriptedServer::Reply{200, kHeard, {}, 60000, false});
         },
         [](QQuickWindow& w, FakeServices&) {
             return speakAndStop(session(w), PracticeScreen::Checking);
         }});
    list.append(
        {"practice", "result", P, page(), heard(71, 64), [](QQuickWindow& w, FakeServices&) {
             return speakAndStop(session(w), PracticeScreen::Result);
         }});
    list.append({"practice", "result-disputed", P, page(), heard(71, 64),
                 [](QQuickWindow& w, FakeServices&) {
                     PracticeScreen* s = session(w);
                     if (!speakAndStop(s, PracticeScreen::Result))
                         return false;
                     s->toggleDispute();
                     return waitFor([&] { return s->disputed(); });
                 }});
    Scenario perfect{"practice",
                     "result-perfect",
                     P,
                     page(),
                     [](ScriptedServer& s, FakeServices&) {
                         s.route(
                             "/api/transcribe", 200,
                             R"({"text":"could you tell me where the nearest train station is",)"
                             R"("durationMs":5100,"pauseCount":3})");
                         // What the server says of an answer with every word right
                         // but three pauses: no word to correct, a note on the flow.
                         s.route("/api/practice/attempt", 200,
                                 R"({"score":100,"fluencyScore":84,"wpm":118,)"
                                 R"("feedback":"Every word right, at a natural pace.",)"
                                 R"("tips":["Aim for fewer pauses — link the words together."],)"
                                 R"("levelUp":false,"newLevel":"","attemptId":41})");
                     },
                     [](QQuickWindow& w, FakeServices&) {
                         return speakAndStop(session(w), PracticeScreen::Result);
                     },
                     700};
    list.append(perfect);
    list.append(
        {"practice", "dictation", P, page(0, 2, "travel"), {}, [](QQuickWindow& w, FakeServices&) {
             PracticeScreen* s = session(w);
             if (!loaded(s))
                 return false;
             s->toggleDictation();
             return reach(s, PracticeScreen::Ready);
         }});
    list.append({"practice", "typing", P, page(), {}, [](QQuickWindow& w, FakeServices& f) {
                     PracticeScreen* s = session(w);
                     if (!loaded(s))
                         return false;
                     f.recorder->permission = false;
                     s->toggleListening();
                     return reach(s, PracticeScreen::Ready);
                 }});
    list.append(
        {"practice", "finished", P, page(0, 1), heard(88, 75), [](QQuickWindow& w, FakeServices&) {
             PracticeScreen* s = session(w);
             if (!speakAndStop(s, PracticeScreen::Result))
                 return false;
             s->next();
             return reach(s, PracticeScreen::Finished);
         }});
    list.append({"practice", "result-sounds", P, page(), heardWithSounds(),
                 [](QQuickWindow& w, FakeServices&) {
                     return speakAndStop(session(w), PracticeScreen::Result);
                 }});
    list.append({"practice", "sounds-weak", P, page(), heardWithSounds(),
                 [](QQuickWindow& w, FakeServices&) { return openSounds(session(w), 5); }});
    list.append({"practice", "sounds-left-out", P, page(), heardWithSounds(),
                 [](QQuickWindow& w, FakeServices&) { return openSounds(session(w), 6); }});
    list.append({"practice", "sounds-retake", P, page(),
                 heardWithSounds(R"({"text":"the","durationMs":600,"pauseCount":0,"pronunciation":)"
                                 R"({"target":"the","words":[{"index":0,"word":"the","score":55,)"
                                 R"("weak":true,"sounds":[{"phone":"DH","score":40,"weak":true,)"
                                 R"("heard":"Z"},{"phone":"AH","score":85}]}]}})"),
                 [](QQuickWindow& w, FakeServices&) {
                     PracticeScreen* s = session(w);
                     if (!openSounds(s, 5))
                         return false;
                     WordSounds* panel = s->sounds();
                     panel->toggleRecording();
                     if (!waitFor([&] { return panel->retake() == WordSounds::Listening; }))
                         return false;
                     panel->toggleRecording();
                     return waitFor([&] { return panel->retake() == WordSounds::Heard; });
                 }});
    using melody::State;
    const QString station = melody::kStation;
    const QString said = QStringLiteral("is this the nearest station");
    // Five words in a 2.4 s take (125 a minute); the paused take is 2.85 s
    // with one pause (105.3 a minute: a little slow, and one pause more than
    // five words take).
    struct Take {
        const char* name;
        State state;
        double wpm;
        double fluency;
    };
    for (const Take& t : {Take{"melody-rising", State::Rising, 125, 100},
                          Take{"melody-falling", State::Falling, 125, 100},
                          Take{"melody-flat", State::Flat, 125, 100},
                          Take{"melody-stress-slip", State::StressSlip, 125, 100},
                          Take{"melody-pause", State::Pause, 105.3, 86.7},
                          Take{"melody-no-verdict", State::NoVerdict, 125, 100}})
        list.append(melodyState(t.name, station, {},
                                melody::heardWith(said, melody::station(t.state)), t.wpm,
                                t.fluency));
    // "Question or statement?": three words in 1.7 s, 105.9 a minute.
    const QString asked = QStringLiteral("You're coming tonight?");
    const QString told = QStringLiteral("You're coming tonight.");
    const QString tonight = QStringLiteral("you're coming tonight");
    list.append(melodyState("drill-question-right", asked, "rise",
                            melody::heardWith(tonight, melody::tonight("rise", "rise")), 105.9,
                            95.9));
    list.append(melodyState("drill-statement-wrong", told, "fall",
                            melody::heardWith(tonight, melody::tonight("fall", "rise")), 105.9,
                            95.9));
    list.append(melodyState("drill-unheard", asked, "rise",
                            melody::heardWith(tonight, melody::tonight("rise", QString())), 105.9,
                            95.9));
    list.append(
        {"practice", "error", P, page(0, -1),
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/practice/generate", 500, R"({"error":"down"})");
         },
         [](QQuickWindow& w, FakeServices&) { return reach(session(w), PracticeScreen::Error); }});
    return list;
}
