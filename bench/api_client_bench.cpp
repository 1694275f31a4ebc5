// Round trips of the server client over loopback, beside curl against the same
// server in the same run: a small GET (Api::topics) and a 320 KB multipart
// upload (Api::transcribe). Prints median and p99 in milliseconds.
//
//   api_client_bench [rounds]      (default 300 GETs, 100 uploads)
#include "api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {

const QByteArray kTopics =
    R"([{"id":1,"title":"Daily life","description":"Routines","grammarFocus":"present simple","icon":"home"},)"
    R"({"id":2,"title":"Travel","description":"Trips","grammarFocus":null,"icon":"plane"}])";
const QByteArray kTranscript =
    R"({"text":"i usually take the bus to work","durationMs":2480,"pauseCount":1})";

// Keep-alive HTTP/1.1 server on its own thread: GET answers the topic list,
// POST reads the whole body and answers a transcript.
class BenchServer : public QObject {
public:
    void start() {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server->nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [s] { serve(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server->serverPort(); }

private:
    static void serve(QTcpSocket* s) {
        QByteArray buffer = s->property("b").toByteArray() + s->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                break;
            const QByteArray head = buffer.left(end).toLower();
            qsizetype length = 0;
            const qsizetype cl = head.indexOf("content-length:");
            if (cl >= 0)
                length = head.mid(cl + 15, head.indexOf('\r', cl) - cl - 15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + length)
                break;
            const QByteArray& body = head.startsWith("get ") ? kTopics : kTranscript;
            buffer.remove(0, end + 4 + length);
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        s->setProperty("b", buffer);
    }

    QTcpServer* m_server = nullptr;
};

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(QList<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.isEmpty())
        return {};
    const auto at = [&](double q) {
        return ms[std::min<qsizetype>(ms.size() - 1, qsizetype(q * ms.size()))];
    };
    return {at(0.5), at(0.99)};
}

template <typename F> QList<double> timeClient(int rounds, F call) {
    QList<double> out;
    for (int i = 0; i < rounds + 5; ++i) {
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        bool ok = false;
        bool done = false;
        auto runner = [&]() -> QCoro::Task<> {
            try {
                co_await call();
                ok = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "client call failed: %s\n", e.what());
            }
            done = true;
            loop.quit();
        };
        auto task = runner();
        if (!done)
            loop.exec();
        if (!ok)
            std::exit(1);
        if (i >= 5) // the first rounds open the connection
            out.append(t.nsecsElapsed() / 1e6);
    }
    return out;
}

// One curl process for all rounds, so it reuses its connection as our client
// does; each transfer's own time_total is what counts.
QList<double> timeCurl(int rounds, const QString& url, const QString& uploadFile) {
    QStringList args;
    for (int i = 0; i < rounds + 5; ++i) {
        if (i > 0)
            args << "--next";
        args << "-s"
             << "-o"
             << "/dev/null"
             << "-w"
             << "%{time_total}\\n";
        if (!uploadFile.isEmpty())
            args << "-F"
                 << "audio=@" + uploadFile;
        args << url;
    }
    QProcess curl;
    curl.start("curl", args);
    if (!curl.waitForFinished(300000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", qPrintable(curl.errorString()));
        std::exit(1);
    }
    QList<double> out;
    const QList<QByteArray> lines = curl.readAllStandardOutput().split('\n');
    for (int i = 5; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            out.append(lines[i].toDouble() * 1000.0);
    return out;
}

void print(const char* what, const Figures& ours, const Figures& curl) {
    std::printf("%-22s client median %7.3f ms  p99 %7.3f ms | curl median %7.3f ms  p99 %7.3f ms"
                " | ratio %.2f\n",
                what, ours.median, ours.p99, curl.median, curl.p99,
                curl.median > 0 ? ours.median / curl.median : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
    const int uploads = std::max(10, rounds / 3);

    QThread thread;
    auto* server = new BenchServer;
    server->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        server, [server] { server->start(); }, Qt::BlockingQueuedConnection);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server->port());
    Api::baseUrl = base + "/api";

    QTemporaryDir dir;
    const QString wav = dir.filePath("take.wav");
    {
        QFile f(wav);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray data(320 * 1024, '\0');
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char((i * 131) & 0xff);
        f.write(data);
    }

    std::printf("api_client_bench: %d GETs, %d uploads of 320 KB, loopback, keep-alive\n", rounds,
                uploads);
    const Figures getOurs = figures(timeClient(rounds, [] { return Api::topics(); }));
    const Figures getCurl = figures(timeCurl(rounds, base + "/api/topics", {}));
    print("small GET (/topics)", getOurs, getCurl);
    const Figures upOurs = figures(timeClient(uploads, [&wav] { return Api::transcribe(wav); }));
    const Figures upCurl = figures(timeCurl(uploads, base + "/api/transcribe", wav));
    print("320 KB upload", upOurs, upCurl);

    // The same form sent as one buffer through _send: shows what streaming
    // the form from QHttpMultiPart costs.
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray form =
        "--b0undary\r\nContent-Disposition: form-data; name=\"audio\"; "
        "filename=\"take.wav\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
        file.readAll() + "\r\n--b0undary--\r\n";
    const Figures upBuffer = figures(timeClient(uploads, [&form, &base] {
        QNetworkRequest request(QUrl(base + "/api/transcribe"));
        request.setRawHeader("Content-Type", "multipart/form-data; boundary=b0undary");
        return Api::_send(request, "POST", form, std::nullopt);
    }));
    print("320 KB as one buffer", upBuffer, upCurl);

    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return 0;
}
