// Storytelling: the task being picked, ready, recording, evaluating, full and
// bare results, a task from a photo, the media sheet without a camera, and
// the error views.
#include "gallery.h"
#include "story.h"

#include <QDir>
#include <QImage>
#include <QPainter>

namespace {

const QByteArray kTask =
    R"({"task":"Tell me about a time you got lost in a new city and how you found your way."})";
const QByteArray kHeard =
    R"({"text":"Last year I was in Lisbon and my phone died. First I asked a woman for help, then I found a tram and finally I got back to the hotel.","durationMs":14000,"pauseCount":3})";
const QByteArray kResult =
    R"({"score":78,"feedback":"Good order of events and clear linking words. Add a feeling at the end to close the story.","improved":"Last year in Lisbon my phone died, and I had no idea where I was. First I asked a friendly woman for directions, then I caught an old yellow tram, and finally, with a huge sense of relief, I made it back to my hotel.","connectors":["first","then","finally","and"]})";

StoryScreen* story(QQuickWindow& w) {
    StoryScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<StoryScreen>(w)) != nullptr; });
    return s;
}

bool reach(StoryScreen* s, StoryScreen::Phase phase) {
    return s && waitFor([&] { return s->phase() == phase; });
}

// Picks in the media sheet as the learner would, so that it closes.
bool pickMedia(QQuickWindow& w, StoryScreen* s, StoryScreen::MediaPick pick) {
    s->createTaskFromMedia();
    QObject* sheet = nullptr;
    if (!waitFor([&] { return (sheet = w.findChild<QObject*>("mediaSheet")) != nullptr; }) ||
        !waitFor([&] { return sheet->property("opened").toBool(); }))
        return false;
    return QMetaObject::invokeMethod(sheet, "choose", Q_ARG(QVariant, int(pick)));
}

bool told(StoryScreen* s, StoryScreen::Phase until) {
    if (!reach(s, StoryScreen::Ready))
        return false;
    s->toggleMic();
    if (!reach(s, StoryScreen::Recording))
        return false;
    s->toggleMic();
    return reach(s, until);
}

// A street at dusk, drawn: a picture that shows the crop and the corners.
QString streetPhoto() {
    const QString path = QDir::temp().filePath(QStringLiteral("velorin-gallery-street.png"));
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 1000);
    sky.setColorAt(0, QColor("#2B1055"));
    sky.setColorAt(0.6, QColor("#D56A8C"));
    sky.setColorAt(1, QColor("#F6C28B"));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor("#1C1433"));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i)
        p.drawRect(i * 180, 420 + (i * 97) % 260, 150, 1000);
    p.setBrush(QColor("#FFD866"));
    for (int i = 0; i < 30; ++i)
        p.drawRect(30 + (i * 53) % 1500, 560 + (i * 71) % 380, 18, 26);
    p.end();
    image.save(path);
    return path;
}

} // namespace

QList<Scenario> storyScenarios() {
    const QString P = QStringLiteral("StoryScreen");
    const auto task = [](ScriptedServer& s, FakeServices&) {
        s.route("/api/story/task/", 200, kTask);
        s.route("/api/transcribe", 200, kHeard);
        s.route("/api/story/evaluate", 200, kResult);
    };
    QList<Scenario> list;
    list.append(
        {"story",
         "loading",
         P,
         {},
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/story/task/", ScriptedServer::Reply{200, kTask, {}, 60000, false});
         },
         [](QQuickWindow& w, FakeServices&) { return reach(story(w), StoryScreen::LoadingTask); }});
    list.append({"story", "ready", P, {}, task, [](QQuickWindow& w, FakeServices&) {
                     return reach(story(w), StoryScreen::Ready);
                 }});
    list.append({"story", "recording", P, {}, task, [](QQuickWindow& w, FakeServices&) {
                     StoryScreen* s = story(w);
                     if (!reach(s, StoryScreen::Ready))
                         return false;
                     s->toggleMic();
                     return reach(s, StoryScreen::Recording);
                 }});
    list.append(
        {"story",
         "evaluating",
         P,
         {},
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/story/task/", 200, kTask);
             s.route("/api/transcribe", 200, kHeard);
             s.route("/api/story/evaluate", ScriptedServer::Reply{200, kResult, {}, 60000, false});
         },
         [](QQuickWindow& w, FakeServices&) {
             StoryScreen* s = story(w);
             return told(s, StoryScreen::Evaluating) &&
                    waitFor([&] { return !s->transcript().isEmpty(); });
         }});
    list.append({"story",
                 "result",
                 P,
                 {},
                 task,
                 [](QQuickWindow& w, FakeServices&) { return told(story(w), StoryScreen::Result); },
                 1600});
    list.append({"story",
                 "result-bare",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/story/task/", 200, kTask);
                     s.route("/api/transcribe", 200,
                             R"({"text":"I got lost.","durationMs":1200,"pauseCount":0})");
                     s.route("/api/story/evaluate", 200,
                             R"({"score":35,"feedback":"Too short to show a structure."})");
                 },
                 [](QQuickWindow& w, FakeServices&) { return told(story(w), StoryScreen::Result); },
                 1600});
    list.append(
        {"story",
         "photo-task",
         P,
         {},
         [](ScriptedServer& s, FakeServices& f) {
             s.route("/api/story/task/", 200, kTask);
             s.route(
                 "/api/story/media-task", 200,
                 R"({"task":"Imagine you live on this street. Tell the story of one evening there."})");
             f.mediaPicker->next = PickedMedia{streetPhoto(), false};
         },
         [](QQuickWindow& w, FakeServices&) {
             StoryScreen* s = story(w);
             if (!reach(s, StoryScreen::Ready))
                 return false;
             return pickMedia(w, s, StoryScreen::LibraryPhoto) &&
                    waitFor([&] { return !s->mediaPath().isEmpty(); }) &&
                    reach(s, StoryScreen::Ready);
         },
         1600});
    list.append({"story",
                 "media-sheet",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices& f) {
                     s.route("/api/story/task/", 200, kTask);
                     f.mediaPicker->cameraReason =
                         QStringLiteral("No camera was found on this computer.");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     StoryScreen* s = story(w);
                     if (!reach(s, StoryScreen::Ready))
                         return false;
                     s->createTaskFromMedia();
                     return true;
                 }});
    list.append(
        {"story",
         "error-task",
         P,
         {},
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/story/task/", 500, R"({"error":"down"})");
         },
         [](QQuickWindow& w, FakeServices&) { return reach(story(w), StoryScreen::Error); }});
    list.append({"story",
                 "error-media-no-model",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices& f) {
                     s.route("/api/story/task/", 200, kTask);
                     s.route("/api/story/media-task", 503,
                             R"({"error":"a task from a photo or video needs a language model"})");
                     f.mediaPicker->next = PickedMedia{streetPhoto(), false};
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     StoryScreen* s = story(w);
                     if (!reach(s, StoryScreen::Ready))
                         return false;
                     return pickMedia(w, s, StoryScreen::LibraryPhoto) &&
                            reach(s, StoryScreen::Error);
                 }});
    return list;
}
