#pragma once

#include <QHttpMultiPart>
#include <QList>
#include <QPair>
#include <QString>

// A form with the text `fields` and one file part `name` streamed from `path`
// (file name = its base name, type application/octet-stream). Throws
// std::runtime_error when the file cannot be read.
QHttpMultiPart* multipartWithFile(const QString& name, const QString& path,
                                  const QList<QPair<QString, QString>>& fields);
