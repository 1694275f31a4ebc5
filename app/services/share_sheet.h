#pragma once

#include <QCoroTask>
#include <QString>

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    virtual QCoro::Task<> shareFile(QString path, QString text) = 0;
};
