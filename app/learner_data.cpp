#include "learner_data.h"

#include "services/services.h"
#include "services/settings_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <zip.h>

#include <list>

namespace LearnerData {

namespace {

// A user id as one safe directory name.
QString folderName(const QString& userId) {
    return QString::fromLatin1(userId.toUtf8().toPercentEncoding());
}

QString takeBase(const QString& userId, qint64 attemptId) {
    return QDir(disputedDirectory(userId)).filePath(QString::number(attemptId));
}

} // namespace

QString levelCheckScoresKey(const QString& userId) {
    return QStringLiteral("levelCheckSentences/") + userId;
}

QString disputedDirectory(const QString& userId) {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/disputed/") + folderName(userId);
}

bool keepDisputed(const QString& userId, const DisputedTake& take) {
    if (!Services::settings().getBool(QLatin1String(keepDisputedKey)).value_or(false))
        return false;
    if (!QDir().mkpath(disputedDirectory(userId)))
        return false;
    const QString base = takeBase(userId, take.attemptId);
    bool recorded = false;
    if (take.recording && QFile::exists(*take.recording)) {
        QFile::remove(base + QStringLiteral(".wav"));
        recorded = QFile::copy(*take.recording, base + QStringLiteral(".wav"));
    }
    QSaveFile f(base + QStringLiteral(".json"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("attemptId"), take.attemptId},
                                      {QStringLiteral("targetSentence"), take.target},
                                      {QStringLiteral("spokenTranscript"), take.transcript},
                                      {QStringLiteral("score"), take.score},
                                      {QStringLiteral("recording"),
                                       recorded ? QJsonValue(QString::number(take.attemptId) +
                                                             QStringLiteral(".wav"))
                                                : QJsonValue(QJsonValue::Null)}})
                .toJson());
    return f.commit();
}

void dropDisputed(const QString& userId, qint64 attemptId) {
    const QString base = takeBase(userId, attemptId);
    QFile::remove(base + QStringLiteral(".json"));
    QFile::remove(base + QStringLiteral(".wav"));
}

void forget(const QString& userId) {
    QDir(disputedDirectory(userId)).removeRecursively();
    Services::settings().remove(levelCheckScoresKey(userId));
}

QStringList exportedSettingKeys() {
    return {QStringLiteral("serverUrl"),          QStringLiteral("themeMode"),
            QStringLiteral("ttsVoice"),           QStringLiteral("accentMix"),
            QStringLiteral("aiEngine"),           QStringLiteral("remindersOn"),
            QStringLiteral("reviewRemindersOn"),  QStringLiteral("streakRescueOn"),
            QStringLiteral("reminderHour"),       QStringLiteral("reminderMinute"),
            QStringLiteral("reviewReminderHour"), QStringLiteral("reviewReminderMinute"),
            QStringLiteral("streakRescueHour"),   QStringLiteral("streakRescueMinute"),
            QLatin1String(keepDisputedKey)};
}

namespace {

QString addLocalEntries(const QString& path, const QString& userId);

} // namespace

QString writeExport(const QString& path, const QByteArray& serverZip, const QString& userId) {
    {
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(serverZip) != serverZip.size() ||
            !out.commit())
            return QStringLiteral("cannot write %1").arg(path);
    }
    // Half an export is no export: a failure leaves no file.
    const QString problem = addLocalEntries(path, userId);
    if (!problem.isEmpty())
        QFile::remove(path);
    return problem;
}

namespace {

QString addLocalEntries(const QString& path, const QString& userId) {
    const SettingsStore& settings = Services::settings();
    QJsonObject values;
    const QStringList keys = exportedSettingKeys() << levelCheckScoresKey(userId);
    for (const QString& key : keys) {
        if (const auto b = settings.getBool(key))
            values.insert(key, *b);
        else if (const auto i = settings.getInt(key))
            values.insert(key, *i);
        else if (const auto s = settings.getString(key))
            values.insert(key, *s);
    }
    // libzip reads the buffers when the archive is closed: they live until then.
    std::list<QByteArray> buffers;
    buffers.push_back(QJsonDocument(values).toJson());
    std::list<std::pair<QString, const QByteArray*>> entries{
        {QStringLiteral("app/settings.json"), &buffers.back()}};
    const QDir kept(disputedDirectory(userId));
    for (const QString& name : kept.entryList(QDir::Files, QDir::Name)) {
        QFile f(kept.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        buffers.push_back(f.readAll());
        entries.emplace_back(QStringLiteral("app/disputed/") + name, &buffers.back());
    }

    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, &error);
    if (!z)
        return QStringLiteral("the server's export is not a zip file");
    for (const auto& [name, bytes] : entries) {
        zip_source_t* src =
            zip_source_buffer(z, bytes->constData(), zip_uint64_t(bytes->size()), 0);
        if (!src || zip_file_add(z, name.toUtf8().constData(), src,
                                 ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            return QStringLiteral("cannot add %1 to the export").arg(name);
        }
    }
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        return why;
    }
    return QString();
}

} // namespace

} // namespace LearnerData
