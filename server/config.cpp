#include "config.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

namespace velorin::server {

QString Config::databaseFile() const {
    if (!dbPath.isEmpty())
        return dbPath;
    QString dir = dataDir;
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
              QStringLiteral("/velorin-server");
    }
    return QDir(dir).filePath(QStringLiteral("velorin.sqlite"));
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
        "  --db FILE           database file, overrides --data-dir (VELORIN_DB)\n"
        "  --llm-url URL       Ollama-compatible model server (VELORIN_LLM_URL)\n"
        "  --llm-model NAME    model name (VELORIN_LLM_MODEL)\n"
        "  --asr-url URL       HTTP transcription endpoint (VELORIN_ASR_URL)\n"
        "  --threads N         worker threads (VELORIN_THREADS, default 32)\n"
        "  --quiet             no request log\n"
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
    if (const QString p = env("VELORIN_PORT"); !p.isEmpty() && !parsePort(p, c.port)) {
        r.error = QStringLiteral("VELORIN_PORT is not a port: ") + p;
        return r;
    }
    if (const QString t = env("VELORIN_THREADS"); !t.isEmpty()) {
        c.threads = t.toInt();
        if (c.threads < 1) {
            r.error = QStringLiteral("VELORIN_THREADS must be a positive number");
            return r;
        }
    }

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
        } else if (a == QLatin1String("--threads")) {
            if (!value(v))
                return r;
            c.threads = v.toInt();
            if (c.threads < 1) {
                r.error = QStringLiteral("--threads must be a positive number");
                return r;
            }
        } else {
            r.error = QStringLiteral("unknown option: ") + a;
            return r;
        }
    }
    r.config = c;
    return r;
}

} // namespace velorin::server
