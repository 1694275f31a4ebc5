// Load figures for velorin-server: starts the built server as its own
// process with a fresh database, stores 10,000 attempts for one learner, then
// drives GET /progress and POST /practice/attempt from 20 and from 100
// keep-alive connections and prints latency percentiles and throughput; then
// one normal client beside 100 slow-loris connections; finally the
// transcription real-time factor on a 5-second clip, and 8 of them at once
// with the server's peak memory.
//
// The 100 connections come from several loopback addresses (127.0.0.x), as
// many clients would, since the server caps connections per address.
//
// With --db the server runs on that database (a postgresql:// URI, or a
// file) instead of a fresh SQLite file; with --processes N, N servers share
// it and the connections are spread over them, as behind a reverse proxy.
// --storage-only leaves out the slow-loris and transcription phases, which
// do not depend on the storage. --learners N spreads the load phases over N
// learners (connection c speaks for learner c mod N), as a classroom would;
// by default one learner takes every request.
//
// Usage: server_bench [path/to/velorin-server] [seconds per phase]
//                     [--db DATABASE] [--processes N] [--storage-only] [--learners N]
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Learner {
    std::string token;
    std::string userId;
};

struct Session {
    int port = 0;
    std::vector<int> ports;        // every server process; `port` is the first
    std::vector<Learner> learners; // the first holds the seeded attempts
    // The process the c-th connection talks to, and the learner it speaks for.
    int portFor(int c) const { return ports[size_t(c) % ports.size()]; }
    const Learner& learnerFor(int c) const { return learners[size_t(c) % learners.size()]; }
};

std::string attemptBody(const Learner& s, int i) {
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
        threads.emplace_back([&, c] {
            httplib::Client cli("127.0.0.1", s.portFor(c));
            cli.set_keep_alive(true);
            // Header and body go out in two writes; without this the second
            // waits for a delayed ACK (~40 ms), which would measure TCP, not us.
            cli.set_tcp_nodelay(true);
            const Learner& l = s.learnerFor(c);
            httplib::Headers h{{"Authorization", "Bearer " + l.token}};
            std::vector<double> mine;
            int errors = 0;
            const std::string progress = "/api/progress/" + l.userId;
            while (Clock::now() < end) {
                const auto t0 = Clock::now();
                auto res = post ? cli.Post("/api/practice/attempt", h, attemptBody(l, counter++),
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

// A keep-alive HTTP/1.1 connection from a chosen loopback address, with a
// time limit on every answer; reconnects after a failure.
class RawClient {
public:
    RawClient(int port, std::string from) : m_port(port), m_from(std::move(from)) {}
    ~RawClient() { drop(); }

    // The status, or 0 when there was no complete answer within `timeoutMs`.
    int request(const std::string& method, const std::string& path, const std::string& token,
                const std::string& body, int timeoutMs) {
        if (m_fd < 0 && !connect())
            return 0;
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           "Authorization: Bearer " + token + "\r\n";
        if (!body.empty())
            text += "Content-Type: application/json\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
            return fail();
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string in;
        size_t need = std::string::npos;
        int status = 0;
        char buf[16384];
        while (need == std::string::npos || in.size() < need) {
            const int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count());
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return fail();
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return fail();
            in.append(buf, size_t(n));
            const size_t head = in.find("\r\n\r\n");
            if (need == std::string::npos && head != std::string::npos) {
                status = std::atoi(in.c_str() + 9);
                size_t length = 0;
                const size_t cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < head)
                    length = size_t(std::atol(in.c_str() + cl + 16));
                need = head + 4 + length;
                if (in.find("Connection: close") < head)
                    m_closeAfter = true;
            }
        }
        if (m_closeAfter) {
            drop();
            m_closeAfter = false;
        }
        return status;
    }

private:
    bool connect() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{}, remote{};
        local.sin_family = remote.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_from.c_str(), &local.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        remote.sin_port = htons(uint16_t(m_port));
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            drop();
            return false;
        }
        return true;
    }
    int fail() {
        drop();
        return 0;
    }
    void drop() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int m_port;
    std::string m_from;
    int m_fd = -1;
    bool m_closeAfter = false;
};

std::string loopback(int n) {
    return "127.0.0." + std::to_string(n);
}

// `connections` raw keep-alive connections spread over four addresses.
Figures loadMany(const Session& s, int connections, double seconds, bool post) {
    Figures f;
    std::mutex m;
    std::atomic_int counter{0};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            RawClient cli(s.portFor(c), loopback(1 + c % 4));
            std::vector<double> mine;
            int errors = 0;
            const Learner& l = s.learnerFor(c);
            const std::string progress = "/api/progress/" + l.userId;
            while (Clock::now() < end) {
                const auto t0 = Clock::now();
                const int status = post ? cli.request("POST", "/api/practice/attempt", l.token,
                                                      attemptBody(l, counter++), 10000)
                                        : cli.request("GET", progress, l.token, {}, 10000);
                const auto t1 = Clock::now();
                if (status != 200)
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

// 100 connections that send a request head one byte a second and never
// finish it (reconnecting whenever the server drops one), beside one normal
// client asking for the progress summary one request at a time.
Figures beside100SlowLoris(const Session& s, double seconds, int& refusedOrDropped) {
    std::atomic_bool stop{false};
    std::atomic_int dropped{0};
    std::vector<std::thread> slow;
    for (int t = 0; t < 4; ++t) {
        slow.emplace_back([&, t] {
            std::vector<int> fds(25, -1);
            const std::string head = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-a: ";
            while (!stop) {
                for (int& fd : fds) {
                    if (fd >= 0 && ::send(fd, "a", 1, MSG_NOSIGNAL) == 1)
                        continue;
                    if (fd >= 0) {
                        ::close(fd);
                        ++dropped;
                    }
                    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in local{}, remote{};
                    local.sin_family = remote.sin_family = AF_INET;
                    ::inet_pton(AF_INET, loopback(10 + t).c_str(), &local.sin_addr);
                    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
                    remote.sin_port = htons(uint16_t(s.port));
                    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
                        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) !=
                            ssize_t(head.size())) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                for (int i = 0; i < 10 && !stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            for (int fd : fds)
                if (fd >= 0)
                    ::close(fd);
        });
    }
    // Let the slow connections take their places first.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Figures f;
    RawClient cli(s.port, loopback(1));
    const Learner& l = s.learners.front();
    const std::string progress = "/api/progress/" + l.userId;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        const int status = cli.request("GET", progress, l.token, {}, 10000);
        if (status == 200)
            f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        else
            ++f.errors;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : slow)
        t.join();
    refusedOrDropped = dropped;
    return f;
}

long memoryKb(qint64 pid, const char* field) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    return 0;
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
    // Registrations are not rate limited: a run may sign up a classroom.
    server.start(binary, {"--port", "0", "--db", db, "--quiet", "--registration-burst", "1000000"});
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
    // Figures appear as they are taken, even when the output is a file, and
    // a server that goes away ends a phase instead of the program.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    QStringList positional;
    QString db;
    int processes = 1;
    bool storageOnly = false;
    int learners = 1;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == "--db" && i + 1 < argc)
            db = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--processes" && i + 1 < argc)
            processes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--storage-only")
            storageOnly = true;
        else if (a == "--learners" && i + 1 < argc)
            learners = std::max(1, std::atoi(argv[++i]));
        else
            positional << a;
    }
    const QString binary = positional.size() > 0
                               ? positional.at(0)
                               : QCoreApplication::applicationDirPath() + "/velorin-server";
    const double seconds = positional.size() > 1 ? positional.at(1).toDouble() : 10.0;
    QTemporaryDir dir;
    if (db.isEmpty())
        db = dir.filePath("bench.sqlite");
    std::vector<std::unique_ptr<QProcess>> servers;
    Session s;
    for (int i = 0; i < processes; ++i) {
        servers.push_back(std::make_unique<QProcess>());
        servers.back()->setProcessChannelMode(QProcess::SeparateChannels);
        const int port = startServer(*servers.back(), binary, db);
        if (port <= 0) {
            std::fprintf(stderr, "could not start %s\n", qPrintable(binary));
            return 1;
        }
        s.ports.push_back(port);
    }
    s.port = s.ports.front();
    QProcess& server = *servers.front();
    httplib::Client cli("127.0.0.1", s.port);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    cli.set_read_timeout(300, 0);
    // Learners of this run's own, so a shared database can be used again.
    for (int n = 0; n < learners; ++n) {
        const std::string email = "bench-" + std::to_string(QCoreApplication::applicationPid()) +
                                  "-" + std::to_string(n) + "@example.org";
        const auto reg = cli.Post("/api/auth/register",
                                  "{\"name\":\"Bench\",\"email\":\"" + email +
                                      "\",\"password\":\"bench-password\",\"level\":\"beginner\","
                                      "\"existingUserId\":null}",
                                  "application/json");
        if (!reg || reg->status != 200) {
            std::fprintf(stderr, "registration failed: %d\n", reg ? reg->status : 0);
            return 1;
        }
        const QJsonObject auth =
            QJsonDocument::fromJson(QByteArray::fromStdString(reg->body)).object();
        s.learners.push_back({auth.value("token").toString().toStdString(),
                              auth.value("user").toObject().value("id").toString().toStdString()});
    }
    const Learner& first = s.learners.front();

    // 10,000 stored attempts, written through the API from 8 connections.
    QElapsedTimer seed;
    seed.start();
    std::atomic_int next{0};
    std::vector<std::thread> seeders;
    for (int c = 0; c < 8; ++c) {
        seeders.emplace_back([&, c] {
            httplib::Client c2("127.0.0.1", s.portFor(c));
            c2.set_keep_alive(true);
            c2.set_tcp_nodelay(true);
            httplib::Headers h{{"Authorization", "Bearer " + first.token}};
            for (int i = next++; i < 10000; i = next++)
                c2.Post("/api/practice/attempt", h, attemptBody(first, i), "application/json");
        });
    }
    for (auto& t : seeders)
        t.join();
    std::printf("seeded 10000 attempts in %.1f s\n", double(seed.elapsed()) / 1000.0);
    std::printf("cores: %u, phase length %.0f s, %d server process(es), %d learner(s), "
                "database %s\n",
                std::thread::hardware_concurrency(), seconds, processes, learners,
                db.startsWith("postgres") ? "PostgreSQL" : "SQLite");

    print("GET /progress/{id}", load(s, 20, seconds, false));
    print("POST /practice/attempt", load(s, 20, seconds, true));
    print("GET /progress/{id} (1 conn)", load(s, 1, seconds / 2, false));
    print("POST /practice/attempt (1 conn)", load(s, 1, seconds / 2, true));
    print("GET /progress/{id} (100 conn)", loadMany(s, 100, seconds, false));
    print("POST /practice/attempt (100 conn)", loadMany(s, 100, seconds, true));
    if (storageOnly) {
        for (auto& p : servers) {
            p->terminate();
            p->waitForFinished(10000);
        }
        return 0;
    }
    int dropped = 0;
    print("normal client, 100 slow-loris", beside100SlowLoris(s, seconds, dropped));
    std::printf("  slow-loris connections refused or dropped by the server: %d\n", dropped);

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
        httplib::Headers h{{"Authorization", "Bearer " + first.token}};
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
        // Eight learners sending a clip at the same moment.
        const long before = memoryKb(server.processId(), "VmRSS:");
        std::vector<double> took(8);
        std::vector<int> status(8);
        std::vector<std::thread> senders;
        for (int i = 0; i < 8; ++i) {
            senders.emplace_back([&, i] {
                httplib::Client c("127.0.0.1", s.port);
                c.set_read_timeout(300, 0);
                httplib::MultipartFormDataItems items{
                    {"audio", wav, "clip.wav", "application/octet-stream"}};
                const auto t0 = Clock::now();
                const auto res = c.Post("/api/transcribe", h, items);
                took[size_t(i)] = std::chrono::duration<double>(Clock::now() - t0).count();
                status[size_t(i)] = res ? res->status : 0;
            });
        }
        for (auto& t : senders)
            t.join();
        std::sort(took.begin(), took.end());
        std::printf("8 parallel transcriptions: fastest %.2f s, median %.2f s, slowest %.2f s, "
                    "statuses",
                    took.front(), took[4], took.back());
        for (int st : status)
            std::printf(" %d", st);
        std::printf("\n  server memory: %ld MB before, peak %ld MB over the whole run\n",
                    before / 1024, memoryKb(server.processId(), "VmHWM:") / 1024);
    }
    for (auto& p : servers) {
        p->terminate();
        p->waitForFinished(10000);
    }
    return 0;
}
