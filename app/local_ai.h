#pragma once

#include "records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

class ModelRuntime;

// The on-device coach: a small language model run by the platform's model
// runtime, used for practice without the backend. Also keeps which engine the
// learner chose ("aiEngine": "server" or "device").
class LocalAi {
public:
    LocalAi() = delete;

    static QCoro::Task<> setEngine(QString engine);
    static QString modelUrl();
    // False on any failure, never throws.
    static QCoro::Task<bool> isInstalled();
    // Progress in whole percents 0..100 as real numbers; failures propagate.
    static QCoro::Task<> download(std::function<void(double)> onProgress);
    // May be empty; fails only when the model cannot be opened or answer.
    static QCoro::Task<QList<SentenceInfo>> generateSentences(QString grammarFocus, QString style);
    // One or two sentences of coaching; never fails.
    static QCoro::Task<QString> feedback(QString target, QString spoken, double accuracy);

    // Tests only: forget the opened model so the next prompt opens it again.
    static void _forgetModelForTesting();

private:
    static QCoro::Task<ModelRuntime*> _ensureModel();
    static QCoro::Task<QString> _ask(QString prompt);
    // The answer's sentences: the JSON object in it, else up to five of its
    // lines.
    static QList<SentenceInfo> _parseSentences(const QString& answer);
    // How the accuracy is written into the feedback prompt: the shortest form
    // that reads back to the same number, with at least one decimal.
    static QString _formatAccuracy(double accuracy);
};
