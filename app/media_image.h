#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>

// Pictures sent to the server for a story task: at most 1280 pixels wide,
// JPEG at quality 85.
namespace MediaImage {

inline constexpr int maxWidth = 1280;
inline constexpr int jpegQuality = 85;

QImage scaledToMaxWidth(const QImage& image);
// Throws std::runtime_error when the file cannot be written.
void saveJpeg(const QImage& image, const QString& path);
// Reads the photo at `source` (turned upright as its camera recorded it),
// scales it and writes it to `target`, off the UI thread. Throws
// std::runtime_error when it is not a readable picture.
QCoro::Task<> scalePhoto(QString source, QString target);

} // namespace MediaImage
