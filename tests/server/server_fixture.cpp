#include "server_fixture.h"

#include "routes.h"
#include "security.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QTest>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

QString Reply::header(const char* name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? QString() : QString::fromStdString(it->second);
}

namespace {

QString schemaFor(const QString& dataDir) {
    return QStringLiteral("t_") +
           QString::fromLatin1(QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha1)
                                   .toHex()
                                   .left(24));
}

// Runs fixed administrative SQL on the test cluster; any failure ends the test
// run, since every later case would fail for the same reason.
void adminExec(const QString& sql) {
    const QByteArray uri = qgetenv("VELORIN_TEST_POSTGRES");
    PGconn* c = PQconnectdb(uri.constData());
    if (PQstatus(c) != CONNECTION_OK)
        qFatal("cannot reach the test PostgreSQL server: %s", PQerrorMessage(c));
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        qFatal("%s: %s", qPrintable(sql), PQresultErrorMessage(r));
    PQclear(r);
    PQfinish(c);
}

} // namespace

std::vector<QStringList> queryDatabase(const QString& db, const QString& sql) {
    std::vector<QStringList> rows;
    if (db.startsWith(QLatin1String("postgresql://"))) {
        PGconn* c = PQconnectdb(db.toUtf8().constData());
        if (PQstatus(c) != CONNECTION_OK)
            qFatal("cannot reach the test PostgreSQL server: %s", PQerrorMessage(c));
        PGresult* r = PQexec(c, sql.toUtf8().constData());
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            qFatal("%s: %s", qPrintable(sql), PQresultErrorMessage(r));
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int j = 0; j < PQnfields(r); ++j)
                row << QString::fromUtf8(PQgetvalue(r, i, j), PQgetlength(r, i, j));
            rows.push_back(row);
        }
        PQclear(r);
        PQfinish(c);
        return rows;
    }
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        qFatal("cannot open %s", qPrintable(db));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(sql), sqlite3_errmsg(h));
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int j = 0; j < sqlite3_column_count(st); ++j) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, j));
            row << (p ? QString::fromUtf8(p, sqlite3_column_bytes(st, j)) : QString());
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

bool TestServer::postgres() {
    return qgetenv("VELORIN_TEST_ENGINE") == "postgres";
}

QString TestServer::postgresUriFor(const QString& dataDir) {
    const QString base = qEnvironmentVariable("VELORIN_TEST_POSTGRES");
    if (base.isEmpty())
        qFatal("VELORIN_TEST_ENGINE=postgres needs VELORIN_TEST_POSTGRES, a postgresql:// URI");
    const QString schema = schemaFor(dataDir);
    adminExec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + schema);
    return base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
           QStringLiteral("options=-csearch_path%3D") + schema;
}

TestServer::TestServer() : m_tmp(std::make_unique<QTemporaryDir>()) {
    if (!m_tmp->isValid())
        qFatal("cannot create a temporary directory");
    startOn(m_tmp->path());
}

TestServer::TestServer(const QString& dataDir) {
    startOn(dataDir);
}

TestServer::TestServer(const std::function<void(velorin::server::Config&)>& tweak)
    : m_tmp(std::make_unique<QTemporaryDir>()) {
    if (!m_tmp->isValid())
        qFatal("cannot create a temporary directory");
    startOn(m_tmp->path(), tweak);
}

TestServer::~TestServer() {
    stop();
    // The schema goes with the temporary directory it belongs to.
    if (postgres() && m_tmp)
        adminExec(QStringLiteral("DROP SCHEMA IF EXISTS ") + schemaFor(m_dataDir) +
                  QStringLiteral(" CASCADE"));
}

void TestServer::startOn(const QString& dataDir,
                         const std::function<void(velorin::server::Config&)>& tweak) {
    velorin::server::security::init();
    m_dataDir = dataDir;
    velorin::server::Config c;
    c.port = 0;
    c.dataDir = dataDir;
    if (postgres())
        c.dbPath = postgresUriFor(dataDir);
    c.quiet = true;
    c.threads = 8;
    // Tests register many accounts from one address; the test of the limit
    // sets it back.
    c.registrationBurst = 100000;
    c.timeZone = QTimeZone::utc();
    auto offset = m_offset;
    c.nowMs = [offset] { return QDateTime::currentMSecsSinceEpoch() + offset->load(); };
    if (tweak)
        tweak(c);
    m_server = std::make_unique<velorin::server::HttpServer>(c);
    m_port = m_server->start();
    if (m_port <= 0)
        qFatal("test server did not start");
}

void TestServer::stop() {
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
}

QString TestServer::databaseFile() const {
    return QDir(m_dataDir).filePath("velorin.sqlite");
}

QString TestServer::databaseArgFor(const QString& dataDir) {
    return postgres() ? postgresUriFor(dataDir) : QDir(dataDir).filePath("velorin.sqlite");
}

QString TestServer::databaseArg() const {
    return databaseArgFor(m_dataDir);
}

velorin::server::AppContext& TestServer::context() {
    return m_server->context();
}

namespace {

httplib::Headers authHeaders(const QString& token) {
    httplib::Headers h;
    if (!token.isEmpty())
        h.emplace("Authorization", "Bearer " + token.toStdString());
    return h;
}

Reply parseJson(Reply r) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
    if (err.error == QJsonParseError::NoError)
        r.json = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    return r;
}

Reply toReply(const httplib::Result& res) {
    Reply r;
    if (!res)
        return r;
    r.status = res->status;
    r.body = QByteArray::fromStdString(res->body);
    for (const auto& [k, v] : res->headers)
        r.headers.emplace(k, v);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
    if (err.error == QJsonParseError::NoError)
        r.json = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    return r;
}

std::string jsonText(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

Reply TestServer::raw(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& contentType, const QString& token) {
    httplib::Client cli("127.0.0.1", m_port);
    cli.set_read_timeout(60, 0);
    const std::string full = "/api" + path;
    const auto h = authHeaders(token);
    if (method == "GET")
        return toReply(cli.Get(full, h));
    if (method == "PUT")
        return toReply(cli.Put(full, h, body, contentType));
    if (method == "DELETE")
        return toReply(cli.Delete(full, h, body, contentType));
    return toReply(cli.Post(full, h, body, contentType));
}

Reply TestServer::get(const std::string& path, const QString& token) {
    return raw("GET", path, {}, {}, token);
}

Reply TestServer::post(const std::string& path, const QJsonObject& body, const QString& token) {
    return raw("POST", path, jsonText(body), "application/json", token);
}

Reply TestServer::put(const std::string& path, const QJsonObject& body, const QString& token) {
    return raw("PUT", path, jsonText(body), "application/json", token);
}

Reply TestServer::upload(const std::string& path, const std::string& field,
                         const std::string& fileName, const std::string& bytes,
                         const QString& token, const std::map<std::string, std::string>& fields) {
    httplib::Client cli("127.0.0.1", m_port);
    cli.set_read_timeout(120, 0);
    httplib::MultipartFormDataItems items;
    for (const auto& [k, v] : fields)
        items.push_back({k, v, "", ""});
    items.push_back({field, bytes, fileName, "application/octet-stream"});
    return toReply(cli.Post(("/api" + path).c_str(), authHeaders(token), items));
}

QJsonObject TestServer::registerUser(const QString& email, const QString& password,
                                     const QString& level) {
    const Reply r = post("/auth/register", {{"name", "Learner"},
                                            {"email", email},
                                            {"password", password},
                                            {"level", level},
                                            {"existingUserId", QJsonValue::Null}});
    if (r.status != 200)
        qFatal("registration failed: %d %s", r.status, r.body.constData());
    return r.obj();
}

int connectFrom(int port, const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool stillOpen(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

Reply readReply(int fd) {
    std::string all;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, size_t(n));
    }
    Reply r;
    const size_t headEnd = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
        return r;
    r.status = std::atoi(all.c_str() + 9);
    size_t pos = all.find("\r\n") + 2;
    while (pos < headEnd) {
        const size_t eol = all.find("\r\n", pos);
        const std::string line = all.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            r.headers.emplace(line.substr(0, colon), value);
        }
        pos = eol + 2;
    }
    r.body = QByteArray::fromStdString(all.substr(headEnd + 4));
    return parseJson(r);
}

Reply TestServer::rawFrom(const std::string& from, const std::string& request) {
    const int fd = connectFrom(m_port, from);
    if (fd < 0)
        return {};
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    Reply r = readReply(fd);
    ::close(fd);
    return r;
}

Reply TestServer::postFrom(const std::string& from, const std::string& path,
                           const QJsonObject& body, const QString& token) {
    const std::string text = jsonText(body);
    std::string request = "POST /api" + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                          "\r\nConnection: close\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token.toStdString() + "\r\n";
    request += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    return rawFrom(from, request);
}

QString tokenOf(const QJsonObject& auth) {
    return auth.value("token").toString();
}
QString idOf(const QJsonObject& auth) {
    return auth.value("user").toObject().value("id").toString();
}
