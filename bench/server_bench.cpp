// Load figures for velorin-server: starts the built server as its own
// process with a fresh database, stores 10,000 attempts for one learner, then
// drives GET /progress and POST /practice/attempt from 20 keep-alive
// connections and prints latency percentiles and throughput; finally the
// transcription real-time factor on a 5-second clip.
//
// Usage: server_bench [path/to/velorin-server] [seconds per phase]
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
    int port = 0;
    std::string token;
    std::string userId;
};

std::string attemptBody(const Session& s, int i) {
    static const char* targets[] = {
        "I would like a cup of coffee, please.", "Could you tell me how to get to the station?",
        "We have known each other for a long time.", "If it rains tomorrow, we will stay at home."};
    static const char* spoken[] = {
        "I would like a cup of tea please", "could you tell me how to get to the station",
        "we known each other for long time", "if it rains tomorrow we will stay at home"};
    return "{\"userId\":\"" + s.userId + "\",\"topicId\":" + std::to_string(1 + i % 10) +
           ",\"targetSentence\":\"" + targets[i % 4] + "\",\"spokenTranscript\":\"" +
           spoken[(i / 4) % 4 == 0 ? i % 4 : (i + 1) % 4] +
           "\",\"style\":\"friendly\",\"durationMs\":" + std::to_string(2000 + i % 1500) +
           ",\"pauseCount\":" + std::to_string(i % 3) + ",\"confidence\":null}";
}

struct Figures {
    std::vector<double> ms;
    int errors = 0;
    double seconds = 0;
};

double percentile(std::vector<double>& v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())));
    return v[i];
}

// `connections` threads, each on one keep-alive connection, for `seconds`.
Figures load(const Session& s, int connections, double seconds, bool post) {
    Figures f;
    std::mutex m;
    std::atomic_int counter{0};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&] {
            httplib::Client cli("127.0.0.1", s.port);
            cli.set_keep_alive(true);
            // Header and body go out in two writes; without this the second
            // waits for a delayed ACK (~40 ms), which would measure TCP, not us.
            cli.set_tcp_nodelay(true);
            httplib::Headers h{{"Authorization", "Bearer " + s.token}};
            std::vector<double> mine;
            int errors = 0;
            const std::string progress = "/api/progress/" + s.userId;
            while (Clock::now() < end) {
                const auto t0 = Clock::now();
                auto res = post ? cli.Post("/api/practice/attempt", h, attemptBody(s, counter++),
                                           "application/json")
                                : cli.Get(progress, h);
                const auto t1 = Clock::now();
                if (!res || res->status != 200)
                    ++errors;
                else
                    mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
            std::lock_guard lock(m);
            f.ms.insert(f.ms.end(), mine.begin(), mine.end());
            f.errors += errors;
        });
    }
    for (auto& t : threads)
        t.join();
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return f;
}

void print(const char* name, Figures f) {
    const size_t n = f.ms.size();
    const double p50 = percentile(f.ms, 50), p90 = percentile(f.ms, 90), p99 = percentile(f.ms, 99),
                 max = f.ms.empty() ? 0 : f.ms.back();
    std::printf("%-28s n=%zu errors=%d  p50=%.2f ms  p90=%.2f ms  p99=%.2f ms  max=%.2f ms  "
                "%.0f req/s\n",
                name, n, f.errors, p50, p90, p99, max, double(n) / f.seconds);
}

int startServer(QProcess& server, const QString& binary, const QString& db) {
    server.start(binary, {"--port", "0", "--db", db, "--quiet"});
    if (!server.waitForStarted())
        return 0;
    static const QRegularExpression listening("listening on http://[^:]+:(\\d+)/api");
    QByteArray err;
    for (int i = 0; i < 200; ++i) {
        server.waitForReadyRead(50);
        err += server.readAllStandardError();
        const auto m = listening.match(QString::fromUtf8(err));
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString binary = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QCoreApplication::applicationDirPath() + "/velorin-server";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    Session s;
    s.port = startServer(server, binary, dir.filePath("bench.sqlite"));
    if (s.port <= 0) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(binary));
        return 1;
    }
    httplib::Client cli("127.0.0.1", s.port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    cli.set_read_timeout(300, 0);
    const auto reg = cli.Post("/api/auth/register",
                              "{\"name\":\"Bench\",\"email\":\"bench@example.org\",\"password\":"
                              "\"bench-password\",\"level\":\"beginner\",\"existingUserId\":null}",
                              "application/json");
    if (!reg || reg->status != 200)
        return 1;
    const QJsonObject auth = QJsonDocument::fromJson(QByteArray::fromStdString(reg->body)).object();
    s.token = auth.value("token").toString().toStdString();
    s.userId = auth.value("user").toObject().value("id").toString().toStdString();

    // 10,000 stored attempts, written through the API from 8 connections.
    QElapsedTimer seed;
    seed.start();
    std::atomic_int next{0};
    std::vector<std::thread> seeders;
    for (int c = 0; c < 8; ++c) {
        seeders.emplace_back([&] {
            httplib::Client c2("127.0.0.1", s.port);
            c2.set_keep_alive(true);
            c2.set_tcp_nodelay(true);
            httplib::Headers h{{"Authorization", "Bearer " + s.token}};
            for (int i = next++; i < 10000; i = next++)
                c2.Post("/api/practice/attempt", h, attemptBody(s, i), "application/json");
        });
    }
    for (auto& t : seeders)
        t.join();
    std::printf("seeded 10000 attempts in %.1f s\n", double(seed.elapsed()) / 1000.0);
    std::printf("cores: %u, phase length %.0f s, 20 keep-alive connections from this process\n",
                std::thread::hardware_concurrency(), seconds);

    print("GET /progress/{id}", load(s, 20, seconds, false));
    print("POST /practice/attempt", load(s, 20, seconds, true));
    print("GET /progress/{id} (1 conn)", load(s, 1, seconds / 2, false));
    print("POST /practice/attempt (1 conn)", load(s, 1, seconds / 2, true));

    // Transcription real-time factor on about 5 s of speech.
    const QString espeak = QStandardPaths::findExecutable("espeak-ng");
    if (espeak.isEmpty()) {
        std::printf("transcription: espeak-ng not installed, skipped\n");
    } else {
        const QString wavPath = dir.filePath("clip.wav");
        QProcess p;
        p.start(espeak, {"-v", "en-us", "-s", "140", "-w", wavPath,
                         "Last weekend I visited my grandparents, and we went for a long walk."});
        p.waitForFinished(30000);
        QFile f(wavPath);
        f.open(QIODevice::ReadOnly);
        const std::string wav = f.readAll().toStdString();
        const double audioSeconds = double(wav.size() - 44) / 2.0 / 22050.0;
        httplib::Headers h{{"Authorization", "Bearer " + s.token}};
        for (int run = 0; run < 4; ++run) {
            httplib::MultipartFormDataItems items{
                {"audio", wav, "clip.wav", "application/octet-stream"}};
            const auto t0 = Clock::now();
            const auto res = cli.Post("/api/transcribe", h, items);
            const double took = std::chrono::duration<double>(Clock::now() - t0).count();
            std::printf(
                "transcribe %.2f s clip, run %d%s: %.2f s, real-time factor %.2f, status %d\n",
                audioSeconds, run + 1, run == 0 ? " (includes model load)" : "", took,
                took / audioSeconds, res ? res->status : 0);
        }
    }
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
