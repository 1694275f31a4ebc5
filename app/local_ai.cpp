#include "local_ai.h"

#include "app_colors.h"
#include "json_reader.h"
#include "services.h"

#include <QDebug>
#include <QJsonDocument>
#include <QLocale>
#include <cmath>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Set by the first successful open and kept for the life of the process.
ModelRuntime* g_model = nullptr;

constexpr double kTemperature = 0.7;

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

QCoro::Task<> LocalAi::setEngine(QString engine) {
    Services::settings().setString(u"aiEngine"_s, engine);
    co_return;
}

QString LocalAi::modelUrl() {
    return u"https://huggingface.co/litert-community/Gemma3-1B-IT/resolve/main/"
           "gemma3-1b-it-int4.litertlm"_s;
}

QCoro::Task<bool> LocalAi::isInstalled() {
    try {
        co_return co_await Services::modelRuntime().isInstalled(modelUrl());
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> LocalAi::download(std::function<void(double)> onProgress) {
    // Built outside the co_await expression: GCC 12 destroys a capturing
    // lambda written inside one twice.
    std::function<void(int)> progress = [onProgress = std::move(onProgress)](int percent) {
        if (onProgress)
            onProgress(double(percent));
    };
    auto installing = Services::modelRuntime().install(modelUrl(), std::move(progress));
    co_await installing;
}

QCoro::Task<ModelRuntime*> LocalAi::_ensureModel() {
    if (g_model)
        co_return g_model;
    ModelRuntime& runtime = Services::modelRuntime();
    co_await runtime.open(modelUrl());
    g_model = &runtime;
    co_return g_model;
}

void LocalAi::_forgetModelForTesting() {
    g_model = nullptr;
}

QCoro::Task<QString> LocalAi::_ask(QString prompt) {
    ModelRuntime* model = co_await _ensureModel();
    co_await model->createChat(kTemperature);
    QString answer;
    std::exception_ptr failure;
    try {
        answer = co_await model->chat(std::move(prompt));
    } catch (...) {
        failure = std::current_exception();
    }
    // Every prompt starts from an empty conversation, also after a failure.
    co_await model->clearHistory();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

QList<SentenceInfo> LocalAi::_parseSentences(const QString& answer) {
    try {
        const qsizetype first = answer.indexOf(u'{');
        const qsizetype last = answer.lastIndexOf(u'}');
        if (first < 0)
            throw std::runtime_error("no '{' in the answer");
        if (last < first)
            throw std::runtime_error("no '}' after the first '{' in the answer");
        QJsonParseError parseError;
        const QJsonDocument doc =
            QJsonDocument::fromJson(answer.mid(first, last - first + 1).toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(parseError.errorString().toStdString());
        if (!doc.isObject())
            throw std::runtime_error("the answer's JSON is not an object");
        const QJsonObject top = doc.object();
        QList<SentenceInfo> sentences;
        for (const QJsonValue& v : json::requireArray(top, u"sentences"_s))
            sentences.append(SentenceInfo::fromJson(json::asObject(v, u"sentences"_s)));
        if (!sentences.isEmpty())
            return sentences;
    } catch (const std::exception& e) {
        qDebug().noquote() << u"LocalAi: sentence JSON parse failed: "_s + errorText(e);
    }

    QList<SentenceInfo> lines;
    for (const QString& raw : answer.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.size() > 12 && !line.contains(u'{') && !line.contains(u"\"sentences\""_s))
            lines.append({line, {}, {}, {}});
        if (lines.size() == 5)
            break;
    }
    return lines;
}

QCoro::Task<QList<SentenceInfo>> LocalAi::generateSentences(QString grammarFocus, QString style) {
    const QString prompt =
        u"You are an English speaking coach. Generate exactly "_s + QString::number(5) +
        u" natural spoken English sentences\nfor a "_s + u"intermediate"_s +
        u" learner to say out loud. Grammar focus: "_s + grammarFocus + u". Style: "_s + style +
        u".\nRespond ONLY with JSON, no other text:\n{\"sentences\": [{\"sentence\": \"...\", "
        "\"grammar\": \"one short note\", \"vocab\": [{\"word\": \"...\", \"meaning\": "
        "\"...\"}]}]}\n"_s;
    const QString answer = co_await _ask(prompt);
    co_return _parseSentences(answer);
}

QString LocalAi::_formatAccuracy(double accuracy) {
    if (std::isnan(accuracy))
        return u"NaN"_s;
    if (std::isinf(accuracy))
        return accuracy > 0 ? u"Infinity"_s : u"-Infinity"_s;
    // Fixed notation with the fewest digits that read back to the same double.
    QString text = QString::number(accuracy, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.'))
        text += u".0"_s;
    return text;
}

QCoro::Task<QString> LocalAi::feedback(QString target, QString spoken, double accuracy) {
    const QString prompt = u"You are a friendly English coach. The learner had to say: \""_s +
                           target + u"\"\nThey said: \""_s + spoken + u"\" (word accuracy "_s +
                           _formatAccuracy(accuracy) +
                           u"%).\nReply with 1-2 short encouraging sentences pointing out the "
                           "most important fix, plain text only.\n"_s;
    try {
        const QString answer = co_await _ask(prompt);
        co_return answer.trimmed();
    } catch (...) {
    }
    // NaN compares false, so it gets the second text.
    if (scoreBand(accuracy) == ScoreBand::Good)
        co_return u"Great job! That was very close to the target."_s;
    co_return u"Good try \u2014 listen to the sentence again and watch the highlighted words."_s;
}
