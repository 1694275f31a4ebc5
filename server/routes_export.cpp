// A learner's export: one zip made on request and streamed from disk.
#include "account_export.h"
#include "progress_rules.h"
#include "routes.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryFile>

namespace velorin::server {

namespace {

FileReply exportData(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    const qint64 now = app.config.now();
    const QByteArray json = QJsonDocument(exportJson(app.storage->account(user.id),
                                                     app.progress->review(user.id, 1000), now))
                                .toJson(QJsonDocument::Indented);
    // A file rather than memory, so the reply leaves in pieces; the server
    // deletes it once it is open.
    const QString dir = privateDirectory();
    QTemporaryFile file(dir + QStringLiteral("/velorin-export-XXXXXX.zip"));
    file.setAutoRemove(false);
    if (dir.isEmpty() || !file.open())
        throw ApiError(500, QStringLiteral("cannot write the export"));
    const QString path = file.fileName();
    file.close();
    try {
        writeZip(path, {{QLatin1String(kAccountEntry), json}});
    } catch (const ExportError&) {
        QFile::remove(path);
        throw ApiError(500, QStringLiteral("cannot write the export"));
    }
    return FileReply{path.toStdString(), "application/zip",
                     ("velorin-export-" + localDay(app, now) + ".zip").toStdString()};
}

} // namespace

void registerExportRoutes(Router& r) {
    r.getFile(R"(/export/([^/]+))", exportData);
}

} // namespace velorin::server
