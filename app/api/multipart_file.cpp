#include "multipart_file.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <memory>
#include <stdexcept>

namespace {

// A value inside a quoted Content-Disposition parameter: quotes and line
// breaks would end the parameter or the header.
QByteArray quoted(const QString& s) {
    QByteArray out = s.toUtf8();
    out.replace('"', "%22");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}

} // namespace

QHttpMultiPart* multipartWithFile(const QString& name, const QString& path,
                                  const QList<QPair<QString, QString>>& fields) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot read %1: %2").arg(path, file->errorString()).toStdString());

    auto parts = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const auto& [field, value] : fields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + quoted(field) + "\"");
        part.setBody(value.toUtf8());
        parts->append(part);
    }
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"" + quoted(name) +
                                                     "\"; filename=\"" +
                                                     quoted(QFileInfo(path).fileName()) + "\"");
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    filePart.setBodyDevice(file.get());
    file.release()->setParent(parts.get());
    parts->append(filePart);
    return parts.release();
}
