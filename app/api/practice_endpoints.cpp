// Practice: topics, sentences, attempts, Smart Review, starring words,
// transcription and the three ready-made drills.
#include "api.h"
#include "json_reader.h"
#include "multipart_file.h"

#include <QJsonArray>
#include <QUrl>
#include <stdexcept>

using namespace Qt::StringLiterals;

QString Api::_segment(const QString& id) {
    // QUrl turns %2E back into ".", so dot segments cannot be escaped.
    if (id == "."_L1 || id == ".."_L1)
        throw std::invalid_argument("a user id cannot be \".\" or \"..\"");
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<QList<Topic>> Api::topics() {
    const QJsonValue reply = co_await _get(u"/topics"_s);
    co_return replies::topics(reply);
}

QCoro::Task<QList<SentenceInfo>> Api::generateSentences(QString userId, qint64 topicId,
                                                        QString style) {
    JsonBody body{
        {u"userId"_s, userId}, {u"topicId"_s, topicId}, {u"count"_s, 5}, {u"style"_s, style}};
    const QJsonValue reply = co_await _post(u"/practice/generate"_s, std::move(body));
    co_return replies::sentences(reply);
}

QCoro::Task<AttemptResult> Api::submitAttempt(AttemptSubmission a) {
    JsonBody body{
        {u"userId"_s, a.userId},
        {u"topicId"_s, a.topicId},
        {u"targetSentence"_s, a.targetSentence},
        {u"spokenTranscript"_s, a.spokenTranscript},
        {u"style"_s, a.style},
        {u"durationMs"_s, a.durationMs ? QJsonValue(*a.durationMs) : QJsonValue(QJsonValue::Null)},
        {u"pauseCount"_s, a.pauseCount},
        {u"confidence"_s, a.confidence ? QJsonValue(*a.confidence) : QJsonValue(QJsonValue::Null)}};
    // Both or neither: the server takes a contour only as a pair.
    if (a.contourExpected && a.contourHeard) {
        body.append({u"contourExpected"_s, *a.contourExpected});
        body.append({u"contourHeard"_s, *a.contourHeard});
    }
    const QJsonValue reply = co_await _post(u"/practice/attempt"_s, std::move(body));
    co_return replies::attemptFor(reply, a.targetSentence);
}

QCoro::Task<QList<ReviewItem>> Api::review(QString userId) {
    const QJsonValue reply = co_await _get(u"/review/"_s + _segment(userId));
    co_return replies::review(reply);
}

QCoro::Task<> Api::starWord(QString userId, QString word, bool starred,
                            std::optional<QString> meaning) {
    JsonBody body{{u"userId"_s, userId},
                  {u"word"_s, word},
                  {u"meaning"_s, meaning ? QJsonValue(*meaning) : QJsonValue(QJsonValue::Null)},
                  {u"starred"_s, starred}};
    co_await _post(u"/wordbank/star"_s, std::move(body));
}

QCoro::Task<Transcription> Api::transcribe(QString path, QString target) {
    QNetworkRequest request(QUrl(baseUrl + u"/transcribe"_s));
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    QList<QPair<QString, QString>> fields;
    if (!target.isEmpty())
        fields.append({u"target"_s, target});
    QHttpMultiPart* parts = multipartWithFile(u"audio"_s, path, fields);
    const RawReply reply = co_await _sendMultipart(request, parts, std::nullopt);
    // The expired-session rule does not apply to uploads of recordings.
    if (reply.status >= 400)
        throw ApiException(reply.status, QString::fromUtf8(reply.body));
    co_return replies::transcription(_decode(reply.body));
}

QCoro::Task<Drill> Api::drill(QString userId, QString focus) {
    JsonBody body{{u"userId"_s, userId}, {u"focus"_s, focus}};
    const QJsonValue reply = co_await _post(u"/practice/drill"_s, std::move(body));
    co_return replies::drill(reply);
}

QCoro::Task<Drill> Api::trapDrill(QString userId, QString trap) {
    JsonBody body{{u"userId"_s, userId}, {u"trap"_s, trap}};
    const QJsonValue reply = co_await _post(u"/traps/drill"_s, std::move(body));
    co_return replies::trapDrill(reply);
}

QCoro::Task<Drill> Api::wordBankDrill(QString userId, std::optional<QStringList> words) {
    JsonBody body{{u"userId"_s, userId},
                  {u"words"_s, words ? QJsonValue(QJsonArray::fromStringList(*words))
                                     : QJsonValue(QJsonValue::Null)}};
    const QJsonValue reply = co_await _post(u"/wordbank/drill"_s, std::move(body));
    co_return replies::drill(reply);
}

QCoro::Task<QByteArray> Api::prosodyReference(QString text) {
    const QString path = u"/prosody/reference"_s;
    const std::optional<QString> sent = token;
    JsonBody body{{u"text"_s, text}};
    const RawReply reply =
        co_await _send(_request(path), "POST", json::write(body), requestTimeout);
    if (reply.status >= 400)
        _handleError(reply.status, QString::fromUtf8(reply.body), path, sent);
    // A WAV file starts "RIFF....WAVE"; anything else is not the reading.
    if (reply.body.size() < 44 || !reply.body.startsWith("RIFF") || reply.body.mid(8, 4) != "WAVE")
        throw FormatError(u"The coach's reading is not a WAV file"_s);
    co_return reply.body;
}
