#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <optional>

// A small HTTP/1.1 server on 127.0.0.1 for client tests: it records every
// request and answers from a script (status, body, headers, a delay, or a
// dropped connection). With the script empty it answers 200 "{}".
class ScriptedServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body = "{}";
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool drop = false; // close without answering
    };

    // One part of a multipart/form-data body.
    struct FormPart {
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray name;
        QByteArray fileName; // empty when the part carries no file name
        QByteArray body;
    };

    explicit ScriptedServer(QObject* parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

    void enqueue(Reply reply) { m_script.append(std::move(reply)); }
    void enqueue(int status, QByteArray body) {
        enqueue(Reply{status, std::move(body), {}, 0, false});
    }

    // Answers every request whose path starts with `pathPrefix` the same way,
    // whatever order concurrent requests arrive in; the script is not used for them.
    void route(QByteArray pathPrefix, Reply reply) {
        m_routes.append({std::move(pathPrefix), std::move(reply)});
    }
    void route(QByteArray pathPrefix, int status, QByteArray body) {
        route(std::move(pathPrefix), Reply{status, std::move(body), {}, 0, false});
    }

    QList<Request> requests;

    // WebSocket upgrades are not requests: they are answered 404 (a server
    // without streaming) unless `streamReplies` is set. Then each stream is
    // recorded, and once the client sends {"type":"end"} the server sends
    // `streamReplies` as text messages, one every `streamReplyGapMs`, and
    // closes; with `streamDropOnEnd` it drops the connection instead.
    struct Stream {
        QByteArray authorization;
        QStringList texts;
        QByteArray audio;
        bool closed = false;
    };
    QList<Stream> streams;
    std::optional<QStringList> streamReplies;
    int streamReplyGapMs = 0;
    bool streamDropOnEnd = false;

    // The parts of a multipart/form-data request in the order sent; empty when
    // the request is not one or its body does not follow the boundaries.
    static QList<FormPart> formParts(const Request& request);

signals:
    void requestReceived();

private:
    void handle(class QTcpSocket* socket);
    bool upgrade(class QTcpSocket* socket);
    void stream(class QWebSocket* socket);

    QTcpServer m_server;
    class QWebSocketServer* m_sockets;
    QList<Reply> m_script;
    QList<QPair<QByteArray, Reply>> m_routes;
};
