// Activities: conversation turns, storytelling, grammar traps, the level
// check and the word bank.
#include "api.h"
#include "json_reader.h"
#include "multipart_file.h"

#include <QJsonArray>
#include <QNetworkReply>

using namespace Qt::StringLiterals;

QCoro::Task<ConversationReply> Api::conversationTurn(QList<ChatTurn> history, QString scenario,
                                                     QString userId, QString userText) {
    QJsonArray turns;
    for (const ChatTurn& turn : history)
        turns.append(QJsonObject{{u"role"_s, turn.role}, {u"content"_s, turn.content}});
    JsonBody body{{u"scenario"_s, scenario},
                  {u"history"_s, turns},
                  {u"userText"_s, userText},
                  {u"userId"_s, userId}};
    const QJsonValue reply = co_await _post(u"/conversation/turn"_s, std::move(body));
    co_return replies::conversation(reply);
}

QCoro::Task<QString> Api::storyTask(QString userId) {
    const QJsonValue reply = co_await _get(u"/story/task/"_s + _segment(userId));
    co_return replies::storyTask(reply);
}

QCoro::Task<StoryResult> Api::storyEvaluate(QString story, QString task, QString userId) {
    JsonBody body{{u"userId"_s, userId}, {u"task"_s, task}, {u"story"_s, story}};
    const QJsonValue reply = co_await _post(u"/story/evaluate"_s, std::move(body));
    co_return replies::story(reply);
}

QCoro::Task<QString> Api::storyTaskFromMedia(QString path, QString source, QString userId) {
    const QString route = u"/story/media-task"_s;
    QNetworkRequest request(QUrl(baseUrl + route));
    const std::optional<QString> sent = token;
    if (sent)
        request.setRawHeader("Authorization", "Bearer " + sent->toUtf8());
    // Sending a large photo may take long: the limit is on silence, so the
    // upload never counts against it while bytes still move.
    request.setTransferTimeout(int(requestTimeout.count()));
    QHttpMultiPart* parts =
        multipartWithFile(u"image"_s, path, {{u"userId"_s, userId}, {u"source"_s, source}});
    RawReply reply;
    try {
        reply = co_await _sendMultipart(request, parts, std::nullopt);
    } catch (const TransportError& e) {
        // Nothing else cancels this request: a cancel is the silence limit.
        if (e.networkError == QNetworkReply::OperationCanceledError)
            throw TimeoutError(
                u"No answer from %1 within %2 s"_s.arg(route).arg(requestTimeout.count() / 1000.0));
        throw;
    }
    if (reply.status >= 400)
        _handleError(reply.status, QString::fromUtf8(reply.body), route, sent);
    co_return replies::storyTask(_decode(reply.body));
}

QCoro::Task<QList<Trap>> Api::traps() {
    const QJsonValue reply = co_await _get(u"/traps"_s);
    co_return replies::traps(reply);
}

QCoro::Task<LevelCheck> Api::levelCheck(QString userId) {
    const QJsonValue reply = co_await _get(u"/levelcheck/"_s + _segment(userId));
    co_return replies::levelCheck(reply);
}

QCoro::Task<LevelCheckOutcome> Api::submitLevelCheck(QString userId, double score) {
    JsonBody body{{u"userId"_s, userId}, {u"score"_s, score}};
    const QJsonValue reply = co_await _post(u"/levelcheck"_s, std::move(body));
    co_return replies::levelCheckOutcome(reply);
}

QCoro::Task<WordBank> Api::wordBank(QString userId) {
    const QJsonValue reply = co_await _get(u"/wordbank/"_s + _segment(userId));
    co_return replies::wordBank(reply);
}
