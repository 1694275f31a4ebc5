#include "transcription_stream.h"
#include "api.h"

#include <QAbstractSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>
#include <qcorosignal.h>

using namespace Qt::StringLiterals;

std::chrono::milliseconds TranscriptionStream::resultTimeout{15000};
bool TranscriptionStream::enabled = true;

namespace {

QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

TranscriptionStream::TranscriptionStream(QObject* parent) : QObject(parent) {}

TranscriptionStream::~TranscriptionStream() {
    abandon();
}

QString TranscriptionStream::streamUrl(const QString& baseUrl) {
    QUrl url(baseUrl + u"/transcribe/stream"_s);
    url.setScheme(url.scheme() == "https"_L1 ? u"wss"_s : u"ws"_s);
    return url.toString();
}

void TranscriptionStream::open(const QString& target) {
    m_target = target;
    m_socket = std::make_unique<QWebSocket>();
    QWebSocket* ws = m_socket.get();
    connect(ws, &QWebSocket::connected, this, [this, ws] {
        // Each piece of audio goes out when it is given: waiting for the
        // acknowledgement of the previous one would add up to 40 ms at "end".
        for (QAbstractSocket* s : ws->findChildren<QAbstractSocket*>())
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QJsonObject start{{u"type"_s, u"start"_s},
                          {u"format"_s, u"s16le"_s},
                          {u"sampleRate"_s, 16000},
                          {u"channels"_s, 1}};
        if (!m_target.isEmpty())
            start.insert(u"target"_s, m_target);
        ws->sendTextMessage(compact(start));
        m_open = true;
        flush(m_ended);
        if (m_ended)
            ws->sendTextMessage(compact({{u"type"_s, u"end"_s}}));
    });
    connect(ws, &QWebSocket::textMessageReceived, this, &TranscriptionStream::received);
    connect(ws, &QWebSocket::disconnected, this, [this] {
        if (!m_result)
            fail(u"the stream closed before its result"_s);
        else
            endLateParts();
    });
    connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, ws](QAbstractSocket::SocketError) {
                if (!m_result)
                    fail(ws->errorString());
            });
    QNetworkRequest request{QUrl(streamUrl(Api::baseUrl))};
    if (Api::token)
        request.setRawHeader("Authorization", "Bearer " + Api::token->toUtf8());
    ws->open(request);
}

void TranscriptionStream::send(const QByteArray& pcm) {
    if (failed() || m_ended)
        return;
    m_pending += pcm;
    if (m_open)
        flush(false);
}

void TranscriptionStream::flush(bool all) {
    if (!m_socket || failed())
        return;
    while (m_pending.size() >= kChunkBytes || (all && !m_pending.isEmpty())) {
        const qsizetype n = std::min<qsizetype>(m_pending.size(), kChunkBytes);
        m_socket->sendBinaryMessage(m_pending.left(n));
        m_pending.remove(0, n);
    }
}

void TranscriptionStream::received(const QString& message) {
    QJsonObject o;
    QString type;
    try {
        const QJsonValue v = Api::_decode(message.toUtf8());
        o = v.toObject();
        type = o.value(u"type"_s).toString();
    } catch (const std::exception&) {
        fail(u"the stream sent something that is not JSON"_s);
        return;
    }
    if (type == "partial"_L1) {
        const QString text = o.value(u"text"_s).toString();
        if (text != m_partial && !m_result) {
            m_partial = text;
            emit partialChanged();
        }
    } else if (type == "result"_L1 && !m_result && !failed()) {
        try {
            m_result = replies::transcription(o);
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
            return;
        }
        m_soundsPending = !m_result->pronunciation && o.value(u"pronunciationPending"_s).toBool();
        m_prosodyPending = !m_result->prosody && o.value(u"prosodyPending"_s).toBool();
        emit settled();
    } else if (type == "pronunciation"_L1 && m_soundsPending) {
        m_soundsPending = false;
        emit soundsArrived(Pronunciation::fromReply(o, std::nullopt));
    } else if (type == "prosody"_L1 && m_prosodyPending) {
        m_prosodyPending = false;
        emit prosodyArrived(Prosody::fromReply(o));
    } else if (type == "error"_L1) {
        if (!m_result)
            fail(u"%1 %2"_s.arg(o.value(u"status"_s).toInt()).arg(o.value(u"error"_s).toString()));
        else
            endLateParts();
    }
}

void TranscriptionStream::endLateParts() {
    if (std::exchange(m_soundsPending, false))
        emit soundsArrived(std::nullopt);
    if (std::exchange(m_prosodyPending, false))
        emit prosodyArrived(std::nullopt);
}

void TranscriptionStream::fail(const QString& why) {
    if (failed() || m_result)
        return;
    m_failure = why.isEmpty() ? u"the stream failed"_s : why;
    m_pending.clear();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit settled();
}

QCoro::Task<std::optional<Transcription>> TranscriptionStream::finish() {
    if (!m_socket || failed())
        co_return std::nullopt;
    if (!m_ended) {
        m_ended = true;
        if (m_open) {
            flush(true);
            m_socket->sendTextMessage(compact({{u"type"_s, u"end"_s}}));
        }
    }
    QPointer<TranscriptionStream> self(this);
    if (!m_result && !failed()) {
        const auto done = co_await qCoro(this, &TranscriptionStream::settled, resultTimeout);
        if (!self)
            co_return std::nullopt;
        if (!done)
            fail(u"no result in time"_s);
    }
    co_return m_result;
}

void TranscriptionStream::abandon() {
    m_soundsPending = false;
    m_prosodyPending = false;
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        if (!m_result)
            m_socket->sendTextMessage(compact({{u"type"_s, u"abandon"_s}}));
        m_socket->close();
    } else {
        m_socket->abort();
    }
    // The socket finishes its closing handshake on its own.
    m_socket.release()->deleteLater();
    if (!m_result && !failed()) {
        m_failure = u"abandoned"_s;
        // A finish() waiting for the result gives up now.
        emit settled();
    }
}

void TranscriptionStream::Close::operator()(TranscriptionStream* stream) const {
    // A finish() still waiting wakes first, with nothing.
    stream->abandon();
    stream->disconnect();
    stream->deleteLater();
}
