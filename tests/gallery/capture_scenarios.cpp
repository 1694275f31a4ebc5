// The camera page: live for a photo and for a video, recording, and the
// story's error after the camera was refused.
#include "capture.h"
#include "gallery.h"
#include "story.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

namespace {

const QByteArray kTask = R"({"task":"Tell me about a time you got lost in a new city."})";

CaptureScreen* capture(QQuickWindow& w) {
    CaptureScreen* c = nullptr;
    waitFor([&] { return (c = stateOf<CaptureScreen>(w)) != nullptr; });
    return c;
}

// What a webcam on a desk might see, drawn, so the viewfinder is not black.
void showPicture(CaptureScreen* c) {
    auto* sink = qobject_cast<QVideoSink*>(c->videoSink());
    if (!sink)
        return;
    QImage image(1280, 720, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient wall(0, 0, 0, 720);
    wall.setColorAt(0, QColor("#F3E3C3"));
    wall.setColorAt(1, QColor("#C9A27A"));
    p.fillRect(image.rect(), wall);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#6B4F3A"));
    p.drawRect(0, 520, 1280, 200);
    p.setBrush(QColor("#2F6F8F"));
    p.drawRoundedRect(180, 300, 260, 220, 24, 24);
    p.setBrush(QColor("#E8574A"));
    p.drawEllipse(QPoint(820, 430), 90, 90);
    p.setBrush(QColor("#FFFFFF"));
    p.drawRect(960, 120, 220, 160);
    p.end();
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y),
                    size_t(image.width()) * 4);
    frame.unmap();
    sink->setVideoFrame(frame);
}

bool live(QQuickWindow& w) {
    CaptureScreen* c = capture(w);
    if (!c || !waitFor([&] { return c->phase() == CaptureScreen::Live; }))
        return false;
    showPicture(c);
    return true;
}

} // namespace

QList<Scenario> captureScenarios() {
    const QString P = QStringLiteral("CaptureScreen");
    QList<Scenario> list;
    list.append({"capture", "live-photo", P, {}, {}, [](QQuickWindow& w, FakeServices&) {
                     return live(w);
                 }});
    list.append(
        {"capture", "live-video", P, {{"video", true}}, {}, [](QQuickWindow& w, FakeServices&) {
             return live(w);
         }});
    list.append(
        {"capture", "recording", P, {{"video", true}}, {}, [](QQuickWindow& w, FakeServices& f) {
             if (!live(w))
                 return false;
             CaptureScreen* c = capture(w);
             c->shoot();
             f.mediaPicker->camera->recorded(6400);
             return c->phase() == CaptureScreen::Recording;
         }});
    list.append({"capture",
                 "error",
                 QStringLiteral("StoryScreen"),
                 {},
                 [](ScriptedServer& s, FakeServices& f) {
                     s.route("/api/story/task/", 200, kTask);
                     f.mediaPicker->capturePage = true;
                     f.mediaPicker->cameraFailsOnStart =
                         QStringLiteral("Camera access was refused.");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     StoryScreen* s = nullptr;
                     if (!waitFor([&] { return (s = stateOf<StoryScreen>(w)) != nullptr; }) ||
                         !waitFor([&] { return s->phase() == StoryScreen::Ready; }))
                         return false;
                     s->createTaskFromMedia();
                     QObject* sheet = nullptr;
                     if (!waitFor([&] {
                             return (sheet = w.findChild<QObject*>("mediaSheet")) != nullptr;
                         }) ||
                         !waitFor([&] { return sheet->property("opened").toBool(); }))
                         return false;
                     QMetaObject::invokeMethod(sheet, "choose",
                                               Q_ARG(QVariant, int(StoryScreen::CameraPhoto)));
                     return waitFor([&] { return s->phase() == StoryScreen::Error; });
                 }});
    return list;
}
