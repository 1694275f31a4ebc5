#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
}

// A scripted HTTP service on a free loopback port, standing in for a model
// server or a recognizer. Each request is recorded; the script decides the
// answer.
class FakeService {
public:
    using Script = std::function<std::pair<int, std::string>(const std::string& path,
                                                             const std::string& body)>;
    explicit FakeService(Script script);
    ~FakeService();

    QString url() const;
    QList<QByteArray> requests() const;
    void setScript(Script script);
    // While held, requests wait inside the service until release().
    void hold();
    void release();
    int waiting() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    int m_waiting = 0;
    Script m_script;
    QList<QByteArray> m_requests;
};

// An Ollama-style chat answer whose message content is `content`.
std::pair<int, std::string> chatReply(const QString& content);
