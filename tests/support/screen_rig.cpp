/*
 * Builds and tears down the surroundings of one screen test, and answers questions about the
 * requests its scripted server recorded. Setup resets the client before pointing it at the new
 * server, and the request helpers read that server, so they work only between setup and teardown.
 */
#include "screen_rig.h"
#include "api.h"
#include "local_ai.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

void ScreenRig::setUpScreen(const QString& rootPage, const QString& token) {
    Api::reset();
    LocalAi::_forgetModelForTesting();
    fakes = FakeServices::install();
    server = std::make_unique<ScriptedServer>();
    Api::baseUrl = server->baseUrl() + QStringLiteral("/api");
    if (!token.isEmpty())
        Api::token = token;
    notices = std::make_unique<NoticeArea>();
    root = std::make_unique<Navigator>(notices.get());
    if (!rootPage.isEmpty())
        root->replaceAll(rootPage);
    shellStack = std::make_unique<Navigator>(nullptr);
    shellStack->setBase(QStringLiteral("HomeScreen"));
    navigatorKey = root.get();
}

void ScreenRig::tearDownScreen() {
    // Cleared first so it never points at a destroyed root; root then goes before notices, whose
    // raw pointer it was given.
    navigatorKey = nullptr;
    shellStack.reset();
    root.reset();
    notices.reset();
    server.reset();
}

void ScreenRig::serverDown() {
    QTcpServer probe;
    // Port 0 picks a free port, and probe closes it on leaving scope, so the URL has no listener.
    probe.listen(QHostAddress::LocalHost, 0);
    Api::baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(probe.serverPort());
}

QJsonObject ScreenRig::lastBody(const QByteArray& path) const {
    // Walks back from the newest request, matching the whole path, query included.
    for (auto it = server->requests.crbegin(); it != server->requests.crend(); ++it)
        if (it->path == path)
            return QJsonDocument::fromJson(it->body).object();
    return {};
}

QJsonObject ScreenRig::lastBody() const {
    if (server->requests.isEmpty())
        return {};
    return QJsonDocument::fromJson(server->requests.last().body).object();
}

int ScreenRig::requestsTo(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : server->requests)
        n += r.path == path;
    return n;
}

bool ScreenRig::waitUntil(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(done, ms);
}
