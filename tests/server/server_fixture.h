#pragma once

#include "config.h"
#include "http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A reply as the client saw it on the wire.
struct Reply {
    int status = 0; // 0 when the request failed at the transport level
    QByteArray body;
    std::multimap<std::string, std::string> headers;
    QJsonValue json; // undefined when the body is not JSON
    QJsonObject obj() const { return json.toObject(); }
    QString header(const char* name) const;
};

// One velorin-server in this process on a free loopback port, with a fresh
// data directory and a clock the test can move. With VELORIN_TEST_ENGINE=postgres
// its database is a fresh schema of the PostgreSQL server at
// VELORIN_TEST_POSTGRES (a postgresql:// URI), named after the data directory
// so that reopening the directory reopens the same data.
class TestServer {
public:
    static bool postgres();
    // The --db value of the PostgreSQL schema that belongs to `dataDir`
    // (created if needed), for servers started as separate processes.
    static QString postgresUriFor(const QString& dataDir);
    // --db for a server process of its own whose data belongs to `dataDir`:
    // the PostgreSQL schema, or the SQLite file in the directory.
    static QString databaseArgFor(const QString& dataDir);

    TestServer();
    // Reuses another server's data directory (to test reopening).
    explicit TestServer(const QString& dataDir);
    // Lets a test set the model or recognizer before the server starts.
    explicit TestServer(const std::function<void(velorin::server::Config&)>& tweak);
    ~TestServer();

    int port() const { return m_port; }
    QString dataDir() const { return m_dataDir; }
    QString databaseFile() const;
    // What --db must be for another process to share this server's data.
    QString databaseArg() const;
    velorin::server::AppContext& context();
    void advanceClock(qint64 ms) { *m_offset += ms; }
    void stop();

    Reply get(const std::string& path, const QString& token = {});
    Reply post(const std::string& path, const QJsonObject& body, const QString& token = {});
    Reply put(const std::string& path, const QJsonObject& body, const QString& token = {});
    Reply raw(const std::string& method, const std::string& path, const std::string& body,
              const std::string& contentType, const QString& token = {});
    Reply upload(const std::string& path, const std::string& field, const std::string& fileName,
                 const std::string& bytes, const QString& token = {},
                 const std::map<std::string, std::string>& fields = {});

    // Sends `request` (a whole HTTP/1.1 message) on a connection made from
    // the loopback address `from` (127.0.0.x), and reads the answer until
    // the server closes the connection.
    Reply rawFrom(const std::string& from, const std::string& request);
    // A POST of a JSON body from the loopback address `from`.
    Reply postFrom(const std::string& from, const std::string& path, const QJsonObject& body,
                   const QString& token = {});

    // Registers a fresh account; returns the auth reply.
    QJsonObject registerUser(const QString& email, const QString& password = "secret-pass",
                             const QString& level = "beginner");

private:
    void startOn(const QString& dataDir,
                 const std::function<void(velorin::server::Config&)>& tweak = {});

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_dataDir;
    std::shared_ptr<std::atomic<qint64>> m_offset = std::make_shared<std::atomic<qint64>>(0);
    std::unique_ptr<velorin::server::HttpServer> m_server;
    int m_port = -1;
};

// A TCP connection to the test server from the loopback address `from`;
// -1 when it cannot be made.
int connectFrom(int port, const std::string& from);
// True while the server keeps `fd` open (nothing to read, no end of file).
bool stillOpen(int fd);
// The whole of what arrives on `fd` until the server closes it.
Reply readReply(int fd);

// Rows of `sql` (values as text) run on the database given as --db would be:
// a SQLite file or a postgresql:// URI. Fails the test run when it cannot.
std::vector<QStringList> queryDatabase(const QString& db, const QString& sql);

// Skips the rest of a test that inspects SQLite's own files.
#define SQLITE_ONLY()                                                                              \
    do {                                                                                           \
        if (TestServer::postgres())                                                                \
            QSKIP("inspects the SQLite file");                                                     \
    } while (false)

// Every user's token and id, from an auth reply.
QString tokenOf(const QJsonObject& auth);
QString idOf(const QJsonObject& auth);
