#include "data_settings.h"
#include "api.h"
#include "learner_data.h"
#include "navigator.h"
#include "services.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

bool DataSettings::keepDisputed() const {
    return Services::settings()
        .getBool(QLatin1String(LearnerData::keepDisputedKey))
        .value_or(false);
}

void DataSettings::setKeepDisputed(bool on) {
    Services::settings().setBool(QLatin1String(LearnerData::keepDisputedKey), on);
    emit changed();
}

QCoro::Task<> DataSettings::exportData(QString userId, QString dir) {
    QPointer<DataSettings> self(this);
    if (m_export == Exporting)
        co_return;
    m_export = Exporting;
    m_exportText.clear();
    m_exportPath.clear();
    emit changed();
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString path = QDir(dir).filePath(
        QStringLiteral("velorin-export-%1.zip")
            .arg(Services::clock().now().date().toString(QStringLiteral("yyyy-MM-dd"))));
    QString failure;
    try {
        auto call = Api::exportData(userId);
        const QByteArray zip = co_await std::move(call);
        if (!self)
            co_return;
        QDir().mkpath(dir);
        const QString problem = LearnerData::writeExport(path, zip, userId);
        if (!problem.isEmpty())
            failure = QStringLiteral("Export failed — could not save it (%1).").arg(problem);
    } catch (const ApiException&) {
        if (!self)
            co_return;
        failure = QStringLiteral("Export failed — your data could not be collected. Try again.");
    } catch (const std::exception&) {
        if (!self)
            co_return;
        failure = QStringLiteral("Export failed — check the connection and try again.");
    }
    m_export = failure.isEmpty() ? Done : Failed;
    // The file's name and its folder's, not a long path: "Open folder" shows where.
    const QFileInfo saved(path);
    m_exportText = failure.isEmpty() ? QStringLiteral("Saved as %1 in your %2 folder.")
                                           .arg(saved.fileName(), saved.dir().dirName())
                                     : failure;
    m_exportPath = failure.isEmpty() ? path : QString();
    emit changed();
}

void DataSettings::openExportFolder() {
    if (m_exportPath.isEmpty())
        return;
    if (!Services::shareSheet().showInFolder(m_exportPath))
        showNotice(QStringLiteral("No file manager could be opened. The file is in %1.")
                       .arg(QDir::toNativeSeparators(QFileInfo(m_exportPath).absolutePath())));
}

void DataSettings::askDelete() {
    m_deleteError.clear();
    emit changed();
    emit deleteRequested();
}

QCoro::Task<> DataSettings::deleteAccount(QString userId, QString password) {
    QPointer<DataSettings> self(this);
    if (m_deleting)
        co_return;
    m_deleting = true;
    m_deleteError.clear();
    emit changed();
    try {
        auto call = Api::deleteAccount(userId, password);
        co_await std::move(call);
    } catch (const ApiException& e) {
        if (!self)
            co_return;
        m_deleting = false;
        m_deleteError = e.statusCode == 401   ? QStringLiteral("Wrong password.")
                        : e.statusCode == 429 ? QStringLiteral("Too many tries — wait a few "
                                                               "minutes and try again.")
                                              : QStringLiteral("Could not delete the account — "
                                                               "try again.");
        emit changed();
        co_return;
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_deleting = false;
        m_deleteError = QStringLiteral("Could not reach the server.");
        emit changed();
        co_return;
    }
    // The server forgot the learner; so does this computer.
    LearnerData::forget(userId);
    co_await Api::clearAuth();
    if (!self)
        co_return;
    m_deleting = false;
    emit changed();
    emit accountDeleted();
    if (navigatorKey) {
        navigatorKey->replaceAll(QStringLiteral("OnboardingScreen"));
        showNotice(QStringLiteral("Your account and its data are deleted."));
    }
}
