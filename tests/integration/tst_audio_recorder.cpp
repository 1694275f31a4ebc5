// The microphone service against the headless session's sound server: its
// FIFO-fed microphone ("mic"), a microphone added and removed while the test
// runs, the level meter, and recording from the chosen input.
#include "audio_recorder_qt.h"
#include "await.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <cmath>

namespace {

// `seconds` of a 440 Hz tone at `amplitude` (0..1), as the FIFO expects it.
QByteArray tone(double seconds, double amplitude) {
    const int n = int(16000 * seconds);
    QByteArray pcm(n * 2, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        qToLittleEndian(qint16(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / 16000.0)),
                        pcm.data() + 2 * i);
    return pcm;
}

QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool hasInput(const AudioRecorder& r, const QString& id) {
    for (const AudioInput& in : r.inputs())
        if (in.id == id)
            return true;
    return false;
}

} // namespace

class TestAudioRecorder : public QObject {
    Q_OBJECT

    QFile fifo;
    QTemporaryDir dir;

    // The pipe holds about two seconds of sound, so a short write returns at once.
    void feed(const QByteArray& pcm) {
        fifo.write(pcm);
        fifo.flush();
    }

private slots:
    void initTestCase() {
        const QString path = qEnvironmentVariable("VELORIN_TEST_MIC_FIFO");
        if (path.isEmpty())
            QSKIP("needs the headless session's microphone (run inside scripts/session.sh)");
        fifo.setFileName(path);
        QVERIFY(fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    }

    void meterAndRecordingFollowTheChosenInput() {
        QtAudioRecorder recorder;
        QVERIFY(waitFor([&] { return hasInput(recorder, "mic"); }));
        recorder.setInput("mic");
        recorder.startMonitor();
        feed(tone(1.0, 0.5));
        QVERIFY2(waitFor([&] { return recorder.level() > 0.3; }),
                 qPrintable(QString::number(recorder.level())));
        QVERIFY(recorder.level() < 0.6);
        feed(QByteArray(16000 * 2, '\0'));
        QVERIFY(waitFor([&] { return recorder.level() < 0.05; }));

        const QString wav = dir.filePath("take.wav");
        const std::shared_ptr<Recording> recording = await(recorder.start(wav));
        QVERIFY(recording);
        QCOMPARE(recording->path(), wav);
        QByteArray told;
        QObject::connect(recording.get(), &Recording::pcm,
                         [&](const QByteArray& samples) { told += samples; });
        feed(tone(0.8, 0.25));
        QTest::qWait(1200);
        const RecordingInfo info = await(recorder.stop());
        recorder.stopMonitor();
        QVERIFY(info.durationMs > 500);
        QFile f(wav);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll().mid(44);
        // What the recording told its listener is the file's data, to the last sample.
        QCOMPARE(told.size(), data.size());
        QVERIFY(told == data);
        const double loudest = QtAudioRecorder::peak(data);
        QVERIFY2(loudest > 0.15 && loudest < 0.35, qPrintable(QString::number(loudest)));
    }

    void removedInputFallsBackToTheDefault() {
        QtAudioRecorder recorder;
        QString lost;
        recorder.onFallback = [&](const QString& name) { lost = name; };
        const QString module =
            pactl({"load-module", "module-null-source", "source_name=velorin_spare"});
        QVERIFY2(!module.isEmpty(), "pactl could not add a microphone");
        QVERIFY(waitFor([&] { return hasInput(recorder, "velorin_spare"); }));
        QString shownAs;
        for (const AudioInput& in : recorder.inputs())
            if (in.id == "velorin_spare")
                shownAs = in.name;
        QVERIFY(!shownAs.isEmpty());
        recorder.setInput("velorin_spare");
        pactl({"unload-module", module});
        QVERIFY(waitFor([&] { return !hasInput(recorder, "velorin_spare"); }));
        QVERIFY(waitFor([&] { return !lost.isEmpty(); }));
        QCOMPARE(lost, shownAs);
        QCOMPARE(recorder.input(), QString());
        // Recording goes on, from the system default.
        QVERIFY(await(recorder.hasPermission()));
    }

private:
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }
};

QTEST_GUILESS_MAIN(TestAudioRecorder)
#include "tst_audio_recorder.moc"
