// Storytelling's state against fake devices and a scripted server: the phases
// from task to result, every failure with its text, and tasks made from a
// photo or a video frame, down to the picture that is uploaded and removed.
#include "api.h"
#include "await.h"
#include "screen_rig.h"
#include "story.h"

#include <QBuffer>
#include <QImageReader>
#include <QSignalSpy>
#include <QtTest>

namespace {

QByteArray heard(const QString& text) {
    return QJsonDocument(QJsonObject{{"text", text}, {"durationMs", 9000}, {"pauseCount", 2}})
        .toJson(QJsonDocument::Compact);
}

const QByteArray kEvaluation =
    R"({"score":72,"feedback":"Clear start, weak ending.","improved":"Last summer I went...","connectors":["first","then"]})";

} // namespace

class TestStory : public QObject, ScreenRig {
    Q_OBJECT

    QTemporaryDir m_files; // the learner's own pictures and videos

    std::unique_ptr<StoryScreen> opened(const QString& task = "Tell me about a trip.") {
        server->enqueue(200, QJsonDocument(QJsonObject{{"task", task}}).toJson());
        auto s = std::make_unique<StoryScreen>();
        s->setProperty("userId", "u1");
        await(s->_loadTask());
        return s;
    }
    static void tell(StoryScreen& s) {
        await(s._toggleMic());
        QCOMPARE(s.phase(), StoryScreen::Recording);
        await(s._toggleMic());
    }
    QString photo(int width, int height, const char* format = "png") {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 40));
        const QString path = m_files.filePath(QStringLiteral("photo-%1.%2").arg(width).arg(format));
        image.save(path, format);
        return path;
    }
    // The picture of the last media-task upload, and its form fields.
    QImage uploaded(QHash<QByteArray, QByteArray>* fields = nullptr) {
        for (auto it = server->requests.crbegin(); it != server->requests.crend(); ++it) {
            if (it->path != "/api/story/media-task")
                continue;
            QImage image;
            for (const auto& part : ScriptedServer::formParts(*it)) {
                if (part.name == "image") {
                    QBuffer buffer;
                    buffer.setData(part.body);
                    QImageReader reader(&buffer);
                    if (reader.format() == "jpeg")
                        image = reader.read();
                } else if (fields) {
                    fields->insert(part.name, part.body);
                }
            }
            return image;
        }
        return {};
    }

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    void fromTaskToResultAndAgain() {
        auto s = opened();
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QCOMPARE(s->task(), QString("Tell me about a trip."));
        QCOMPARE(fakes.speech->spoken.last(), QString("Tell me about a trip."));
        QCOMPARE(s->caption(), QString("Click and tell your story (4–6 sentences)"));
        QVERIFY(s->mediaEnabled());

        server->route("/api/transcribe", 200, heard("First we flew to Rome. Then we ate."));
        server->route("/api/story/evaluate", 200, kEvaluation);
        await(s->_toggleMic());
        QCOMPARE(s->phase(), StoryScreen::Recording);
        QVERIFY(!s->mediaEnabled());
        QCOMPARE(s->caption(), QString::fromUtf8("Speak your story — click to finish"));
        const QString file = fakes.recorder->started.last();
        QVERIFY(QFileInfo(file).fileName().startsWith("velorin-story-"));
        await(s->_toggleMic());
        QCOMPARE(s->phase(), StoryScreen::Result);
        QVERIFY(!QFile::exists(file));
        const QJsonObject body = lastBody("/api/story/evaluate");
        QCOMPARE(body.value("userId").toString(), QString("u1"));
        QCOMPARE(body.value("task").toString(), QString("Tell me about a trip."));
        QCOMPARE(body.value("story").toString(), QString("First we flew to Rome. Then we ate."));
        QCOMPARE(s->score(), 72.0);
        QCOMPARE(s->connectors(), (QStringList{"first", "then"}));
        QCOMPARE(s->improved(), QString("Last summer I went..."));
        QCOMPARE(s->transcript(), QString("First we flew to Rome. Then we ate."));
        QVERIFY(s->mediaEnabled());

        s->tellAgain();
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QCOMPARE(s->task(), QString("Tell me about a trip."));
        QVERIFY(s->transcript().isEmpty());
        QVERIFY(!s->hasResult());
        QCOMPARE(requestsTo("/api/story/task/u1"), 1);
    }

    void aHiddenPaneDoesNotReadTheTask() {
        server->enqueue(200, R"({"task":"Describe your morning."})");
        StoryScreen s;
        s.setProperty("userId", "u1");
        s.setProperty("shown", false);
        await(s._loadTask());
        QCOMPARE(s.phase(), StoryScreen::Ready);
        QVERIFY(fakes.speech->spoken.isEmpty());
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("failing"); // the path that fails
        QTest::addColumn<QString>("text");
        QTest::newRow("task") << QByteArray("/api/story/task/")
                              << QString("Could not get a speaking task.\nCheck your internet "
                                         "connection, then try again.");
        QTest::newRow("transcription") << QByteArray("/api/transcribe")
                                       << QString("Could not transcribe your story. Try again.");
        QTest::newRow("evaluation")
            << QByteArray("/api/story/evaluate") << QString("Evaluation failed. Try again.");
    }
    void failures() {
        QFETCH(QByteArray, failing);
        QFETCH(QString, text);
        server->route(failing, 500, R"({"error":"down"})");
        server->route("/api/story/task/", 200, R"({"task":"Describe your best friend."})");
        server->route("/api/transcribe", 200, heard("My best friend is Ana."));
        server->route("/api/story/evaluate", 200, kEvaluation);
        auto s = std::make_unique<StoryScreen>();
        s->setProperty("userId", "u1");
        await(s->_loadTask());
        if (s->phase() == StoryScreen::Ready)
            tell(*s);
        QCOMPARE(s->phase(), StoryScreen::Error);
        QCOMPARE(s->errorText(), text);
        QVERIFY(s->errorHint().isEmpty());
        if (failing == "/api/transcribe") // kept: only a transcribed story is deleted
            QVERIFY(QFile::exists(fakes.recorder->started.last()));

        // "Try again" always fetches a new generated task.
        server->route("/api/story/task/", 200, R"({"task":"Describe your home."})");
        const int before = requestsTo("/api/story/task/u1");
        s->loadTask();
        QVERIFY(waitUntil([&] { return s->phase() != StoryScreen::LoadingTask; }));
        QCOMPARE(requestsTo("/api/story/task/u1"), before + 1);
    }

    void silenceAndRefusedMicrophone() {
        auto s = opened();
        fakes.recorder->permission = false;
        await(s->_toggleMic());
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QVERIFY(fakes.recorder->started.isEmpty());

        fakes.recorder->permission = true;
        server->route("/api/transcribe", 200, heard("  "));
        tell(*s);
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QCOMPARE(requestsTo("/api/story/evaluate"), 0);
        QVERIFY(s->errorText().isEmpty());
    }

    void resultWithoutExtras() {
        auto s = opened();
        server->route("/api/transcribe", 200, heard("I went home."));
        server->route("/api/story/evaluate", 200, R"({"score":40,"connectors":null})");
        tell(*s);
        QCOMPARE(s->phase(), StoryScreen::Result);
        QVERIFY(s->connectors().isEmpty());
        QVERIFY(s->improved().isEmpty());
        QVERIFY(s->feedback().isEmpty());
    }

    void tasksFromMedia_data() {
        QTest::addColumn<int>("pick");
        QTest::addColumn<int>("width"); // of the photo picked
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<int>("uploadedWidth");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("caption");
        QTest::newRow("large library photo")
            << int(StoryScreen::LibraryPhoto) << 4000 << false << 1280 << "photo"
            << "Photo";
        QTest::newRow("small camera photo")
            << int(StoryScreen::CameraPhoto) << 800 << true << 800 << "photo"
            << "Photo";
        QTest::newRow("recorded video")
            << int(StoryScreen::CameraVideo) << 0 << true << 64 << "video"
            << "Video moment";
        QTest::newRow("chosen video")
            << int(StoryScreen::LibraryVideo) << 0 << false << 64 << "video"
            << "Video moment";
    }
    void tasksFromMedia() {
        QFETCH(int, pick);
        QFETCH(int, width);
        QFETCH(bool, temporary);
        QFETCH(int, uploadedWidth);
        QFETCH(QString, source);
        QFETCH(QString, caption);
        auto s = opened();
        QString picked = width ? photo(width, width * 3 / 4) : m_files.filePath("clip.mp4");
        if (!width) {
            QFile f(picked);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not really a video; the fake extractor does not read it");
        }
        fakes.mediaPicker->next = PickedMedia{picked, temporary};
        server->route("/api/story/media-task", 200, R"({"task":"Tell the story of this moment."})");
        await(s->_taskFromMedia(StoryScreen::MediaPick(pick)));

        const bool camera = pick == StoryScreen::CameraPhoto || pick == StoryScreen::CameraVideo;
        const bool video = source == "video";
        QCOMPARE(fakes.mediaPicker->asked.size(), 1);
        QCOMPARE(fakes.mediaPicker->asked.last().first,
                 camera ? MediaSource::Camera : MediaSource::Library);
        QCOMPARE(fakes.mediaPicker->asked.last().second,
                 video ? MediaType::Video : MediaType::Photo);
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QCOMPARE(s->task(), QString("Tell the story of this moment."));
        QCOMPARE(fakes.speech->spoken.last(), QString("Tell the story of this moment."));
        QCOMPARE(s->mediaCaption(), caption);
        if (video)
            QCOMPARE(fakes.frameExtractor->positions, QList<qint64>{1000});
        QHash<QByteArray, QByteArray> fields;
        const QImage image = uploaded(&fields);
        QCOMPARE(image.width(), uploadedWidth); // a JPEG, or it does not read
        QCOMPARE(fields.value("source"), source.toUtf8());
        QCOMPARE(fields.value("userId"), QByteArray("u1"));

        // The shown picture is a private copy; the learner's own file stays.
        const QString shown = s->mediaPath();
        QVERIFY(QFile::exists(shown));
        QVERIFY(shown != picked);
        QCOMPARE(QFile::exists(picked), !temporary);

        // "Tell it again" keeps the picture; a new generated task drops it.
        server->route("/api/transcribe", 200, heard("A girl walks by."));
        server->route("/api/story/evaluate", 200, kEvaluation);
        tell(*s);
        s->tellAgain();
        QCOMPARE(s->mediaPath(), shown);
        QCOMPARE(s->mediaCaption(), caption);
        server->enqueue(200, R"({"task":"Describe a rainy day."})");
        await(s->_loadTask());
        QVERIFY(s->mediaPath().isEmpty());
        QVERIFY(s->mediaCaption().isEmpty());
        QVERIFY(!QFile::exists(shown));
    }

    void mediaFailures_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("hint");
        QTest::newRow("picker error") << "picker" << false;
        QTest::newRow("no frame") << "frame" << false;
        QTest::newRow("not a picture") << "photo" << false;
        QTest::newRow("upload refused") << "500" << false;
        QTest::newRow("no language model") << "503" << true;
    }
    void mediaFailures() {
        QFETCH(QString, what);
        QFETCH(bool, hint);
        auto s = opened();
        StoryScreen::MediaPick pick = StoryScreen::LibraryPhoto;
        fakes.mediaPicker->next = PickedMedia{photo(640, 480), false};
        if (what == "picker") {
            fakes.mediaPicker->failure = QStringLiteral("No file chooser is available.");
        } else if (what == "frame") {
            pick = StoryScreen::LibraryVideo;
            fakes.frameExtractor->fail = true;
        } else if (what == "photo") {
            const QString text = m_files.filePath("notes.jpg");
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("plain text");
            f.close();
            fakes.mediaPicker->next = PickedMedia{text, false};
        }
        const int status = what.toInt();
        server->route("/api/story/media-task", status ? status : 200,
                      status ? R"({"error":"x"})" : R"({"task":"x"})");
        await(s->_taskFromMedia(pick));
        QCOMPARE(s->phase(), StoryScreen::Error);
        // Without a language model another photo cannot help: the screen
        // says so and offers the coach's topic instead.
        QCOMPARE(
            s->errorText(),
            hint
                ? QString("Stories from a photo or video are not available on your server yet.")
                : QString("Could not create a story from that media. Try another photo or video."));
        QCOMPARE(s->errorHint().isEmpty(), !hint);
        QCOMPARE(s->retryText(),
                 hint ? QString("Get a topic from your coach") : QString("Try again"));
        const QString shown = s->mediaPath();
        const QStringList left =
            QDir(fakes.tempFiles->directory()).entryList({"velorin-photo-*", "velorin-frame-*"});
        QCOMPARE(left.size(), shown.isEmpty() ? 0 : 1); // no picture left behind

        // "Try again": a generated task, without the picture.
        server->enqueue(200, R"({"task":"Describe your street."})");
        await(s->_loadTask());
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QVERIFY(s->mediaPath().isEmpty());
        if (!shown.isEmpty())
            QVERIFY(!QFile::exists(shown));
    }

    void theMediaSheet() {
        auto s = opened();
        QSignalSpy asked(s.get(), &StoryScreen::mediaSheetRequested);
        // Dismissed: nothing changes.
        s->createTaskFromMedia();
        QCOMPARE(asked.size(), 1);
        s->answerMediaSheet(-1);
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QVERIFY(fakes.mediaPicker->asked.isEmpty());
        // A cancelled picker: nothing changes either.
        fakes.mediaPicker->next.reset();
        s->createTaskFromMedia();
        s->answerMediaSheet(StoryScreen::LibraryVideo);
        QVERIFY(waitUntil([&] { return fakes.mediaPicker->asked.size() == 1; }));
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QCOMPARE(s->task(), QString("Tell me about a trip."));
        QCOMPARE(requestsTo("/api/story/media-task"), 0);

        // Not while a story is being recorded.
        await(s->_toggleMic());
        QVERIFY(!s->mediaEnabled());
        s->createTaskFromMedia();
        QCOMPARE(asked.size(), 2);
    }
};

QTEST_MAIN(TestStory)
#include "tst_story.moc"
