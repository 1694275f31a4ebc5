#pragma once

#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace velorin::server {

struct Config {
    QString bind = QStringLiteral("127.0.0.1");
    int port = 5294;
    // Directory that holds the database; the file is dataDir/velorin.sqlite.
    QString dataDir;
    // Explicit database: a file path, sqlite:PATH, or a postgresql:// URI;
    // wins over dataDir when set.
    QString dbPath;
    QString llmUrl;
    QString llmModel;
    // "ollama" (POST {url}/api/chat) or "openai" (POST {url}/v1/chat/completions).
    QString llmApi = QStringLiteral("ollama");
    // A CA certificate file trusted for https besides the system's store,
    // and the key sent as a bearer token (from VELORIN_LLM_KEY or the
    // first line of --llm-key-file; never from the command line).
    QString llmCaFile;
    QByteArray llmKey;
    // A transcription server's base URL; PocketSphinx when empty.
    QString asrUrl;
    // "openai" (POST {url}/v1/audio/transcriptions) or "plain" (the WAV
    // posted to the URL as given, "text" read back).
    QString asrApi = QStringLiteral("openai");
    QString asrModel = QStringLiteral("whisper-1");
    QString asrCaFile;
    QByteArray asrKey;
    // Time for the connection to a transcription server, and for its whole
    // answer; past either the built-in recognizer hears the take.
    int asrConnectMs = 5000;
    int asrTimeoutMs = 60000;
    // The built-in recognizer stands in for a transcription server that
    // fails (and assesses the sounds of what the server heard).
    bool asrFallback = true;
    int threads = 32;
    // Host names besides the bound address (and "localhost" on loopback)
    // that requests may carry in Host; anything else is refused so a page
    // that rebinds its own name to this address cannot talk to the server.
    QStringList allowedHosts;
    // Reverse proxies whose X-Forwarded-For is believed: a request from one
    // of these addresses counts as coming from the last address in that
    // header, the one the proxy saw, so per-address limits stay per learner.
    QStringList trustedProxies;
    // Connections open at once from one address, and in all.
    int connectionsPerAddress = 64;
    int maxConnections = 512;
    // How long an idle keep-alive connection is kept, and how long a client
    // has from its first byte to the end of its request's body.
    int keepAliveSeconds = 5;
    int requestSeconds = 30;
    // The longest recording accepted for transcription: a story, the longest
    // thing a learner records, with room for a slow speaker.
    int maxRecordingSeconds = 180;
    // Transcriptions waiting for a free decoder; more are answered 503.
    int transcriptionQueue = 8;
    // Takes streamed live at once; more are refused at the upgrade, before
    // any audio is read (the app then uploads). They wait for a decoder
    // without a thread and catch up once they have one.
    int liveTakes = 16;
    // Registrations per address: a burst, then one per interval.
    int registrationBurst = 10;
    int registrationIntervalSeconds = 60;
    qint64 maxJsonBytes = 1 * 1024 * 1024;
    qint64 maxUploadBytes = 10 * 1024 * 1024;
    qint64 tokenLifetimeSeconds = 30LL * 24 * 3600;
    bool quiet = false;
    // An export file to store as a new account, instead of serving.
    QString importFile;
    // Sound-by-sound assessment of recordings of the learner's sentences:
    // two short extra decodes per transcription.
    bool assessPronunciation = true;

    // Injected so tests can move time; defaults are the wall clock and the
    // server's own time zone, which decides the learner's calendar days.
    std::function<qint64()> nowMs;
    QTimeZone timeZone = QTimeZone::systemTimeZone();

    // True when the database is a PostgreSQL server.
    bool usesPostgres() const;
    // The SQLite file (not meaningful with PostgreSQL).
    QString databaseFile() const;
    // The database as it may appear in logs and messages: a PostgreSQL
    // URI without its password.
    QString databaseForDisplay() const;
    qint64 now() const;
};

struct ParseResult {
    std::optional<Config> config;
    QString error; // set when config is empty and the program should fail
    bool helpShown = false;
};

// Reads VELORIN_* environment variables first, then command-line flags,
// which win.
ParseResult parseConfig(const QStringList& args, const std::function<QString(const char*)>& env);

QString usageText();

// A postgresql:// URI with any password (in the user part or as a
// parameter) replaced by "***".
QString redactPassword(const QString& uri);

} // namespace velorin::server
