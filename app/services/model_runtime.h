#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

// An on-device language-model runtime. The engine behind it (in-process or a
// local server) is the implementation's business.
class ModelRuntime {
public:
    virtual ~ModelRuntime() = default;
    virtual QCoro::Task<> initialize() = 0;
    // Progress is reported in whole percents, 0..100.
    virtual QCoro::Task<> install(QString modelUrl, std::function<void(int)> progress) = 0;
    virtual QCoro::Task<bool> isInstalled(QString modelUrl) = 0;
    virtual QCoro::Task<> open(QString modelUrl) = 0;
    // Starts a fresh conversation on the opened model, sampling at
    // `temperature` with the runtime's defaults for everything else; chat()
    // adds to it. A runtime without sampling options just starts afresh.
    virtual QCoro::Task<> createChat(double /*temperature*/) { co_await clearHistory(); }
    // Adds `prompt` as the user's message to the conversation and returns the
    // complete answer (not streamed).
    virtual QCoro::Task<QString> chat(QString prompt) = 0;
    virtual QCoro::Task<QString> generate(QString prompt) = 0;
    virtual QCoro::Task<> clearHistory() = 0;
    virtual QCoro::Task<> close() = 0;
};
