#include "account_rules.h"
#include "content.h"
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

void noteTargets(AppContext& app, const QString& userId, const QStringList& sentences) {
    app.rules->noteTargets(userId, sentences, app.config.now());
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
