// The still frame taken from a real video through Qt Multimedia: a clip made
// here with ffmpeg turns from red to blue at one second, so the colour of the
// frame tells which moment was taken. And the picker's camera choices on a
// computer without a camera, and its file dialog where no desktop portal runs.
#include "await.h"
#include "frame_extractor_qt.h"
#include "media_picker_qt.h"
#include "service_unavailable.h"

#include <QCameraDevice>
#include <QImageReader>
#include <QMediaDevices>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestMediaPlatform : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Red for the first second, blue for the next, 25 frames a second.
    QString clip(const QSize& size) {
        const QString path =
            m_dir.filePath(QStringLiteral("clip-%1x%2.mp4").arg(size.width()).arg(size.height()));
        if (QFile::exists(path))
            return path;
        const QString s = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=" + s + ":r=25:d=1",
                      "-f", "lavfi", "-i", "color=c=blue:s=" + s + ":r=25:d=1", "-filter_complex",
                      "[0][1]concat=n=2:v=1:a=0", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y",
                      path});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            qWarning() << ffmpeg.readAllStandardError();
        return path;
    }

private slots:
    void withoutACamera_data() {
        QTest::addColumn<int>("type");
        QTest::newRow("photo") << int(MediaType::Photo);
        QTest::newRow("video") << int(MediaType::Video);
    }
    void withoutACamera() {
        QFETCH(int, type);
        if (!QMediaDevices::videoInputs().isEmpty())
            QSKIP("this computer has a camera");
        const QString reason("No camera was found on this computer.");
        QtMediaPicker picker;
        QCOMPARE(picker.cameraUnavailableReason(), reason);
        try {
            await(picker.pick(MediaSource::Camera, MediaType(type)));
            QFAIL("a camera pick without a camera");
        } catch (const ServiceUnavailable& e) {
            QCOMPARE(e.message(), reason);
        }
        QVERIFY_THROWS_EXCEPTION(ServiceUnavailable, picker.openCamera());
    }

    void fileDialogWithoutAPortal_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("glob");
        QTest::newRow("photo chosen") << int(MediaType::Photo) << true << "Choose a photo"
                                      << "*.png";
        QTest::newRow("video dismissed") << int(MediaType::Video) << false << "Choose a video"
                                         << "*.mp4";
    }
    void fileDialogWithoutAPortal() {
        QFETCH(int, type);
        QFETCH(bool, choose);
        QFETCH(QString, title);
        QFETCH(QString, glob);
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { width: 640; height: 480; visible: true }");
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QtMediaPicker picker;
        QCoro::Task<std::optional<PickedMedia>> picking =
            picker.pick(MediaSource::Library, MediaType(type));
        QObject* dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            dialog = window->findChild<QObject*>(QStringLiteral("mediaFileDialog"));
            return dialog != nullptr;
        }));
        QCOMPARE(dialog->property("title").toString(), title);
        QVERIFY(dialog->property("nameFilters").toStringList().join(' ').contains(glob));
        const QString file = m_dir.filePath(QStringLiteral("picked") + glob.mid(1));
        if (choose) {
            QFile picture(file);
            QVERIFY(picture.open(QIODevice::WriteOnly));
            picture.close();
            // As a learner would: open the file's folder, click the file, confirm.
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(m_dir.path()));
            auto* list = window->findChild<QQuickItem*>(QStringLiteral("fileDialogListView"));
            QVERIFY(list);
            QQuickItem* row = nullptr;
            // The folder holds this one picture; the list fills in the background.
            QVERIFY(QTest::qWaitFor([&] {
                if (list->property("count").toInt() != 1)
                    return false;
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                          Q_ARG(int, 0));
                return row != nullptr && row->isVisible();
            }));
            QTest::mouseClick(
                window, Qt::LeftButton, {},
                row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            QMetaObject::invokeMethod(dialog, "reject");
        }
        const std::optional<PickedMedia> picked = await(std::move(picking));
        QCOMPARE(picked.has_value(), choose);
        if (choose) {
            QCOMPARE(picked->path, file);
            QVERIFY(!picked->temporary);
        }
    }

    void frameAtPosition_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<bool>("blue");
        QTest::newRow("one second in")
            << QSize(320, 240) << qint64(1000) << QSize(320, 240) << true;
        QTest::newRow("half a second in")
            << QSize(320, 240) << qint64(500) << QSize(320, 240) << false;
        QTest::newRow("wide video, scaled")
            << QSize(1920, 1080) << qint64(1000) << QSize(1280, 720) << true;
    }
    void frameAtPosition() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is needed to make the test video (scripts/install-deps.sh)");
        QFETCH(QSize, size);
        QFETCH(qint64, positionMs);
        QFETCH(QSize, frameSize);
        QFETCH(bool, blue);
        const QString video = clip(size);
        QVERIFY(QFile::exists(video));
        const QString target = m_dir.filePath(QStringLiteral("frame-%1.jpg").arg(positionMs));
        QtFrameExtractor extractor;
        const QString written = await(extractor.extractFrame(video, positionMs, target));
        QCOMPARE(written, target);
        QImageReader reader(target);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage frame = reader.read();
        QCOMPARE(frame.size(), frameSize);
        const QColor c = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        if (blue)
            QVERIFY2(c.blue() > 180 && c.red() < 80, qPrintable(c.name()));
        else
            QVERIFY2(c.red() > 180 && c.blue() < 80, qPrintable(c.name()));
    }

    void notAVideo() {
        const QString path = m_dir.filePath(QStringLiteral("notes.mp4"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("plain text, not a video");
        f.close();
        QtFrameExtractor extractor;
        QVERIFY_THROWS_EXCEPTION(
            std::exception,
            await(extractor.extractFrame(path, 1000, m_dir.filePath(QStringLiteral("x.jpg")))));
    }
};

QTEST_MAIN(TestMediaPlatform)
#include "tst_media_platform.moc"
