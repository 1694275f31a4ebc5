// Figures for a transcription server used through the OpenAI-compatible API,
// against the fake engine of the server tests (in this process, on
// loopback):
//
// 1. 200 takes, four at a time, with the engine failing one in four (429,
//    500, a page that is not JSON, JSON without text in turn): how many
//    takes were lost (anything but 200), how many the built-in recognizer
//    heard instead, and the latency of each kind.
// 2. The remote path's own cost: 200 takes one after another with the
//    engine answering at once, against the same takes on a server whose
//    recognizer answers at once in-process (same upload, same parsing, same
//    reply). The difference of the medians is what the remote path adds
//    beside the engine's own time (the fake's parsing of the form counts
//    against the remote path).
//
// Takes are 3 s of speech by espeak-ng when it is installed (a tone
// otherwise), sent with their sentence as the target. Prints, never asserts.
//
// Usage: engine_bench [takes]
#include "fake_engine.h"
#include "http_transcriber.h"
#include "request_log.h"
#include "routes.h"
#include "server_fixture.h"
#include "transcriber.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace velorin::server;
using Clock = std::chrono::steady_clock;

namespace {

const QString kSentence = QStringLiteral("I would like a cup of tea, please.");

std::string take() {
    QTemporaryDir dir;
    const QString raw = dir.filePath("raw.wav"), out = dir.filePath("out.wav");
    if (!QStandardPaths::findExecutable("espeak-ng").isEmpty() &&
        !QStandardPaths::findExecutable("sox").isEmpty() &&
        QProcess::execute("espeak-ng", {"-v", "en-us", "-s", "120", "-w", raw, kSentence}) == 0 &&
        QProcess::execute("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", out}) == 0) {
        QFile f(out);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().toStdString();
    }
    std::vector<int16_t> pcm(48000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(5000 * std::sin(2 * M_PI * 220 * double(i) / 16000));
    return wavFile(pcm, 16000);
}

// Hears every take at once as the sentence: the yardstick the remote path
// is measured against.
class InstantTranscriber : public Transcriber {
public:
    std::optional<QString> transcribe(const WavAudio&, const std::string&, const QStringList&,
                                      const Cancelled&, std::optional<Assessment>*) override {
        return kSentence;
    }
    Admission& admission() override { return m_admission; }
    QString engine() const override { return QStringLiteral("instant"); }
    int parallelism() const override { return 4; }

private:
    Admission m_admission{4, 8, 16};
};

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

QString load() {
    QFile f("/proc/loadavg");
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2)
                                       : QStringLiteral("?");
}

std::vector<double> sequential(TestServer& s, const QJsonObject& auth, const std::string& wav,
                               int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t = Clock::now();
        const Reply r = s.upload("/transcribe", "audio", "take.wav", wav, tokenOf(auth),
                                 {{"target", kSentence.toStdString()}});
        if (r.status == 200)
            ms.push_back(msSince(t));
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int takes = argc > 1 ? std::max(8, std::atoi(argv[1])) : 200;
    setLogEnabled(false);
    const std::string wav = take();
    std::printf("engine_bench: %d takes of %lld ms, load %s\n", takes,
                (long long)(wavFormat(wav)->durationMs()), qPrintable(load()));

    // 1. One take in four fails; none may be lost.
    {
        FakeEngine engine;
        engine.setTranscript(kSentence);
        engine.setAnswers([](int n) {
            using A = FakeEngine::Answer;
            if (n % 4 != 3)
                return A::Transcript;
            static const A kinds[] = {A::TooMany, A::ServerError, A::NotJson, A::NoText};
            return kinds[(n / 4) % 4];
        });
        TestServer s([&](Config& c) {
            c.asrUrl = engine.url();
            c.threads = 8;
        });
        s.context().asr->warmUp();
        const QJsonObject auth = s.registerUser("bench@example.org");
        std::atomic_int next{0}, lost{0};
        std::mutex m;
        std::vector<double> heardRemote, heardLocal;
        const auto started = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c)
            clients.emplace_back([&] {
                while (next++ < takes) {
                    const auto t = Clock::now();
                    const Reply r = s.upload("/transcribe", "audio", "take.wav", wav, tokenOf(auth),
                                             {{"target", kSentence.toStdString()}});
                    const double ms = msSince(t);
                    std::lock_guard lock(m);
                    if (r.status != 200 || !r.obj().value("text").isString())
                        ++lost;
                    else if (r.obj().contains("fallback"))
                        heardLocal.push_back(ms);
                    else
                        heardRemote.push_back(ms);
                }
            });
        for (auto& c : clients)
            c.join();
        std::printf("failing engine (1 in 4), 4 clients: %d takes in %.1f s, lost %d; "
                    "engine heard %zu (p50 %.1f ms, p95 %.1f ms), built-in heard %zu "
                    "(p50 %.1f ms, p95 %.1f ms); load %s\n",
                    takes, msSince(started) / 1000, lost.load(), heardRemote.size(),
                    percentile(heardRemote, 0.5), percentile(heardRemote, 0.95), heardLocal.size(),
                    percentile(heardLocal, 0.5), percentile(heardLocal, 0.95), qPrintable(load()));
    }

    // 2. What the remote path adds, the engine answering at once; the
    // sound-by-sound assessment is left out of both (it is the same
    // alignment whichever recognizer heard the take).
    {
        FakeEngine engine;
        engine.setTranscript(kSentence);
        TestServer remote([&](Config& c) {
            c.asrUrl = engine.url();
            c.assessPronunciation = false;
        });
        TestServer instant([&](Config& c) { c.assessPronunciation = false; });
        instant.context().asr = std::make_unique<InstantTranscriber>();
        const QJsonObject ra = remote.registerUser("remote@example.org");
        const QJsonObject ia = instant.registerUser("instant@example.org");
        sequential(remote, ra, wav, 10); // warm connections and caches
        sequential(instant, ia, wav, 10);
        std::vector<double> viaEngine, inProcess;
        // Interleaved in rounds, so both see the same machine.
        for (int round = 0; round < 4; ++round) {
            const auto a = sequential(remote, ra, wav, takes / 4);
            const auto b = sequential(instant, ia, wav, takes / 4);
            viaEngine.insert(viaEngine.end(), a.begin(), a.end());
            inProcess.insert(inProcess.end(), b.begin(), b.end());
        }
        const double p50Engine = percentile(viaEngine, 0.5),
                     p50Instant = percentile(inProcess, 0.5);
        std::printf("engine answering at once: p50 %.2f ms, p95 %.2f ms (%zu takes); in-process "
                    "recognizer answering at once: p50 %.2f ms, p95 %.2f ms (%zu takes); the "
                    "remote path adds %.2f ms at p50; load %s\n",
                    p50Engine, percentile(viaEngine, 0.95), viaEngine.size(), p50Instant,
                    percentile(inProcess, 0.95), inProcess.size(), p50Engine - p50Instant,
                    qPrintable(load()));
    }
    return 0;
}
