/*
 * Answers HTTP requests on a local port with canned replies and records what arrived, so a test
 * can script the far end of a conversation. Bytes reaching a socket go first to the upgrade check,
 * which hands WebSocket handshakes to an inner server that never listens itself; the rest is
 * buffered and cut into requests. Each stream writes into its own record in a shared list, and a
 * separate parser splits recorded multipart bodies into parts.
 */
#include "scripted_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

ScriptedServer::ScriptedServer(QObject* parent)
    : QObject(parent), m_sockets(new QWebSocketServer(QStringLiteral("scripted"),
                                                      QWebSocketServer::NonSecureMode, this)) {
    connect(m_sockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* ws = m_sockets->nextPendingConnection())
            stream(ws);
    });
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
        }
    });
}

QString ScriptedServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

bool ScriptedServer::upgrade(QTcpSocket* socket) {
    // Kept bytes mean an HTTP request is already part-read on this socket, so what follows
    // continues it.
    if (!socket->property("buffer").toByteArray().isEmpty())
        return false;
    // Peeking leaves the handshake in the socket, because the WebSocket server has to read it
    // itself.
    const QByteArray head = socket->peek(64 * 1024);
    const int headerEnd = head.indexOf("\r\n\r\n");
    if (headerEnd < 0 || !head.left(headerEnd).toLower().contains("upgrade: websocket"))
        return false;
    // Without this, readyRead would keep calling handle(), which would swallow the WebSocket
    // frames.
    socket->disconnect(this);
    // Unset replies refuse the stream with a 404, while an empty list accepts it and just closes
    // after the end message.
    if (!streamReplies) {
        socket->readAll();
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return true;
    }
    Stream record;
    // The name is matched in lower case but the value is cut from the original line, after the 14
    // characters of "authorization:", so the credential keeps its case.
    for (const QByteArray& line : head.left(headerEnd).split('\n'))
        if (line.toLower().startsWith("authorization:"))
            record.authorization = line.mid(14).trimmed();
    streams.append(record);
    socket->setParent(nullptr);
    m_sockets->handleConnection(socket);
    return true;
}

void ScriptedServer::stream(QWebSocket* ws) {
    ws->setParent(this);
    // upgrade() appended the record before the handshake. The handlers keep an index, not a
    // reference, since a later append may move the list's elements.
    const qsizetype index = streams.size() - 1;
    connect(ws, &QWebSocket::binaryMessageReceived, this,
            [this, index](const QByteArray& audio) { streams[index].audio += audio; });
    connect(ws, &QWebSocket::disconnected, this, [this, index] { streams[index].closed = true; });
    connect(ws, &QWebSocket::textMessageReceived, this, [this, ws, index](const QString& text) {
        streams[index].texts.append(text);
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        if (o.value(QStringLiteral("type")).toString() != QLatin1String("end"))
            return;
        if (streamDropOnEnd) {
            ws->abort();
            return;
        }
        QPointer<QWebSocket> target(ws);
        const QStringList replies = *streamReplies;
        // One turn more than there are replies: with two replies and a gap of 10 ms they go out at
        // 0 and 10, and the close follows at 20.
        for (qsizetype i = 0; i <= replies.size(); ++i)
            QTimer::singleShot(int(i) * streamReplyGapMs, this, [target, replies, i] {
                if (!target)
                    return;
                if (i < replies.size())
                    target->sendTextMessage(replies.at(i));
                else
                    target->close();
            });
    });
}

void ScriptedServer::handle(QTcpSocket* socket) {
    if (upgrade(socket))
        return;
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    // One read may hold several requests or only part of one, so this loops until no complete
    // request is left.
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length", "0").toInt();
        // The 4 is the blank line's "\r\n\r\n": with headerEnd at 100 and a length of 20, 124
        // bytes must be there. Otherwise the buffer waits for the next read.
        if (buffer.size() < headerEnd + 4 + length)
            break;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        requests.append(request);
        // Listeners connected directly run before the reply is chosen, and already find the
        // request in the list.
        emit requestReceived();

        // The first matching prefix wins, so a route for "/a" also takes "/ab". Routed requests
        // use up no scripted reply; once the script is empty, a default Reply is sent.
        auto routed = std::find_if(m_routes.cbegin(), m_routes.cend(),
                                   [&](const auto& r) { return request.path.startsWith(r.first); });
        const Reply reply = routed != m_routes.cend() ? routed->second
                            : m_script.isEmpty()      ? Reply{}
                                                      : m_script.takeFirst();
        // The client may hang up during the delay, and the guarded pointer then turns null.
        QPointer<QTcpSocket> target(socket);
        auto send = [target, reply] {
            if (!target)
                return;
            if (reply.drop) {
                target->abort();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            bool typed = false;
            for (const auto& [name, value] : reply.headers) {
                out += name + ": " + value + "\r\n";
                typed = typed || name.toLower() == "content-type";
            }
            if (!typed)
                out += "Content-Type: application/json\r\n";
            out += "\r\n" + reply.body;
            target->write(out);
            target->flush();
        };
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, this, send);
        else
            send();
    }
    socket->setProperty("buffer", buffer);
}

namespace {

// The value of `param="..."` (or unquoted) inside a header value.
QByteArray headerParam(const QByteArray& header, const QByteArray& param) {
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray t = piece.trimmed();
        // Matching from the start of the piece keeps "filename=" from being taken for "name=".
        if (!t.startsWith(param + "="))
            continue;
        QByteArray v = t.mid(param.size() + 1);
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return {};
}

} // namespace

// Strict by design of its returns: a malformed body gives an empty list, even when earlier parts
// were read well.
QList<ScriptedServer::FormPart> ScriptedServer::formParts(const Request& request) {
    const QByteArray type = request.headers.value("content-type");
    if (!type.startsWith("multipart/form-data"))
        return {};
    const QByteArray boundary = headerParam(type, "boundary");
    if (boundary.isEmpty())
        return {};
    const QByteArray delimiter = "--" + boundary;
    const QByteArray& body = request.body;
    QList<FormPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    if (pos != 0)
        return {};
    // With boundary "B" and body "--B\r\nh\r\n\r\nx\r\n--B--", pos goes from 0 to 3 to 5, next is
    // 11, the part's body is "x", and pos moves to 13, the closing delimiter.
    for (;;) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return parts; // closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            return {};
        pos += 2;
        // The line break before a delimiter belongs to the delimiter, so it stays out of the
        // part's body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            return {};
        const QByteArray raw = body.mid(pos, next - pos);
        const qsizetype split = raw.indexOf("\r\n\r\n");
        if (split < 0)
            return {};
        FormPart part;
        for (const QByteArray& line : raw.left(split).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.insert(line.left(colon).trimmed().toLower(),
                                    line.mid(colon + 1).trimmed());
        }
        const QByteArray disposition = part.headers.value("content-disposition");
        part.name = headerParam(disposition, "name");
        part.fileName = headerParam(disposition, "filename");
        part.body = raw.mid(split + 4);
        parts.append(part);
        // Skips that line break so pos again stands on the dashes, as the top of the loop expects.
        pos = next + 2;
    }
}
