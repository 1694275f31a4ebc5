#pragma once

#include <QCoroTask>
#include <QString>

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    virtual QCoro::Task<> shareFile(QString path, QString text) = 0;
    // Opens the folder holding `path` in the system's file manager; false
    // when there is none to open it.
    virtual bool showInFolder(const QString& path) {
        Q_UNUSED(path);
        return false;
    }
};
