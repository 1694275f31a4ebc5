#include "account_rules.h"
#include "content.h"
#include "language_model.h"
#include "routes.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

namespace velorin::server {

UserRecord ownedUser(Request& r, const QString& userId) {
    return r.app().accounts->user(r.requireOwner(userId));
}

QJsonValue disputeResult(Request& r, const QString& idKey, const QString& what, DisputeRule apply) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    const bool disputed = b.boolean("disputed");
    bool ok = false;
    const qint64 id = r.pathParam(1).toLongLong(&ok);
    if (!ok || !(r.app().rules.get()->*apply)(user.id, id, disputed, r.app().config.now()))
        throw ApiError(404, QStringLiteral("no such ") + what);
    return QJsonObject{{idKey, id}, {QStringLiteral("disputed"), disputed}};
}

QString localDay(const AppContext& app, qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, app.config.timeZone).date().toString(Qt::ISODate);
}

namespace {

QJsonArray checkedNotes(const QJsonValue& v) {
    QJsonArray out;
    for (const QJsonValue& item : v.toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue word = o.value(QStringLiteral("word"));
        if (!word.isString() || word.toString().trimmed().isEmpty())
            continue;
        const QJsonValue meaning = o.value(QStringLiteral("meaning"));
        out.append(QJsonObject{{QStringLiteral("word"), word.toString().trimmed().left(60)},
                               {QStringLiteral("meaning"),
                                meaning.isString() ? meaning.toString().left(200) : QString()}});
    }
    return out;
}

} // namespace

QJsonArray modelSentences(AppContext& app, const QString& instruction, int count) {
    if (!app.llm)
        return {};
    const std::vector<ChatMessage> messages{
        {QStringLiteral("system"),
         QStringLiteral("You write short English practice sentences for adult learners who "
                        "practice speaking. Answer only with JSON of the form {\"sentences\": "
                        "[{\"sentence\": text, \"grammar\": one short grammar note, \"vocab\": "
                        "[{\"word\": text, \"meaning\": text}], \"boosters\": [{\"word\": text, "
                        "\"meaning\": text}]}]}. Boosters are small natural-sounding words used "
                        "in the sentence.")},
        {QStringLiteral("user"), instruction + QStringLiteral(" Write %1 sentences.").arg(count)}};
    const auto reply = app.llm->chat(messages, true);
    if (!reply)
        return {};
    const auto obj = jsonFromModel(*reply);
    if (!obj)
        return {};
    QJsonArray out;
    for (const QJsonValue& item : obj->value(QStringLiteral("sentences")).toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue sentence = o.value(QStringLiteral("sentence"));
        if (!sentence.isString())
            continue;
        const QString text = sentence.toString().simplified();
        if (text.isEmpty() || text.size() > 300)
            continue;
        const QJsonValue grammar = o.value(QStringLiteral("grammar"));
        out.append(QJsonObject{
            {QStringLiteral("sentence"), text},
            {QStringLiteral("grammar"),
             grammar.isString() ? grammar.toString().left(300) : QString()},
            {QStringLiteral("vocab"), checkedNotes(o.value(QStringLiteral("vocab")))},
            {QStringLiteral("boosters"), checkedNotes(o.value(QStringLiteral("boosters")))}});
        if (out.size() >= count)
            break;
    }
    return out;
}

void noteTargets(AppContext& app, const QString& userId, const QStringList& sentences) {
    app.storage->noteTargets(userId, sentences, app.config.now(), kTargetsKept);
}

void noteTargets(AppContext& app, const QString& userId, const QJsonArray& sentenceObjects) {
    QStringList texts;
    for (const QJsonValue& v : sentenceObjects) {
        const QString text = v.toObject().value(QStringLiteral("sentence")).toString();
        if (!text.isEmpty())
            texts << text;
    }
    noteTargets(app, userId, texts);
}

QString privateDirectory() {
    static const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velorin-files-XXXXXX"));
    return dir.isValid() ? dir.path() : QString();
}

} // namespace velorin::server
