// Time to first token and tokens per second of the on-device coach's runtime
// path, against the local model engine at the default address (or argv[1]).
// Prints "not measured here" when no engine or no installed model answers.

#include "local_ai.h"
#include "ollama_model_runtime.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Both measurements in run() send this same text, so the raw engine figures and the runtime figure
// answer the same question.
const QString kPrompt = QStringLiteral(
    "You are a friendly English coach. The learner had to say: \"I would like a cup of coffee, "
    "please.\"\nThey said: \"I like the cup of tea please\" (word accuracy 62.5%).\nReply with "
    "1-2 short encouraging sentences pointing out the most important fix, plain text only.\n");

// The defaults mean "nothing seen": -1 doubles as the flag that no content has arrived yet, and
// the rate stays 0 until a final chunk with usable counters is parsed.
struct Streamed {
    double firstTokenMs = -1;
    double tokensPerSecond = 0;
};

// One streamed chat straight to the engine: the first content chunk marks
// the first token; the engine's own counters give the generation rate.
QCoro::Task<Streamed> streamedChat(QNetworkAccessManager& net, const QUrl& engine,
                                   const QString& model) {
    QUrl url = engine;
    url.setPath(QStringLiteral("/api/chat"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject message{{"role", "user"}, {"content", kPrompt}};
    const QJsonObject body{{"model", model},
                           {"messages", QJsonArray{message}},
                           {"stream", true},
                           {"options", QJsonObject{{"temperature", 0.7}, {"num_ctx", 1024}}}};
    // Started before the post, so the first-token time includes the connection, the request and
    // the engine's work on the prompt.
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = net.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    Streamed out;
    QByteArray pending;
    // Context object for the lambda below. It is declared after out and pending, so it is
    // destroyed first and the connection is gone before the captured locals are.
    QObject receiver;
    QObject::connect(reply, &QNetworkReply::readyRead, &receiver, [&] {
        pending += reply->readAll();
        qsizetype nl;
        // The stream holds one JSON object per line, but a network read can end anywhere. Only
        // complete lines are parsed; a partial one stays in pending until the next read completes
        // it.
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(pending.left(nl)).object();
            pending.remove(0, nl + 1);
            // Chunks with empty content don't count, and once the time is set later chunks leave
            // it alone.
            if (out.firstTokenMs < 0 && !o["message"]["content"].toString().isEmpty())
                out.firstTokenMs = double(clock.nsecsElapsed()) / 1e6;
            // The duration is in nanoseconds: 50 tokens in 2000000000 ns give 50 / 2 = 25
            // tokens/s. The check above zero avoids a division by zero.
            if (o["done"].toBool() && o["eval_duration"].toDouble() > 0)
                out.tokensPerSecond =
                    o["eval_count"].toDouble() / (o["eval_duration"].toDouble() / 1e9);
        }
    });
    co_await reply;
    // Deletion is deferred because the coroutine may be resumed from within one of the reply's own
    // signals.
    reply->deleteLater();
    co_return out;
}

// Sorts its own copy, so the caller's list keeps its order. For 30, 10, 20 it picks index 1 of 10,
// 20, 30, which is 20; with an even count it takes the upper of the two middle values.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// The engine URL is taken by value so that it lives in the coroutine frame across every
// suspension; streamedChat only borrows it by reference.
QCoro::Task<int> run(QUrl engine) {
    OllamaModelRuntime runtime(engine);
    const QString modelUrl = LocalAi::modelUrl();
    const QString model = OllamaModelRuntime::engineModelFor(modelUrl);
    bool installed = false;
    try {
        installed = co_await runtime.isInstalled(modelUrl);
    } catch (const std::exception& e) {
        // A failed query ends with exit code 0, just like a model that isn't installed: having
        // nothing to measure is not an error.
        std::printf("time to first token, tokens/s: not measured here (%s)\n", e.what());
        co_return 0;
    }
    if (!installed) {
        std::printf("time to first token, tokens/s: not measured here (%s is not installed in "
                    "the engine at %s)\n",
                    qPrintable(model), qPrintable(engine.toString()));
        co_return 0;
    }

    // Opening is timed apart from the rounds and finishes before they start, so its cost stays out
    // of their medians.
    QElapsedTimer clock;
    clock.start();
    co_await runtime.open(modelUrl);
    std::printf("open (load) %s: %.0f ms\n", qPrintable(model), double(clock.elapsed()));

    QNetworkAccessManager net;
    // Requests go straight to the engine, even where the system or application has a proxy
    // configured.
    net.setProxy(QNetworkProxy::NoProxy);
    QList<double> firstToken, rate, whole;
    for (int k = 0; k < 3; ++k) {
        const Streamed s = co_await streamedChat(net, engine, model);
        firstToken << s.firstTokenMs;
        rate << s.tokensPerSecond;

        // Restarted each round, so this figure excludes the direct stream above. It covers
        // creating the chat, the complete answer and clearing the history.
        clock.restart();
        co_await runtime.createChat(0.7);
        co_await runtime.chat(kPrompt);
        co_await runtime.clearHistory();
        whole << double(clock.elapsed());
    }
    std::printf("time to first token (median of 3): %.0f ms\n", median(firstToken));
    std::printf("generation rate (median of 3): %.1f tokens/s\n", median(rate));
    std::printf("feedback prompt through the runtime, complete answer (median of 3): %.0f ms\n",
                median(whole));
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QUrl engine(argc > 1 ? QString::fromLocal8Bit(argv[1])
                               : QString::fromLatin1(OllamaModelRuntime::kDefaultEngineUrl));
    // Stays 1 unless run() delivers a result; the callback stores that result before it asks the
    // loop to quit.
    int rc = 1;
    // Started from inside the event loop so that quitting always ends it.
    QTimer::singleShot(0, &app, [&] {
        QCoro::connect(run(engine), &app, [&](int result) {
            rc = result;
            app.quit();
        });
    });
    app.exec();
    return rc;
}
