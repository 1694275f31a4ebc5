#include "config.h"

#include "outbound_http.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace velorin::server {

bool Config::usesPostgres() const {
    return dbPath.startsWith(QLatin1String("postgresql://")) ||
           dbPath.startsWith(QLatin1String("postgres://"));
}

QString Config::databaseFile() const {
    if (dbPath.startsWith(QLatin1String("sqlite:")))
        return dbPath.mid(7);
    if (!dbPath.isEmpty())
        return dbPath;
    QString dir = dataDir;
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
              QStringLiteral("/velorin-server");
    }
    return QDir(dir).filePath(QStringLiteral("velorin.sqlite"));
}

QString Config::databaseForDisplay() const {
    return usesPostgres() ? redactPassword(dbPath) : databaseFile();
}

QString redactPassword(const QString& uri) {
    const qsizetype scheme = uri.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return uri;
    QString out = uri;
    const qsizetype start = scheme + 3;
    qsizetype end = out.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?')}) {
        const qsizetype at = out.indexOf(c, start);
        if (at >= 0)
            end = std::min(end, at);
    }
    // The user part ends at the last '@' of the authority; its password
    // follows the first ':'.
    const qsizetype at = out.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at >= start) {
        const qsizetype colon = out.indexOf(QLatin1Char(':'), start);
        if (colon >= 0 && colon < at)
            out.replace(colon + 1, at - colon - 1, QStringLiteral("***"));
    }
    const qsizetype query = out.indexOf(QLatin1Char('?'));
    if (query < 0)
        return out;
    QStringList params = out.mid(query + 1).split(QLatin1Char('&'));
    for (QString& p : params) {
        if (p.startsWith(QLatin1String("password="), Qt::CaseInsensitive))
            p = QStringLiteral("password=***");
    }
    return out.left(query + 1) + params.join(QLatin1Char('&'));
}

qint64 Config::now() const {
    return nowMs ? nowMs() : QDateTime::currentMSecsSinceEpoch();
}

QString usageText() {
    return QStringLiteral(
        "Usage: velorin-server [options]\n"
        "  --bind ADDRESS      address to listen on (VELORIN_BIND, default 127.0.0.1)\n"
        "  --port N            port, 0 picks a free one (VELORIN_PORT, default 5294)\n"
        "  --data-dir DIR      directory of the database (VELORIN_DATA_DIR)\n"
        "  --db DATABASE       database file (or sqlite:FILE), or a postgresql:// URI;\n"
        "                      overrides --data-dir (VELORIN_DB)\n"
        "  --llm-url URL       model server, http or https (VELORIN_LLM_URL)\n"
        "  --llm-model NAME    model name (VELORIN_LLM_MODEL)\n"
        "  --llm-api ollama|openai  its API: /api/chat or /v1/chat/completions\n"
        "                      (VELORIN_LLM_API, default ollama)\n"
        "  --llm-ca FILE       CA certificate trusted for its https (VELORIN_LLM_CA)\n"
        "  --llm-key-file FILE its key, on the first line (VELORIN_LLM_KEY_FILE);\n"
        "                      or the key itself in VELORIN_LLM_KEY\n"
        "  --asr-url URL       transcription server, http or https (VELORIN_ASR_URL);\n"
        "                      none: the built-in recognizer\n"
        "  --asr-api openai|plain  /v1/audio/transcriptions, or the WAV posted to the\n"
        "                      URL as given (VELORIN_ASR_API, default openai)\n"
        "  --asr-model NAME    model name sent to it (VELORIN_ASR_MODEL, whisper-1)\n"
        "  --asr-ca FILE       CA certificate trusted for its https (VELORIN_ASR_CA)\n"
        "  --asr-key-file FILE its key, on the first line (VELORIN_ASR_KEY_FILE);\n"
        "                      or the key itself in VELORIN_ASR_KEY\n"
        "  --asr-timeout N     seconds for its whole answer (VELORIN_ASR_TIMEOUT, 60)\n"
        "  --asr-connect-timeout N  seconds to connect (VELORIN_ASR_CONNECT_TIMEOUT, 5)\n"
        "  --no-asr-fallback   a failed transcription server is a 503; by default\n"
        "                      the built-in recognizer hears the take\n"
        "                      (VELORIN_NO_ASR_FALLBACK=1)\n"
        "  --threads N         worker threads (VELORIN_THREADS, default 32)\n"
        "  --allow-host NAME   a host name clients may use besides the bound address\n"
        "                      (VELORIN_ALLOW_HOSTS, comma-separated; repeatable)\n"
        "  --trusted-proxy ADDRESS  a reverse proxy whose X-Forwarded-For is believed\n"
        "                      (VELORIN_TRUSTED_PROXIES, comma-separated; repeatable)\n"
        "  --connections-per-address N  (VELORIN_CONNECTIONS_PER_ADDRESS, default 64)\n"
        "  --max-connections N          (VELORIN_MAX_CONNECTIONS, default 512)\n"
        "  --keep-alive-seconds N       idle keep-alive time (VELORIN_KEEP_ALIVE_SECONDS, 5)\n"
        "  --request-seconds N          time for a request's head and body\n"
        "                               (VELORIN_REQUEST_SECONDS, 30)\n"
        "  --max-recording-seconds N    longest recording transcribed\n"
        "                               (VELORIN_MAX_RECORDING_SECONDS, 180)\n"
        "  --transcription-queue N      transcriptions that may wait for a decoder\n"
        "                               (VELORIN_TRANSCRIPTION_QUEUE, 8)\n"
        "  --live-takes N               takes streamed live at once (VELORIN_LIVE_TAKES, 16)\n"
        "  --registration-burst N       registrations per address at once\n"
        "                               (VELORIN_REGISTRATION_BURST, 10)\n"
        "  --registration-interval-seconds N  then one per N seconds\n"
        "                               (VELORIN_REGISTRATION_INTERVAL_SECONDS, 60)\n"
        "  --import FILE       store the account of a learner's export file (a zip made\n"
        "                      by \"Export my data\") in the database, print how the\n"
        "                      learner signs in, and exit\n"
        "  --quiet             no request log\n"
        "  --no-pronunciation  transcriptions are not assessed sound by sound\n"
        "                               (VELORIN_NO_PRONUNCIATION=1)\n"
        "  --help\n");
}

namespace {

bool parsePort(const QString& text, int& out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0 || v > 65535)
        return false;
    out = v;
    return true;
}

struct NumberOption {
    const char* flag;
    const char* env;
    int Config::*field;
    int min;
    int max;
};

const NumberOption kNumberOptions[] = {
    {"--threads", "VELORIN_THREADS", &Config::threads, 1, 1024},
    {"--connections-per-address", "VELORIN_CONNECTIONS_PER_ADDRESS", &Config::connectionsPerAddress,
     1, 100000},
    {"--max-connections", "VELORIN_MAX_CONNECTIONS", &Config::maxConnections, 1, 100000},
    {"--keep-alive-seconds", "VELORIN_KEEP_ALIVE_SECONDS", &Config::keepAliveSeconds, 1, 3600},
    {"--request-seconds", "VELORIN_REQUEST_SECONDS", &Config::requestSeconds, 1, 3600},
    {"--max-recording-seconds", "VELORIN_MAX_RECORDING_SECONDS", &Config::maxRecordingSeconds, 1,
     3600},
    {"--transcription-queue", "VELORIN_TRANSCRIPTION_QUEUE", &Config::transcriptionQueue, 0, 10000},
    {"--live-takes", "VELORIN_LIVE_TAKES", &Config::liveTakes, 0, 10000},
    {"--registration-burst", "VELORIN_REGISTRATION_BURST", &Config::registrationBurst, 1, 1000000},
    {"--registration-interval-seconds", "VELORIN_REGISTRATION_INTERVAL_SECONDS",
     &Config::registrationIntervalSeconds, 0, 86400},
};

// Seconds on the command line, milliseconds in the configuration.
const NumberOption kSecondOptions[] = {
    {"--asr-timeout", "VELORIN_ASR_TIMEOUT", &Config::asrTimeoutMs, 1, 3600},
    {"--asr-connect-timeout", "VELORIN_ASR_CONNECT_TIMEOUT", &Config::asrConnectMs, 1, 600},
};

// Flags that would put a key on the command line, where every user of the
// machine can read it.
const char* const kRefusedKeyFlags[] = {"--asr-key", "--llm-key"};

bool parseNumber(const NumberOption& o, const QString& text, Config& c, QString& error) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < o.min || v > o.max) {
        error = QStringLiteral("%1 must be a number from %2 to %3")
                    .arg(QLatin1String(o.flag))
                    .arg(o.min)
                    .arg(o.max);
        return false;
    }
    c.*o.field = v;
    return true;
}

bool parseSeconds(const NumberOption& o, const QString& text, Config& c, QString& error) {
    if (!parseNumber(o, text, c, error))
        return false;
    c.*o.field *= 1000;
    return true;
}

bool oneOf(const QString& value, const char* flag, std::initializer_list<const char*> allowed,
           QString& error) {
    for (const char* a : allowed)
        if (value == QLatin1String(a))
            return true;
    QStringList names;
    for (const char* a : allowed)
        names << QLatin1String(a);
    error = QStringLiteral("%1 must be one of: %2").arg(QLatin1String(flag), names.join(", "));
    return false;
}

void addHosts(Config& c, const QString& list) {
    for (const QString& h : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        c.allowedHosts << h.trimmed().toLower();
}

void addProxies(Config& c, const QString& list) {
    for (const QString& a : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        c.trustedProxies << a.trimmed();
}

} // namespace

ParseResult parseConfig(const QStringList& args, const std::function<QString(const char*)>& env) {
    Config c;
    ParseResult r;
    auto fromEnv = [&](const char* name, QString& target) {
        const QString v = env(name);
        if (!v.isEmpty())
            target = v;
    };
    fromEnv("VELORIN_BIND", c.bind);
    fromEnv("VELORIN_DATA_DIR", c.dataDir);
    fromEnv("VELORIN_DB", c.dbPath);
    fromEnv("VELORIN_LLM_URL", c.llmUrl);
    fromEnv("VELORIN_LLM_MODEL", c.llmModel);
    fromEnv("VELORIN_ASR_URL", c.asrUrl);
    fromEnv("VELORIN_LLM_API", c.llmApi);
    fromEnv("VELORIN_LLM_CA", c.llmCaFile);
    fromEnv("VELORIN_ASR_API", c.asrApi);
    fromEnv("VELORIN_ASR_MODEL", c.asrModel);
    fromEnv("VELORIN_ASR_CA", c.asrCaFile);
    QString asrKeyFile;
    QString llmKeyFile;
    fromEnv("VELORIN_ASR_KEY_FILE", asrKeyFile);
    fromEnv("VELORIN_LLM_KEY_FILE", llmKeyFile);
    if (env("VELORIN_NO_PRONUNCIATION") == QLatin1String("1"))
        c.assessPronunciation = false;
    if (env("VELORIN_NO_ASR_FALLBACK") == QLatin1String("1"))
        c.asrFallback = false;
    for (const NumberOption& o : kSecondOptions) {
        if (const QString t = env(o.env); !t.isEmpty() && !parseSeconds(o, t, c, r.error))
            return r;
    }
    if (const QString p = env("VELORIN_PORT"); !p.isEmpty() && !parsePort(p, c.port)) {
        r.error = QStringLiteral("VELORIN_PORT is not a port: ") + p;
        return r;
    }
    for (const NumberOption& o : kNumberOptions) {
        if (const QString t = env(o.env); !t.isEmpty() && !parseNumber(o, t, c, r.error))
            return r;
    }
    addHosts(c, env("VELORIN_ALLOW_HOSTS"));
    addProxies(c, env("VELORIN_TRUSTED_PROXIES"));

    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        auto value = [&](QString& target) {
            if (i + 1 >= args.size()) {
                r.error = a + QStringLiteral(" needs a value");
                return false;
            }
            target = args.at(++i);
            return true;
        };
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            r.helpShown = true;
            return r;
        } else if (a == QLatin1String("--quiet")) {
            c.quiet = true;
        } else if (a == QLatin1String("--no-pronunciation")) {
            c.assessPronunciation = false;
        } else if (a == QLatin1String("--no-asr-fallback")) {
            c.asrFallback = false;
        } else if (std::any_of(std::begin(kRefusedKeyFlags), std::end(kRefusedKeyFlags),
                               [&a](const char* f) { return a == QLatin1String(f); })) {
            r.error = a +
                      QStringLiteral(" is not taken: other users of the machine can read a "
                                     "command line. Put the key in VELORIN_") +
                      a.mid(2, 3).toUpper() + QStringLiteral("_KEY or in a file named by ") + a +
                      QStringLiteral("-file");
            return r;
        } else if (a == QLatin1String("--bind")) {
            if (!value(c.bind))
                return r;
        } else if (a == QLatin1String("--port")) {
            if (!value(v))
                return r;
            if (!parsePort(v, c.port)) {
                r.error = QStringLiteral("--port is not a port: ") + v;
                return r;
            }
        } else if (a == QLatin1String("--import")) {
            if (!value(c.importFile))
                return r;
        } else if (a == QLatin1String("--data-dir")) {
            if (!value(c.dataDir))
                return r;
        } else if (a == QLatin1String("--db")) {
            if (!value(c.dbPath))
                return r;
        } else if (a == QLatin1String("--llm-url")) {
            if (!value(c.llmUrl))
                return r;
        } else if (a == QLatin1String("--llm-model")) {
            if (!value(c.llmModel))
                return r;
        } else if (a == QLatin1String("--asr-url")) {
            if (!value(c.asrUrl))
                return r;
        } else if (a == QLatin1String("--asr-api")) {
            if (!value(c.asrApi))
                return r;
        } else if (a == QLatin1String("--asr-model")) {
            if (!value(c.asrModel))
                return r;
        } else if (a == QLatin1String("--asr-ca")) {
            if (!value(c.asrCaFile))
                return r;
        } else if (a == QLatin1String("--asr-key-file")) {
            if (!value(asrKeyFile))
                return r;
        } else if (a == QLatin1String("--llm-api")) {
            if (!value(c.llmApi))
                return r;
        } else if (a == QLatin1String("--llm-ca")) {
            if (!value(c.llmCaFile))
                return r;
        } else if (a == QLatin1String("--llm-key-file")) {
            if (!value(llmKeyFile))
                return r;
        } else if (a == QLatin1String("--trusted-proxy")) {
            if (!value(v))
                return r;
            addProxies(c, v);
        } else if (a == QLatin1String("--allow-host")) {
            if (!value(v))
                return r;
            addHosts(c, v);
        } else {
            auto find = [&a](const auto& options) -> const NumberOption* {
                for (const NumberOption& o : options)
                    if (a == QLatin1String(o.flag))
                        return &o;
                return nullptr;
            };
            if (const NumberOption* seconds = find(kSecondOptions)) {
                if (!value(v) || !parseSeconds(*seconds, v, c, r.error))
                    return r;
                continue;
            }
            const NumberOption* option = find(kNumberOptions);
            if (!option) {
                r.error = QStringLiteral("unknown option: ") + a;
                return r;
            }
            if (!value(v) || !parseNumber(*option, v, c, r.error))
                return r;
        }
    }
    if (!oneOf(c.asrApi, "--asr-api", {"openai", "plain"}, r.error) ||
        !oneOf(c.llmApi, "--llm-api", {"ollama", "openai"}, r.error))
        return r;
    try {
        c.asrKey = readEngineKey(env("VELORIN_ASR_KEY"), asrKeyFile);
        c.llmKey = readEngineKey(env("VELORIN_LLM_KEY"), llmKeyFile);
    } catch (const std::exception& e) {
        r.error = QString::fromUtf8(e.what());
        return r;
    }
    r.config = c;
    return r;
}

} // namespace velorin::server
