#include "transcribe_socket.h"

#include "api_error.h"
#include "prosody_take.h"
#include "request_log.h"
#include "routes.h"
#include "transcriber.h"
#include "transcription_reply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace velorin::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 16000;
// A client sends about 100 ms (3,200 bytes) at a time.
constexpr size_t kLargestMessage = 64 * 1024;
// Quiet for this long, the client is gone.
constexpr auto kIdle = std::chrono::seconds(10);
// Partial hypotheses, at most this often.
constexpr auto kPartialEvery = std::chrono::milliseconds(300);

// A failed take: the status a plain request would have had, and the close
// code that goes with it.
struct TakeError {
    int status;
    QString message;
    websocket::close_code code = websocket::close_code::policy_error;
};

// Shuts the socket down when the deadline passes, which ends a blocking
// read: a silent client cannot hold the recognizer.
class Watchdog {
public:
    explicit Watchdog(int fd) : m_thread([this, fd] { run(fd); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    void deadline(Clock::time_point at) {
        {
            std::lock_guard lock(m_mutex);
            m_deadline = at;
        }
        m_changed.notify_one();
    }

private:
    void run(int fd) {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            if (Clock::now() >= m_deadline) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            m_changed.wait_until(lock, m_deadline);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Clock::time_point m_deadline = Clock::now() + kIdle;
    bool m_done = false;
    std::thread m_thread;
};

std::string jsonText(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

void refuse(beast::tcp_stream& stream, const ApiError& e) {
    http::response<http::string_body> res(static_cast<http::status>(e.status()), 11);
    res.set(http::field::content_type, "application/json; charset=utf-8");
    if (e.retryAfterSeconds() > 0)
        res.set(http::field::retry_after, std::to_string(e.retryAfterSeconds()));
    res.keep_alive(false);
    res.body() = jsonText(errorBody(e.message()));
    res.prepare_payload();
    beast::error_code ec;
    stream.expires_after(std::chrono::seconds(10));
    http::write(stream, res, ec);
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}

QJsonObject startMessage(const std::string& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    const QJsonObject o = doc.object();
    if (!doc.isObject() || o.value("type") != QLatin1String("start") ||
        o.value("format") != QLatin1String("s16le") || o.value("sampleRate") != kRate ||
        o.value("channels") != 1 || (o.contains("target") && !o.value("target").isString()))
        throw TakeError{400, QStringLiteral("the first message must be {\"type\":\"start\", "
                                            "\"format\":\"s16le\", \"sampleRate\":16000, "
                                            "\"channels\":1}, with an optional text \"target\"")};
    return o;
}

// One take from "start" to the result; throws TakeError.
class Take {
public:
    Take(websocket::stream<beast::tcp_stream>& ws, AppContext& app, QString user,
         const std::atomic_bool& stopping, Watchdog& watchdog)
        : m_ws(ws), m_app(app), m_user(std::move(user)), m_stopping(stopping),
          m_watchdog(watchdog) {}

    // False when the client hung up or abandoned the take.
    bool run() {
        const auto until = Clock::now() + std::chrono::seconds(m_app.config.maxRecordingSeconds) +
                           std::chrono::seconds(30);
        const size_t mostSamples = size_t(m_app.config.maxRecordingSeconds) * kRate;
        beast::flat_buffer buffer;
        Clock::time_point lastPartial = Clock::now();
        QString partial;
        for (;;) {
            m_watchdog.deadline(std::min(Clock::now() + kIdle, until));
            buffer.clear();
            beast::error_code ec;
            m_ws.read(buffer, ec);
            if (ec)
                return false;
            if (m_stopping)
                throw TakeError{503, QStringLiteral("the server is shutting down")};
            const std::string_view data(static_cast<const char*>(buffer.data().data()),
                                        buffer.size());
            if (data.size() > kLargestMessage)
                throw TakeError{413, QStringLiteral("audio messages must be at most 64 KB")};
            if (!m_stream) {
                if (m_ws.got_binary())
                    throw TakeError{400, QStringLiteral("the first message must be \"start\"")};
                open(startMessage(std::string(data)));
                continue;
            }
            if (m_ws.got_binary()) {
                if (data.size() % 2)
                    throw TakeError{400, QStringLiteral("audio must be 16-bit samples")};
                m_samples += data.size() / 2;
                if (m_samples > mostSamples)
                    throw TakeError{
                        413, QStringLiteral("recordings longer than %1 s are not transcribed")
                                 .arg(m_app.config.maxRecordingSeconds)};
                std::vector<int16_t> pcm(data.size() / 2);
                std::memcpy(pcm.data(), data.data(), data.size()); // little-endian host
                m_stream->feed(pcm.data(), pcm.size());
                if (Clock::now() - lastPartial >= kPartialEvery) {
                    lastPartial = Clock::now();
                    const QString now = m_stream->partial();
                    if (now != partial && !now.isEmpty()) {
                        partial = now;
                        send({{QStringLiteral("type"), QStringLiteral("partial")},
                              {QStringLiteral("text"), partial}});
                    }
                }
                continue;
            }
            const QJsonObject msg =
                QJsonDocument::fromJson(QByteArray(data.data(), qsizetype(data.size()))).object();
            const QString type = msg.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("abandon"))
                return false;
            if (type != QLatin1String("end"))
                throw TakeError{400, QStringLiteral("expected audio, \"end\" or \"abandon\"")};
            finish();
            return true;
        }
    }

private:
    void open(const QJsonObject& start) {
        const QJsonValue target = start.value(QStringLiteral("target"));
        try {
            m_context = takeContext(
                m_app, m_user, target.isString() ? std::optional(target.toString()) : std::nullopt);
        } catch (const ApiError& e) {
            throw TakeError{e.status(), e.message()};
        }
        m_prosody = std::make_unique<ProsodyTake>(target.toString());
        m_stream = m_app.asr->openStream(m_context, m_app.config.assessPronunciation);
        if (!m_stream)
            throw TakeError{503, QStringLiteral("speech recognition is busy, try again shortly")};
    }

    void finish() {
        if (m_samples == 0)
            throw TakeError{400, QStringLiteral("the recording holds no samples")};
        const auto text = m_stream->finish();
        if (!text)
            throw TakeError{503, QStringLiteral("speech recognition is not available"),
                            websocket::close_code::internal_error};
        WavAudio audio{kRate, 1, 16, m_stream->samples()};
        QJsonObject result = transcriptReply(*text, m_context, audio, m_stream->fallback());
        // Heard only at the end, by an engine elsewhere: there was no caption.
        result.insert(QStringLiteral("liveCaption"), m_stream->live());
        const bool pending = m_app.config.assessPronunciation && !m_context.isEmpty();
        result.insert(QStringLiteral("type"), QStringLiteral("result"));
        result.insert(QStringLiteral("pronunciationPending"), pending);
        result.insert(QStringLiteral("prosodyPending"), prosodyEnabled());
        send(result);
        std::optional<Assessment> assessment;
        if (pending) {
            QJsonObject sounds{{QStringLiteral("type"), QStringLiteral("pronunciation")}};
            assessment = m_stream->assess();
            if (assessment)
                sounds.insert(QStringLiteral("pronunciation"), assessmentJson(*assessment, true));
            send(sounds);
        }
        if (!prosodyEnabled())
            return;
        const auto said = m_prosody->judge(m_stream->samples(), *text, assessment);
        send(
            {{QStringLiteral("type"), QStringLiteral("prosody")},
             {QStringLiteral("prosody"), said ? QJsonValue(*said) : QJsonValue(QJsonValue::Null)}});
    }

    void send(const QJsonObject& o) {
        m_ws.text(true);
        beast::error_code ec;
        m_ws.write(boost::asio::buffer(jsonText(o)), ec);
    }

    websocket::stream<beast::tcp_stream>& m_ws;
    AppContext& m_app;
    QString m_user;
    const std::atomic_bool& m_stopping;
    Watchdog& m_watchdog;
    QStringList m_context;
    std::unique_ptr<TranscriptionStream> m_stream;
    std::unique_ptr<ProsodyTake> m_prosody;
    size_t m_samples = 0;
};

} // namespace

void serveTranscribeSocket(beast::tcp_stream stream, http::request<http::string_body> upgrade,
                           AppContext& app, const std::atomic_bool& stopping, bool hostAllowed) {
    const auto started = Clock::now();
    auto log = [&](int status) {
        logRequest(QStringLiteral("GET"),
                   QString::fromLatin1(kTranscribeStreamPath.data(),
                                       qsizetype(kTranscribeStreamPath.size())),
                   status,
                   std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    };
    QString user;
    std::optional<TranscriptionQueue::Turn> turn;
    try {
        if (!hostAllowed)
            throw ApiError(421, QStringLiteral("this server does not answer to that host name"));
        user = authenticate(app, std::string(upgrade[http::field::authorization]));
        if (stopping)
            throw ApiError(503, QStringLiteral("the server is shutting down"), 5);
        if (!app.asr->streams())
            throw ApiError(503, QStringLiteral("speech recognition cannot stream here; upload "
                                               "the recording to /api/transcribe"));
        if (auto free = app.transcriptions->tryEnter())
            turn.emplace(std::move(*free));
        else
            throw ApiError(503, QStringLiteral("speech recognition is busy, try again shortly"), 5);
    } catch (const ApiError& e) {
        refuse(stream, e);
        return log(e.status());
    } catch (const StorageError&) {
        refuse(stream, ApiError(503, QStringLiteral("storage unavailable")));
        return log(503);
    }
    stream.expires_never();
    const int fd = stream.socket().native_handle();
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    ws.read_message_max(1024 * 1024); // past kLargestMessage only to say why
    Watchdog watchdog(fd);
    beast::error_code ec;
    ws.accept(upgrade, ec);
    if (ec)
        return log(400);
    Take take(ws, app, user, stopping, watchdog);
    int status = 200;
    websocket::close_reason close(websocket::close_code::normal);
    try {
        if (!take.run())
            status = 499; // hung up or abandoned: nothing more is said
    } catch (const TakeError& e) {
        status = e.status;
        close = websocket::close_reason(e.code);
        ws.text(true);
        ws.write(boost::asio::buffer(jsonText({{QStringLiteral("type"), QStringLiteral("error")},
                                               {QStringLiteral("status"), e.status},
                                               {QStringLiteral("error"), e.message}})),
                 ec);
    } catch (const std::exception& e) {
        logMessage(QStringLiteral("stream error: ") + QString::fromUtf8(e.what()));
        status = 500;
        close = websocket::close_reason(websocket::close_code::internal_error);
    }
    watchdog.deadline(Clock::now() + std::chrono::seconds(5));
    if (ws.is_open())
        ws.close(close, ec);
    log(status);
}

} // namespace velorin::server
