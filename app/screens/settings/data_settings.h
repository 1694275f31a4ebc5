#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

// The "Your data" card's work: consent to keep disputed takes here, the
// export of everything the server holds, and deleting the account.
class DataSettings : public QObject {
    Q_OBJECT

public:
    enum Export { Idle, Exporting, Done, Failed };

    explicit DataSettings(QObject* parent = nullptr) : QObject(parent) {}

    bool keepDisputed() const;
    void setKeepDisputed(bool on);

    Export exportState() const { return m_export; }
    // Where the last export was saved, or why it failed.
    QString exportText() const { return m_exportText; }
    // The saved file; empty until an export is saved.
    QString exportPath() const { return m_exportPath; }
    // Saves `userId`'s export in `directory` (empty: Downloads, else home).
    QCoro::Task<> exportData(QString userId, QString directory);
    void openExportFolder();

    bool deleting() const { return m_deleting; }
    // Why the last attempt to delete the account failed; empty otherwise.
    QString deleteError() const { return m_deleteError; }
    void askDelete();
    QCoro::Task<> deleteAccount(QString userId, QString password);

signals:
    void changed();
    void deleteRequested();
    // The account is gone: the dialog closes.
    void accountDeleted();

private:
    Export m_export = Idle;
    QString m_exportText;
    QString m_exportPath;
    bool m_deleting = false;
    QString m_deleteError;
};
