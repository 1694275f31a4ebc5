#include "transcribe_socket.h"

#include "api_error.h"
#include "decode_work.h"
#include "prosody_take.h"
#include "request_log.h"
#include "router.h"
#include "routes.h"
#include "transcriber.h"
#include "transcription_reply.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

namespace velorin::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 16000;
// A client sends about 100 ms (3,200 bytes) at a time.
constexpr size_t kLargestMessage = 64 * 1024;
// Quiet for this long while speaking, the client is gone.
constexpr auto kIdle = std::chrono::seconds(10);
// Beyond the longest recording, time for the result to go out.
constexpr auto kAfterLongest = std::chrono::seconds(30);
// Time for a refusal or a close handshake to go out.
constexpr auto kGoodbye = std::chrono::seconds(5);
// Partial hypotheses, at most this often.
constexpr auto kPartialEvery = std::chrono::milliseconds(300);

// A failed take: the status a plain request would have had, and the close
// code that goes with it.
struct TakeError {
    int status;
    QString message;
    websocket::close_code code = websocket::close_code::policy_error;
};

void logTake(Clock::time_point started, int status) {
    logRequest(
        QStringLiteral("GET"),
        QString::fromLatin1(kTranscribeStreamPath.data(), qsizetype(kTranscribeStreamPath.size())),
        status, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
}

// A refused upgrade: a plain HTTP answer, written without a thread waiting
// on the client.
class Refusal {
public:
    Refusal(beast::tcp_stream stream, const ApiError& e, std::function<void()> done)
        : m_stream(std::move(stream)), m_res(static_cast<http::status>(e.status()), 11),
          m_done(std::move(done)) {
        m_res.set(http::field::content_type, kJsonType);
        if (e.retryAfterSeconds() > 0)
            m_res.set(http::field::retry_after, std::to_string(e.retryAfterSeconds()));
        m_res.keep_alive(false);
        m_res.body() = jsonText(errorBody(e.message()));
        m_res.prepare_payload();
    }
    ~Refusal() { m_done(); }

    static void send(std::shared_ptr<Refusal> r) {
        r->m_stream.expires_after(kGoodbye);
        http::async_write(r->m_stream, r->m_res, [r](beast::error_code, size_t) {
            beast::error_code ec;
            r->m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
        });
    }

private:
    beast::tcp_stream m_stream;
    http::response<http::string_body> m_res;
    std::function<void()> m_done;
};

QJsonObject startMessage(std::string_view text) {
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())));
    const QJsonObject o = doc.object();
    if (!doc.isObject() || o.value("type") != QLatin1String("start") ||
        o.value("format") != QLatin1String("s16le") || o.value("sampleRate") != kRate ||
        o.value("channels") != 1 || (o.contains("target") && !o.value("target").isString()))
        throw TakeError{400, QStringLiteral("the first message must be {\"type\":\"start\", "
                                            "\"format\":\"s16le\", \"sampleRate\":16000, "
                                            "\"channels\":1}, with an optional text \"target\"")};
    return o;
}

// One take from the upgrade to the close. The socket side runs on the
// connection's strand and never blocks; the decoding side runs as work on
// DecodeWork, one piece at a time, and talks back by posting to the
// strand. A take costs a decoder only while it has one, and no thread.
class Take : public std::enable_shared_from_this<Take> {
public:
    Take(beast::tcp_stream stream, AppContext& app, DecodeWork& work,
         const std::atomic_bool& stopping, QString user, Admission::LiveTicket place,
         std::function<void()> done)
        : m_ws(std::move(stream)), m_strand(m_ws.get_executor()), m_timer(m_strand), m_app(app),
          m_work(work), m_stopping(stopping), m_user(std::move(user)), m_place(std::move(place)),
          m_done(std::move(done)),
          m_until(Clock::now() + std::chrono::seconds(app.config.maxRecordingSeconds) +
                  kAfterLongest) {}
    ~Take() {
        logTake(m_began, m_status ? m_status : 499);
        m_done();
    }

    static void start(std::shared_ptr<Take> take, http::request<http::string_body> upgrade) {
        net::dispatch(take->m_strand, [take, upgrade = std::move(upgrade)]() mutable {
            take->m_upgrade = std::move(upgrade);
            take->m_ws.read_message_max(1024 * 1024); // past kLargestMessage only to say why
            take->arm(Clock::now() + kIdle);
            take->m_ws.async_accept(take->m_upgrade, [take](beast::error_code ec) {
                if (ec) {
                    take->m_status = 400;
                    take->m_timer.cancel();
                    return;
                }
                take->read();
            });
        });
    }

private:
    // ---- the socket side, on the strand ----

    void arm(Clock::time_point at) {
        m_timer.expires_at(std::min(at, m_until));
        m_timer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec)
                return;
            if (auto self = weak.lock()) {
                // Silent too long, or the take outlasted every limit: the
                // socket goes, which ends whatever waits on it.
                self->gone(408);
                beast::error_code e;
                beast::get_lowest_layer(self->m_ws).socket().close(e);
            }
        });
    }

    void read() {
        m_buffer.clear();
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->onRead(ec);
        });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            m_place.reset(); // the connection is over
            return gone(499);
        }
        if (m_closing)
            return; // the close handshake reads what is left
        if (!m_endSeen)
            arm(Clock::now() + kIdle);
        try {
            message(std::string_view(static_cast<const char*>(m_buffer.data().data()),
                                     m_buffer.size()));
        } catch (const TakeError& e) {
            fail(e);
        }
        if (!m_closing)
            read();
    }

    void message(std::string_view data) {
        if (m_stopping)
            throw TakeError{503, QStringLiteral("the server is shutting down")};
        if (data.size() > kLargestMessage)
            throw TakeError{413, QStringLiteral("audio messages must be at most 64 KB")};
        if (m_endSeen)
            return; // nothing is expected after "end" but the close
        if (!m_startSeen) {
            if (m_ws.got_binary())
                throw TakeError{400, QStringLiteral("the first message must be \"start\"")};
            const QJsonValue target = startMessage(data).value(QStringLiteral("target"));
            m_startSeen = true;
            std::lock_guard lock(m_mutex);
            m_target = target.isString() ? std::optional(target.toString()) : std::nullopt;
            m_opened = true;
            return kickLocked();
        }
        if (m_ws.got_binary()) {
            if (data.size() % 2)
                throw TakeError{400, QStringLiteral("audio must be 16-bit samples")};
            m_samples += data.size() / 2;
            if (m_samples > size_t(m_app.config.maxRecordingSeconds) * kRate)
                throw TakeError{413,
                                QStringLiteral("recordings longer than %1 s are not transcribed")
                                    .arg(m_app.config.maxRecordingSeconds)};
            std::lock_guard lock(m_mutex);
            const size_t at = m_pending.size();
            m_pending.resize(at + data.size() / 2);
            std::memcpy(m_pending.data() + at, data.data(), data.size()); // little-endian host
            return kickLocked();
        }
        const QJsonObject msg =
            QJsonDocument::fromJson(QByteArray(data.data(), qsizetype(data.size()))).object();
        const QString type = msg.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("abandon")) {
            gone(499);
            return closeWhenWritten(websocket::close_code::normal, 499);
        }
        if (type != QLatin1String("end"))
            throw TakeError{400, QStringLiteral("expected audio, \"end\" or \"abandon\"")};
        if (m_samples == 0)
            throw TakeError{400, QStringLiteral("the recording holds no samples")};
        m_endSeen = true;
        // The learner now waits: no idle limit while the result is made.
        arm(m_until);
        std::lock_guard lock(m_mutex);
        m_ended = true;
        kickLocked();
    }

    // Nobody waits for this take any more: its decoding stops, and its
    // decoder is given back by the next piece of work, which goes first.
    void gone(int status) {
        if (!m_status)
            m_status = status;
        m_cancelled = true;
        std::lock_guard lock(m_mutex);
        m_gone = true;
        kickLocked();
    }

    void fail(const TakeError& e) {
        gone(e.status);
        m_status = e.status;
        write(jsonText(QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                   {QStringLiteral("status"), e.status},
                                   {QStringLiteral("error"), e.message}}));
        closeWhenWritten(e.code, e.status);
    }

    void write(std::string text) {
        if (m_closing || m_broken)
            return;
        m_outbox.push_back(std::move(text));
        if (!m_writing)
            writeNext();
    }

    void writeNext() {
        if (m_outbox.empty()) {
            m_writing = false;
            if (m_closeWanted)
                startClose();
            return;
        }
        m_writing = true;
        m_ws.text(true);
        m_ws.async_write(net::buffer(m_outbox.front()),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             self->m_outbox.pop_front();
                             if (ec) {
                                 self->m_outbox.clear();
                                 self->m_writing = false;
                                 self->m_broken = true;
                                 return self->gone(499);
                             }
                             self->writeNext();
                         });
    }

    void closeWhenWritten(websocket::close_code code, int status) {
        if (m_closeWanted)
            return;
        if (!m_status || m_status == 499)
            m_status = status;
        m_closeWanted = websocket::close_reason(code);
        if (m_broken) {
            m_timer.cancel();
            return;
        }
        if (!m_writing)
            startClose();
    }

    void startClose() {
        if (m_closing)
            return;
        m_closing = true;
        arm(Clock::now() + kGoodbye);
        m_ws.async_close(*m_closeWanted, [self = shared_from_this()](beast::error_code) {
            self->m_place.reset();
            self->m_timer.cancel();
            beast::error_code e;
            beast::get_lowest_layer(self->m_ws).socket().close(e);
        });
    }

    // From decoding work: queued for the socket, in order.
    void post(QJsonObject message) {
        net::post(m_strand, [self = shared_from_this(), text = jsonText(message)]() mutable {
            self->write(std::move(text));
        });
    }
    void postFail(TakeError e) {
        net::post(m_strand, [self = shared_from_this(), e] { self->fail(e); });
    }
    void postClose() {
        net::post(m_strand, [self = shared_from_this()] {
            self->closeWhenWritten(websocket::close_code::normal, 200);
        });
    }

    // ---- the decoding side, on DecodeWork ----

    // Something changed (audio, the end, a decoder free, the learner gone):
    // the take's next piece of work is posted unless one is already due.
    // Once the learner waits, it goes before the takes still spoken.
    void kick() {
        std::lock_guard lock(m_mutex);
        kickLocked();
    }
    void kickLocked() {
        m_dirty = true;
        if (m_running)
            return; // the running piece loops once more
        const bool urgent = m_ended || m_gone;
        if (m_queuedUrgent || (!urgent && m_queuedSpeaking))
            return;
        (urgent ? m_queuedUrgent : m_queuedSpeaking) = true;
        m_work.post(urgent ? DecodeWork::Priority::Waiting : DecodeWork::Priority::Speaking,
                    [self = shared_from_this(), urgent] { self->pump(urgent); });
    }

    void pump(bool urgent) {
        std::unique_lock lock(m_mutex);
        (urgent ? m_queuedUrgent : m_queuedSpeaking) = false;
        if (m_running)
            return;
        m_running = true;
        while (m_dirty) {
            m_dirty = false;
            std::vector<int16_t> audio = std::exchange(m_pending, {});
            const bool opened = m_opened, ended = m_ended, gone = m_gone;
            const std::optional<QString> target = m_target;
            lock.unlock();
            try {
                step(audio, opened, target, ended, gone);
            } catch (const TakeError& e) {
                m_over = true;
                m_stream.reset();
                postFail(e);
            } catch (const ApiError& e) {
                // No place for it at its end (the recognizer is overloaded).
                m_over = true;
                m_stream.reset();
                postFail({e.status(), e.message()});
            } catch (const std::exception& e) {
                logMessage(QStringLiteral("stream error: ") + QString::fromUtf8(e.what()));
                m_over = true;
                m_stream.reset();
                postFail(
                    {500, QStringLiteral("internal error"), websocket::close_code::internal_error});
            }
            lock.lock();
        }
        m_running = false;
    }

    void step(const std::vector<int16_t>& audio, bool opened, const std::optional<QString>& target,
              bool ended, bool gone) {
        if (m_over)
            return;
        if (gone) {
            m_over = true;
            m_stream.reset(); // the decoder is free for the next take now
            return;
        }
        if (!opened)
            return;
        if (!m_stream)
            open(target);
        if (!audio.empty())
            m_stream->feed(audio.data(), audio.size());
        auto wake = [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->kick();
        };
        if (!m_stream->ready(ended, wake))
            return; // what was fed waits for a decoder
        if (!ended)
            return sendPartial();
        m_over = true;
        finish();
        m_stream.reset();
    }

    void open(const std::optional<QString>& target) {
        try {
            m_context = takeContext(m_app, m_user, target);
        } catch (const ApiError& e) {
            throw TakeError{e.status(), e.message()};
        } catch (const StorageError&) {
            throw TakeError{503, QStringLiteral("storage unavailable"),
                            websocket::close_code::internal_error};
        }
        m_prosody = std::make_unique<ProsodyTake>(target.value_or(QString()));
        m_stream = m_app.asr->openStream(m_context, m_app.config.assessPronunciation);
        if (!m_stream)
            throw TakeError{503, QStringLiteral("speech recognition is busy, try again shortly")};
        m_stream->setCancelled([this] { return m_cancelled.load(); });
    }

    void sendPartial() {
        if (Clock::now() - m_lastPartial < kPartialEvery)
            return;
        m_lastPartial = Clock::now();
        const QString now = m_stream->partial();
        if (now == m_partial || now.isEmpty())
            return;
        m_partial = now;
        post({{QStringLiteral("type"), QStringLiteral("partial")},
              {QStringLiteral("text"), m_partial}});
    }

    void finish() {
        const auto text = m_stream->finish();
        if (m_cancelled)
            return;
        if (!text)
            throw TakeError{503, QStringLiteral("speech recognition is not available"),
                            websocket::close_code::internal_error};
        const WavAudio audio{kRate, 1, 16, m_stream->samples()};
        QJsonObject result = transcriptReply(*text, m_context, audio, m_stream->fallback());
        // Heard only at the end, by an engine elsewhere: there was no caption.
        result.insert(QStringLiteral("liveCaption"), m_stream->live());
        const bool pending = m_app.config.assessPronunciation && !m_context.isEmpty();
        result.insert(QStringLiteral("type"), QStringLiteral("result"));
        result.insert(QStringLiteral("pronunciationPending"), pending);
        result.insert(QStringLiteral("prosodyPending"), prosodyEnabled());
        post(result);
        sendLate(audio, *text, pending);
        postClose();
    }

    // What follows the result, made from the finished take (its samples,
    // the sentence it was said against, the decoder's assessment) while
    // the learner already reads the transcript.
    void sendLate(const WavAudio& audio, const QString& text, bool soundsPending) {
        std::optional<Assessment> assessment;
        if (soundsPending) {
            QJsonObject sounds{{QStringLiteral("type"), QStringLiteral("pronunciation")}};
            assessment = m_stream->assess();
            if (assessment)
                sounds.insert(QStringLiteral("pronunciation"), assessmentJson(*assessment, true));
            if (m_cancelled)
                return;
            post(sounds);
        }
        if (!prosodyEnabled() || m_cancelled)
            return;
        const auto said = m_prosody->judge(audio.samples, text, assessment);
        post(
            {{QStringLiteral("type"), QStringLiteral("prosody")},
             {QStringLiteral("prosody"), said ? QJsonValue(*said) : QJsonValue(QJsonValue::Null)}});
    }

    // Socket side (strand only).
    websocket::stream<beast::tcp_stream> m_ws;
    net::any_io_executor m_strand;
    net::steady_timer m_timer;
    AppContext& m_app;
    DecodeWork& m_work;
    const std::atomic_bool& m_stopping;
    const QString m_user;
    // Given back when the connection ends, not when the last queued piece
    // of work lets go of the take: a busy queue must not keep new takes out.
    std::optional<Admission::LiveTicket> m_place;
    std::function<void()> m_done;
    const Clock::time_point m_began = Clock::now();
    const Clock::time_point m_until;
    http::request<http::string_body> m_upgrade;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_outbox;
    std::optional<websocket::close_reason> m_closeWanted;
    bool m_writing = false;
    bool m_closing = false;
    bool m_broken = false;
    bool m_startSeen = false;
    bool m_endSeen = false;
    size_t m_samples = 0;
    int m_status = 0;

    // Between the two sides.
    std::atomic_bool m_cancelled{false};
    std::mutex m_mutex;
    std::vector<int16_t> m_pending;
    std::optional<QString> m_target;
    bool m_opened = false;
    bool m_ended = false;
    bool m_gone = false;
    bool m_dirty = false;
    bool m_running = false;
    bool m_queuedUrgent = false;
    bool m_queuedSpeaking = false;

    // Decoding side (one piece of work at a time).
    std::unique_ptr<LiveTake> m_stream;
    std::unique_ptr<ProsodyTake> m_prosody;
    QStringList m_context;
    bool m_over = false;
    Clock::time_point m_lastPartial = Clock::now();
    QString m_partial;
};

} // namespace

void serveTranscribeSocket(beast::tcp_stream stream, http::request<http::string_body> upgrade,
                           AppContext& app, DecodeWork& work, const std::atomic_bool& stopping,
                           bool hostAllowed, std::function<void()> done) {
    const auto started = Clock::now();
    QString user;
    std::optional<Admission::LiveTicket> place;
    std::optional<ApiError> refusal;
    try {
        if (!hostAllowed)
            throw ApiError(421, QStringLiteral("this server does not answer to that host name"));
        user = authenticate(app, std::string(upgrade[http::field::authorization]));
        if (stopping)
            throw ApiError(503, QStringLiteral("the server is shutting down"), 5);
        if (!app.asr->streams())
            throw ApiError(503, QStringLiteral("speech recognition cannot stream here; upload "
                                               "the recording to /api/transcribe"));
        if (auto free = app.asr->admission().tryEnterLive())
            place.emplace(std::move(*free));
        else
            throw ApiError(503, QStringLiteral("speech recognition is busy, try again shortly"), 5);
    } catch (const ApiError& e) {
        refusal = e;
    } catch (const StorageError&) {
        refusal = ApiError(503, QStringLiteral("storage unavailable"));
    }
    if (refusal) {
        logTake(started, refusal->status());
        return Refusal::send(
            std::make_shared<Refusal>(std::move(stream), *refusal, std::move(done)));
    }
    stream.expires_never();
    Take::start(std::make_shared<Take>(std::move(stream), app, work, stopping, user,
                                       std::move(*place), std::move(done)),
                std::move(upgrade));
}

} // namespace velorin::server
