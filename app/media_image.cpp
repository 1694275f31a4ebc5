#include "media_image.h"

#include <QCoroFuture>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent>
#include <stdexcept>

namespace MediaImage {

QImage scaledToMaxWidth(const QImage& image) {
    if (image.width() <= maxWidth)
        return image;
    return image.scaledToWidth(maxWidth, Qt::SmoothTransformation);
}

void saveJpeg(const QImage& image, const QString& path) {
    QImageWriter writer(path, "jpeg");
    writer.setQuality(jpegQuality);
    // JPEG has no alpha: a transparent PNG would otherwise turn black.
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(opaque))
        throw std::runtime_error(writer.errorString().toStdString());
}

namespace {
// Empty on success, else why it failed.
QString scaleNow(const QString& source, const QString& target) {
    QImageReader reader(source);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return reader.errorString();
    try {
        saveJpeg(scaledToMaxWidth(image), target);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}
} // namespace

QCoro::Task<> scalePhoto(QString source, QString target) {
    const QString failure = co_await QtConcurrent::run(scaleNow, source, target);
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
}

} // namespace MediaImage
