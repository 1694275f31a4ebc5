// The camera path of storytelling against a fake camera: the capture page's
// state driven as the learner would, from the story's media choice to the
// uploaded picture, and every way of leaving the camera without one.
#include "await.h"
#include "capture.h"
#include "screen_rig.h"
#include "story.h"

#include <QBuffer>
#include <QImageReader>
#include <QtTest>

class TestCapture : public QObject, ScreenRig {
    Q_OBJECT

    std::unique_ptr<StoryScreen> opened() {
        server->enqueue(200, R"({"task":"Tell me about a trip."})");
        auto s = std::make_unique<StoryScreen>();
        s->setProperty("userId", "u1");
        await(s->_loadTask());
        fakes.mediaPicker->capturePage = true;
        server->route("/api/story/media-task", 200, R"({"task":"Tell the story of this moment."})");
        return s;
    }
    // The capture page as its view makes it, once the story pushed it.
    std::unique_ptr<CaptureScreen> cameraShown(bool video) {
        if (!waitUntil([&] { return root->currentPage() == "CaptureScreen"; }))
            return {};
        auto page = std::make_unique<CaptureScreen>();
        page->setProperty("video", video);
        page->setNavigator(root.get());
        page->start();
        return page;
    }
    QStringList captureFiles() const {
        return QDir(fakes.tempFiles->directory()).entryList({"velorin-capture-*"}, QDir::Files);
    }
    int widthUploaded() const {
        for (const auto& request : server->requests) {
            if (request.path != "/api/story/media-task")
                continue;
            for (const auto& part : ScriptedServer::formParts(request)) {
                if (part.name != "image")
                    continue;
                QBuffer buffer;
                buffer.setData(part.body);
                QImageReader reader(&buffer);
                return reader.format() == "jpeg" ? reader.read().width() : -1;
            }
        }
        return 0;
    }

private slots:
    void init() { setUpScreen(QStringLiteral("StoryScreen")); }
    void cleanup() { tearDownScreen(); }

    void takenAndUsed_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("uploadedWidth");
        QTest::newRow("photo") << false << 1280;
        QTest::newRow("video") << true << 64;
    }
    void takenAndUsed() {
        QFETCH(bool, video);
        QFETCH(int, uploadedWidth);
        auto s = opened();
        auto picking =
            s->_taskFromMedia(video ? StoryScreen::CameraVideo : StoryScreen::CameraPhoto);
        auto page = cameraShown(video);
        QVERIFY(page);
        QCOMPARE(root->depth(), 2);
        QVERIFY(waitUntil([&] { return page->phase() == CaptureScreen::Live; }));
        FakeCameraBackend* camera = fakes.mediaPicker->camera;
        QVERIFY(camera);
        QCOMPARE(page->actionText(), video ? QString("Start recording") : QString("Take photo"));

        page->shoot();
        const QString captured = page->file();
        QVERIFY(QFileInfo(captured).fileName().startsWith("velorin-capture-"));
        QCOMPARE(QFileInfo(captured).dir(), QDir(fakes.tempFiles->directory()));
        if (video) {
            QCOMPARE(page->phase(), CaptureScreen::Recording);
            QCOMPARE(page->actionText(), QString("Stop recording"));
            camera->recorded(4200);
            QCOMPARE(page->elapsedText(), QString("0:04 / 0:15"));
            QCOMPARE(page->status(), QString::fromUtf8("Recording — stop when you are done."));
            QVERIFY(!camera->calls.contains("stopRecording"));
            // The longest recording ends by itself.
            camera->recorded(15040);
            QCOMPARE(page->phase(), CaptureScreen::Saving);
            QCOMPARE(page->elapsedText(), QString("0:15 / 0:15"));
            QVERIFY(camera->calls.contains("stopRecording"));
        }
        await(std::move(picking));

        QCOMPARE(root->depth(), 1);
        QVERIFY(camera->calls.contains("stop"));
        QCOMPARE(s->phase(), StoryScreen::Ready);
        QCOMPARE(s->task(), QString("Tell the story of this moment."));
        QVERIFY(s->hasMedia());
        QCOMPARE(widthUploaded(), uploadedWidth);
        if (video) {
            QCOMPARE(fakes.frameExtractor->videos, QStringList{captured});
            QCOMPARE(fakes.frameExtractor->positions, QList<qint64>{1000});
        } else {
            QVERIFY(fakes.frameExtractor->videos.isEmpty());
        }
        // The capture served its purpose: only the shown picture stays.
        QVERIFY(!QFile::exists(captured));
        QVERIFY(captureFiles().isEmpty());
        page.reset(); // the view goes after the pop
        QVERIFY(QFile::exists(s->mediaPath()));
    }

    void leftWithoutAPicture_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("failed");
        QTest::newRow("photo cancelled") << false << "cancel" << false;
        QTest::newRow("recording cancelled") << true << "cancel" << false;
        QTest::newRow("page closed while recording") << true << "closed" << false;
        QTest::newRow("camera refused") << false << "refused" << true;
        QTest::newRow("camera lost while recording") << true << "lost" << true;
        QTest::newRow("camera lost while saving a photo") << false << "lost" << true;
    }
    void leftWithoutAPicture() {
        QFETCH(bool, video);
        QFETCH(QString, how);
        QFETCH(bool, failed);
        auto s = opened();
        if (how == "refused")
            fakes.mediaPicker->cameraFailsOnStart = QStringLiteral("Camera access was refused.");
        auto picking =
            s->_taskFromMedia(video ? StoryScreen::CameraVideo : StoryScreen::CameraPhoto);
        auto page = cameraShown(video);
        QVERIFY(page);
        FakeCameraBackend* camera = fakes.mediaPicker->camera;
        QVERIFY(camera);
        if (how != "refused") {
            QVERIFY(waitUntil([&] { return page->phase() == CaptureScreen::Live; }));
            // Shot or recording under way; a photo still being written.
            if (video || how == "lost")
                page->shoot();
            QVERIFY(video || how != "lost" || page->phase() == CaptureScreen::Saving);
        }
        const QString started = page->file();
        QVERIFY(started.isEmpty() || QFile::exists(started));
        if (how == "cancel") {
            page->cancel();
        } else if (how == "closed") {
            root->replaceAll(QStringLiteral("HomeScreen"));
            page.reset();
        } else if (how == "lost") {
            camera->fail(QStringLiteral("The camera was disconnected."));
        }
        await(std::move(picking));
        QTest::qWait(50); // a photo finishing after the page gave up on it

        if (how != "closed")
            QCOMPARE(root->currentPage(), QString("StoryScreen"));
        QCOMPARE(requestsTo("/api/story/media-task"), 0);
        QVERIFY(fakes.frameExtractor->videos.isEmpty());
        QVERIFY(captureFiles().isEmpty());
        QVERIFY(!s->hasMedia());
        if (failed) {
            QCOMPARE(s->phase(), StoryScreen::Error);
            QCOMPARE(s->errorText(), QString(StoryScreen::mediaError));
        } else {
            QCOMPARE(s->phase(), StoryScreen::Ready);
            QCOMPARE(s->task(), QString("Tell me about a trip."));
        }
        QCOMPARE(root->depth(), 1);
    }

    void keysDoNothingUntilTheCameraIsLive() {
        auto pushing = root->push(QStringLiteral("CaptureScreen"));
        auto page = std::make_unique<CaptureScreen>();
        page->setNavigator(root.get());
        QVERIFY(!page->canShoot());
        page->shoot(); // before start: no camera, no file
        QVERIFY(page->file().isEmpty());
        page->start();
        QCOMPARE(page->phase(), CaptureScreen::Starting);
        page->shoot();
        QVERIFY(page->file().isEmpty());
        QVERIFY(!fakes.mediaPicker->camera->calls.contains("photo"));
        QVERIFY(waitUntil([&] { return page->canShoot(); }));
        page->shoot();
        page->shoot(); // a second press while saving takes no second photo
        QCOMPARE(fakes.mediaPicker->camera->calls.count("photo"), 1);
        const QVariantMap closedWith = await(std::move(pushing)).toMap();
        QCOMPARE(closedWith.value("path").toString(), page->file());
    }
};

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
