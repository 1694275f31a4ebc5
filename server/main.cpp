#include "account_export.h"
#include "http_server.h"
#include "request_log.h"
#include "routes.h"
#include "security.h"
#include "storage.h"
#include "transcriber.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <semaphore.h>
#include <thread>

using namespace velorin::server;

namespace {

sem_t g_stopSignal;

void onSignal(int) {
    sem_post(&g_stopSignal);
} // async-signal-safe

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("velorin-server"));
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const ParseResult parsed =
        parseConfig(args, [](const char* name) { return qEnvironmentVariable(name); });
    if (parsed.helpShown) {
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!parsed.config) {
        std::fprintf(stderr, "velorin-server: %s\n%s", parsed.error.toLocal8Bit().constData(),
                     usageText().toLocal8Bit().constData());
        return 2;
    }
    if (!security::init()) {
        std::fputs("velorin-server: libsodium failed to initialise\n", stderr);
        return 1;
    }

    if (!parsed.config->importFile.isEmpty()) {
        try {
            const ImportResult done =
                importAccountFile(*openStorage(*parsed.config), parsed.config->importFile);
            std::printf("Imported the account of %s (id %s).\n"
                        "The export holds no password: sign in with \"Forgot password?\", this "
                        "email and the recovery code %s\n",
                        done.email.toLocal8Bit().constData(), done.userId.toLocal8Bit().constData(),
                        done.recoveryCode.toLocal8Bit().constData());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velorin-server: import failed: %s\n", e.what());
            return 1;
        }
    }

    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(*parsed.config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velorin-server: %s\n", e.what());
        return 1;
    }
    if (server->bind() < 0) {
        std::fprintf(stderr, "velorin-server: cannot listen on %s:%d\n",
                     parsed.config->bind.toLocal8Bit().constData(), parsed.config->port);
        return 1;
    }

    sem_init(&g_stopSignal, 0, 0);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::thread serving([&] { server->serve(); });
    // Loading the recognizer's models takes seconds: done now rather than
    // in the learner's first transcription.
    std::atomic<bool> warmed{false};
    std::thread warming([&] {
        server->context().asr->warmUp();
        warmed = true;
    });
    logMessage(QStringLiteral("velorin-server listening on http://%1:%2/api, database %3")
                   .arg(parsed.config->bind)
                   .arg(server->port())
                   .arg(parsed.config->databaseForDisplay()));
    while (sem_wait(&g_stopSignal) != 0) {
    }
    logMessage(QStringLiteral("velorin-server stopping"));
    // Requests in flight finish before the workers are joined; the database
    // needs no flush because every acknowledged write is already durable.
    server->stop();
    serving.join();
    if (!warmed) {
        // Still loading models (seconds on a busy machine): nothing waits
        // to be written, so a stop asked for now is not kept waiting.
        warming.detach();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    warming.join();
    server.reset();
    return 0;
}
