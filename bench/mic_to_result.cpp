// From the end of speech (the tap that stops recording, given the moment the
// last word is out) to the result card on screen, against the real
// velorin-server on loopback: the practice page (PracticeScreen.qml and its
// PracticeState) in a window rendered by the software renderer, a microphone
// that says a ~3 s utterance spoken by espeak-ng at real time, in 100 ms
// pieces, the app's own client and its spoken take. Prints p50/p95 per split;
// never judges.
//
//   mic_to_result [attempts] [--upload]   (default 10, after one warm-up)
//
// The take streams the audio while it is spoken; --upload turns streaming
// off, so the recording is uploaded to /transcribe after the tap.
//
// Splits of one attempt, all on one clock:
//   transcript     from the tap to the moment the attempt is sent: the
//                  streamed result (or the upload and its transcription)
//   upload         (--upload) /transcribe round trip minus the server's time
//   transcription  (--upload) the server's handling time (Server-Timing)
//   scoring        /practice/attempt round trip
//   rendering      from the scored reply to the next frame swapped, which is
//                  the first to hold the result card (its 450 ms fade-in
//                  follows and is not counted)
//   sounds         from the tap to the sound-by-sound assessment on the card
#include "api.h"
#include "await.h"
#include "fake_services.h"
#include "practice.h"
#include "transcription_stream.h"

#include <malloc.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// A sentence of the server's own bank (topic 1, beginner): about 3.1 s at
// espeak-ng's default rate.
const QString kSentence = QStringLiteral("I usually get up at seven and have a quick breakfast.");
constexpr int kHoldListeningMs = 500;
constexpr int kLookAtResultMs = 700; // the card's entrance animation is 450 ms

QElapsedTimer g_clock;
QProcess* g_server = nullptr;

double nowMs() {
    return double(g_clock.nsecsElapsed()) / 1e6;
}

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "mic_to_result: %s\n", qPrintable(why));
    if (g_server) {
        g_server->kill();
        g_server->waitForFinished(5000);
    }
    std::exit(1);
}

// Runs the event loop until `done` holds; false after `timeoutMs`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    QTimer wake; // only so that a time-out is noticed while nothing happens
    wake.start(100);
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The app's event loop deletes what deleteLater() queued (replies,
        // the result card's old delegates); events pumped from main() without
        // exec() never do, so this loop does it as QTest::qWait does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void idle(int ms) {
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(program + " failed: " + QString::fromLocal8Bit(p.readAll()) + p.errorString());
    return QString::fromLocal8Bit(p.readAll());
}

// The utterance as the recorder would leave it: 16 kHz mono 16-bit WAV.
QString makeUtterance(const QDir& dir) {
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (espeak.isEmpty() || sox.isEmpty())
        fail(QStringLiteral("needs espeak-ng and sox (scripts/install-deps.sh)"));
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    const QString take = dir.filePath(QStringLiteral("take.wav"));
    run(espeak,
        {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), spoken, kSentence});
    run(sox, {spoken, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
              QStringLiteral("signed-integer"), take});
    return take;
}

// A microphone that says the prepared utterance at real time, 100 ms at a
// time, and when stopped leaves it where the session asked for its recording.
class SpokenRecorder : public AudioRecorder {
public:
    SpokenRecorder(QString clip, qint64 durationMs)
        : m_clip(std::move(clip)), m_durationMs(durationMs) {
        QFile f(m_clip);
        if (f.open(QIODevice::ReadOnly))
            m_pcm = f.readAll().mid(44);
        m_clock.setInterval(100);
        QObject::connect(&m_clock, &QTimer::timeout, &m_clock, [this] {
            const QByteArray piece = m_pcm.mid(m_said, 3200);
            m_said += piece.size();
            recorded(piece);
            if (m_said >= m_pcm.size()) {
                m_clock.stop();
                spokenAt = nowMs();
            }
        });
    }

    // When the last piece was handed over; negative while still speaking.
    double spokenAt = -1;

    QCoro::Task<bool> hasPermission() override { co_return true; }
    QCoro::Task<std::shared_ptr<Recording>> start(QString path) override {
        m_path = path;
        m_said = 0;
        spokenAt = -1;
        m_clock.start();
        co_return beginRecording(path);
    }
    QCoro::Task<RecordingInfo> stop() override {
        m_clock.stop();
        endRecording();
        const QString path = std::exchange(m_path, QString());
        QFile::remove(path);
        if (!QFile::copy(m_clip, path))
            throw std::runtime_error("cannot write the recording");
        co_return RecordingInfo{path, m_durationMs};
    }
    bool isRecording() const override { return !m_path.isEmpty(); }
    QList<AudioInput> inputs() const override { return {}; }
    void startMonitor() override {}
    void stopMonitor() override {}
    double level() const override { return 0; }

private:
    QString m_clip;
    qint64 m_durationMs;
    QString m_path;
    QByteArray m_pcm;
    qsizetype m_said = 0;
    QTimer m_clock;
};

struct Exchange {
    double sent = -1;
    double done = -1;
    double serverMs = -1;
};

// Watches the app's client: a reply becomes a child of the manager the moment
// its request is issued, and the manager reports it when it ends.
class RequestWatch : public QObject {
public:
    explicit RequestWatch(QNetworkAccessManager& nam) {
        nam.installEventFilter(this);
        connect(&nam, &QNetworkAccessManager::finished, this, [this](QNetworkReply* reply) {
            Exchange e;
            e.sent = m_issued.value(reply, -1);
            e.done = nowMs();
            static const QRegularExpression dur(QStringLiteral("(?:^|[;,])\\s*dur=([0-9.]+)"));
            const auto m = dur.match(QString::fromLatin1(reply->rawHeader("Server-Timing")));
            if (m.hasMatch())
                e.serverMs = m.captured(1).toDouble();
            const QString path = reply->url().path();
            if (path.endsWith(QLatin1String("/transcribe")))
                transcribe = e;
            else if (path.endsWith(QLatin1String("/practice/attempt")))
                attempt = e;
            if (onFinished)
                onFinished(path);
        });
    }
    void clear() {
        m_issued.clear();
        transcribe = attempt = {};
    }

    Exchange transcribe;
    Exchange attempt;
    std::function<void(const QString&)> onFinished;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded)
            m_issued.insert(static_cast<QChildEvent*>(event)->child(), nowMs());
        return false;
    }

private:
    QHash<QObject*, double> m_issued;
};

struct Attempt {
    double transcript, upload, transcription, scoring, rendering, sounds, total;
};

// Nearest rank: with 10 values p50 is the 5th smallest, p95 the largest.
double percentile(QList<double> v, double p) {
    std::sort(v.begin(), v.end());
    const qsizetype rank = qsizetype(std::ceil(p * double(v.size())));
    return v.at(std::clamp<qsizetype>(rank - 1, 0, v.size() - 1));
}

// The process's resident memory in MB, as the kernel counts it.
double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const auto m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

// Where the resident memory lies: the malloc heap, other anonymous mappings
// (thread arenas, the JS engine's own heap, graphics buffers), files.
QString residentBreakdown() {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    double heap = 0, anon = 0, files = 0;
    QString kind;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 5 && f[0].contains('-')) {
            const QString path = f.size() >= 6 ? QString::fromUtf8(f[5]) : QString();
            kind = path == QLatin1String("[heap]")          ? QStringLiteral("heap")
                   : path.isEmpty() || path.startsWith('[') ? QStringLiteral("anon")
                                                            : QStringLiteral("file");
        } else if (line.startsWith("Rss:") && f.size() >= 2) {
            const double mb = f[1].toDouble() / 1024.0;
            (kind == QLatin1String("heap")   ? heap
             : kind == QLatin1String("anon") ? anon
                                             : files) += mb;
        }
    }
    const struct mallinfo2 mi = mallinfo2();
    return QStringLiteral("heap %1 (malloc in use %4, free %5), anonymous %2, files %3")
        .arg(heap, 0, 'f', 1)
        .arg(anon, 0, 'f', 1)
        .arg(files, 0, 'f', 1)
        .arg(double(mi.uordblks) / 1048576.0, 0, 'f', 1)
        .arg(double(mi.fordblks) / 1048576.0, 0, 'f', 1);
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

QQuickItem* findResultCard(QQuickItem* root) {
    for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
        if (QByteArray(item->metaObject()->className()).startsWith("ResultCard"))
            return item;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Real rendering without a display, as the headless session draws.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    g_clock.start();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    int attempts = 10;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--upload")
            TranscriptionStream::enabled = false;
        else
            attempts = std::max(1, std::atoi(argv[i]));
    }
    const QString loadBefore = loadAverage();

    FakeServices::install();
    QTemporaryDir dir;
    const QString clip = makeUtterance(QDir(dir.path()));
    const qint64 clipBytes = QFileInfo(clip).size();
    const qint64 clipMs = (clipBytes - 44) * 1000 / (16000 * 2);
    auto spoken = std::make_unique<SpokenRecorder>(clip, clipMs);
    SpokenRecorder* mic = spoken.get();
    Services::install(std::move(spoken));

    // The server, as `make run` starts it, on a free port with its own database.
    QProcess server;
    server.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/velorin-server"));
    server.setArguments({QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))});
    QDir(dir.path()).mkdir(QStringLiteral("data"));
    server.start();
    if (!server.waitForStarted(10000))
        fail(QStringLiteral("cannot start ") + server.program());
    g_server = &server;
    QString serverLog;
    QString address;
    static const QRegularExpression listening(QStringLiteral("listening on (http://[0-9.:]+)/api"));
    QObject::connect(&server, &QProcess::readyReadStandardError, [&] {
        // Drained all along, so its request log never fills the pipe.
        serverLog += QString::fromLocal8Bit(server.readAllStandardError());
        if (address.isEmpty()) {
            const auto m = listening.match(serverLog);
            if (m.hasMatch())
                address = m.captured(1);
        }
    });
    if (!waitUntil([&] { return !address.isEmpty(); }, 20000))
        fail(QStringLiteral("server did not start: ") + serverLog);
    const auto stopServer = qScopeGuard([&] {
        g_server = nullptr;
        server.terminate();
        server.waitForFinished(10000);
    });

    QJsonObject user;
    Topic topic;
    try {
        await(Api::setServer(address));
        await(Api::health());
        user = await(Api::registerUser(
            QStringLiteral("Bench Learner"), QStringLiteral("bench@example.org"),
            QStringLiteral("bench-pass-1"), QStringLiteral("beginner"), std::nullopt));
        topic = await(Api::topics()).first();
    } catch (const std::exception& e) {
        fail(QStringLiteral("client set-up failed: ") + QString::fromUtf8(e.what()));
    }
    RequestWatch watch(Api::network());

    const QVariantMap item{
        {QStringLiteral("sentence"), kSentence},
        {QStringLiteral("topicId"), topic.id},
        {QStringLiteral("style"), QStringLiteral("friendly")},
        {QStringLiteral("grammar"), QStringLiteral("Present simple with 'usually' for a habit.")},
        {QStringLiteral("vocab"),
         QVariantList{QVariantMap{{QStringLiteral("word"), QStringLiteral("quick")},
                                  {QStringLiteral("meaning"), QStringLiteral("fast")}}}},
        {QStringLiteral("boosters"), QVariantList{}}};
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1200, 800);
    view.setInitialProperties(
        {{QStringLiteral("userId"), user.value(QStringLiteral("id")).toString()},
         {QStringLiteral("topic"),
          QVariantMap{{QStringLiteral("id"), topic.id},
                      {QStringLiteral("title"), topic.title},
                      {QStringLiteral("description"), topic.description},
                      {QStringLiteral("grammarFocus"), topic.grammarFocus}}},
         {QStringLiteral("style"), QStringLiteral("friendly")},
         {QStringLiteral("presetItems"), QVariantList{item}}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velorin/screens/practice/PracticeScreen.qml")));
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        QStringList errors;
        for (const QQmlError& e : view.errors())
            errors << e.toString();
        fail(QStringLiteral("practice page did not load:\n") + errors.join('\n'));
    }
    auto* session = view.rootObject()->findChild<PracticeScreen*>();
    QQuickItem* card = findResultCard(view.rootObject());
    if (!session || !card)
        fail(QStringLiteral("practice page has no session state or no result card"));

    double resultAt = -1;
    double frameAt = -1;
    bool cardShown = false;
    bool replyBeforeState = true;
    QObject::connect(session, &PracticeScreen::changed, [&] {
        if (session->phase() == PracticeScreen::Result && resultAt < 0)
            resultAt = nowMs();
    });
    watch.onFinished = [&](const QString& path) {
        // The split assumes the state turns to Result only after the reply.
        if (path.endsWith(QLatin1String("/practice/attempt")) &&
            session->phase() == PracticeScreen::Result)
            replyBeforeState = false;
    };
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [&] {
            if (QThread::currentThread() != view.thread())
                fail(QStringLiteral("frames are drawn on another thread; unset QSG_RENDER_LOOP"));
            if (resultAt >= 0 && frameAt < 0) {
                frameAt = nowMs();
                cardShown = card->isVisible();
            }
        },
        Qt::DirectConnection);

    view.show();
    bool firstFrame = false;
    const auto firstFrameSeen =
        QObject::connect(&view, &QQuickWindow::frameSwapped, [&] { firstFrame = true; });
    if (!waitUntil([&] { return firstFrame && session->phase() == PracticeScreen::Ready; }, 20000))
        fail(QStringLiteral("practice page never became ready"));
    QObject::disconnect(firstFrameSeen);

    QList<Attempt> measured;
    QList<std::pair<int, double>> resident; // after how many attempts, MB
    QString heard;
    double score = 0;
    for (int i = 0; i <= attempts; ++i) {
        session->toggleListening();
        if (!waitUntil([&] { return session->phase() == PracticeScreen::Listening; }, 5000))
            fail(QStringLiteral("recording did not start"));
        if (!waitUntil([&] { return mic->spokenAt >= 0; }, 30000))
            fail(QStringLiteral("the microphone did not finish speaking"));

        watch.clear();
        resultAt = frameAt = -1;
        cardShown = false;
        // The learner taps the moment the last word is out.
        const double t0 = nowMs();
        session->toggleListening();
        const bool ended = waitUntil(
            [&] {
                return frameAt >= 0 || session->phase() == PracticeScreen::Error ||
                       session->phase() == PracticeScreen::Ready;
            },
            60000);
        if (!ended || frameAt < 0)
            fail(session->phase() == PracticeScreen::Ready
                     ? QStringLiteral("the recognizer heard no words")
                     : QStringLiteral("attempt failed: ") + session->errorMessage() +
                           QStringLiteral("\nserver log:\n") + serverLog.right(2000));
        const Exchange& tx = watch.transcribe;
        const Exchange& at = watch.attempt;
        const bool uploaded = tx.sent >= 0;
        if (uploaded == TranscriptionStream::enabled)
            fail(uploaded ? QStringLiteral("the take was uploaded, not streamed:\n") +
                                serverLog.right(2000)
                          : QStringLiteral("the take was not uploaded"));
        if ((uploaded && (tx.done < 0 || tx.serverMs < 0)) || at.sent < 0 || at.done < 0)
            fail(QStringLiteral("could not follow the requests of this attempt"));
        if (!cardShown)
            fail(QStringLiteral("the frame after the result did not hold the result card"));
        if (!replyBeforeState)
            fail(QStringLiteral("state changed before the scored reply was seen"));
        const bool soundsWaited =
            waitUntil([&] { return session->result() && session->result()->pronunciation; }, 3000);

        Attempt a;
        a.transcript = at.sent - t0;
        a.transcription = uploaded ? tx.serverMs : -1;
        a.upload = uploaded ? (tx.done - tx.sent) - tx.serverMs : -1;
        a.scoring = at.done - at.sent;
        a.rendering = frameAt - at.done;
        a.sounds = soundsWaited ? nowMs() - t0 : -1;
        a.total = frameAt - t0;
        if (i > 0) // the first one loads the recognizer and opens the connection
            measured.append(a);
        heard = session->transcript();
        score = session->result() ? session->result()->score : 0;

        idle(kLookAtResultMs);
        session->retry();
        // Attempt 0 is the warm-up; count the measured ones.
        if (i == 1 || i == 20 || (i > 0 && i % 50 == 0) || i == attempts) {
            if (resident.isEmpty() || resident.last().first != i)
                resident.append({i, residentMb()});
            if (qEnvironmentVariableIsSet("MIC_TO_RESULT_PROGRESS"))
                std::fprintf(stderr, "after %d attempts: %.1f MB (%s)\n", i, resident.last().second,
                             qPrintable(residentBreakdown()));
        }
    }

    const auto column = [&](double Attempt::*field) {
        QList<double> v;
        for (const Attempt& a : measured)
            if (a.*field >= 0)
                v.append(a.*field);
        return v;
    };

    std::printf("mic_to_result: %d attempts after 1 warm-up, %s; utterance %.2f s (%lld KB WAV, "
                "16 kHz mono, said at real time) of \"%s\"\n",
                attempts, TranscriptionStream::enabled ? "streamed while spoken" : "uploaded",
                double(clipMs) / 1000.0, clipBytes / 1024, qPrintable(kSentence));
    std::printf("real velorin-server on loopback (PocketSphinx), practice page 1200x800, "
                "platform %s, Qt Quick backend %s\n",
                qgetenv("QT_QPA_PLATFORM").constData(), qgetenv("QT_QUICK_BACKEND").constData());
    std::printf("last attempt heard \"%s\", score %.0f\n\n", qPrintable(heard), score);
    std::printf("%-32s %9s %9s\n", "split (ms)", "p50", "p95");
    const auto row = [](const char* name, const QList<double>& v) {
        if (v.isEmpty())
            std::printf("%-32s %9s %9s\n", name, "-", "-");
        else
            std::printf("%-32s %9.1f %9.1f\n", name, percentile(v, 0.5), percentile(v, 0.95));
    };
    row("transcript (tap to attempt sent)", column(&Attempt::transcript));
    if (!TranscriptionStream::enabled) {
        row("  of which upload", column(&Attempt::upload));
        row("  of which transcription", column(&Attempt::transcription));
    }
    row("scoring (/practice/attempt)", column(&Attempt::scoring));
    row("rendering (reply to frame)", column(&Attempt::rendering));
    row("total (end of speech to card)", column(&Attempt::total));
    row("sounds on the card (from tap)", column(&Attempt::sounds));
    std::printf("\ngoal: total p50 <= 300 ms: %s, p95 <= 600 ms: %s\n",
                percentile(column(&Attempt::total), 0.5) <= 300 ? "met" : "NOT met",
                percentile(column(&Attempt::total), 0.95) <= 600 ? "met" : "NOT met");
    std::printf("\nresident memory (MB) after n attempts:");
    for (const auto& [n, mb] : resident)
        std::printf(" %d: %.1f", n, mb);
    std::printf("\n");
    std::printf("p50/p95 by nearest rank (p95 of 10 is the slowest); load average before %s, "
                "after %s\n",
                qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
