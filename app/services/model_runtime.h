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
    virtual QCoro::Task<QString> chat(QString prompt) = 0;
    virtual QCoro::Task<QString> generate(QString prompt) = 0;
    virtual QCoro::Task<> clearHistory() = 0;
    virtual QCoro::Task<> close() = 0;
};
