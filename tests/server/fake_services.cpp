#include "fake_services.h"

#include <QJsonDocument>

#include <httplib.h>

FakeService::FakeService(Script script)
    : m_server(std::make_unique<httplib::Server>()), m_script(std::move(script)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Script script;
        {
            std::unique_lock lock(m_mutex);
            std::string body = req.body;
            for (const auto& [name, part] : req.files)
                body += "\n[" + name + ":" + part.filename + ":" +
                        std::to_string(part.content.size()) + "]";
            m_requests << QByteArray::fromStdString(req.path + "\n" + body);
            ++m_waiting;
            m_cv.wait(lock, [this] { return !m_held; });
            --m_waiting;
            script = m_script;
        }
        const auto [status, text] = script(req.path, req.body);
        res.status = status;
        res.set_content(text, "application/json");
    };
    m_server->Post(R"(/.*)", handler);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
    release();
    m_server->stop();
    m_thread.join();
}

QString FakeService::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QList<QByteArray> FakeService::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeService::setScript(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

void FakeService::hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakeService::release() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_cv.notify_all();
}

int FakeService::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

std::pair<int, std::string> chatReply(const QString& content) {
    const QJsonObject o{{"model", "fake"},
                        {"message", QJsonObject{{"role", "assistant"}, {"content", content}}},
                        {"done", true}};
    return {200, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString()};
}
