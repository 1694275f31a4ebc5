#include "mic_capture.h"
#include "services.h"

#include <QDateTime>
#include <QFile>

namespace MicCapture {

QCoro::Task<QString> start(QString prefix) {
    AudioRecorder& recorder = Services::recorder();
    if (!co_await recorder.hasPermission())
        co_return QString();
    const QString name =
        QStringLiteral("%1-%2.wav").arg(prefix).arg(QDateTime::currentMSecsSinceEpoch());
    const QString path = Services::tempFiles().createPrivateFile(name);
    try {
        co_await recorder.start(path);
    } catch (const std::exception&) {
        QFile::remove(path);
        co_return QString();
    }
    co_return path;
}

QCoro::Task<QString> stop() {
    try {
        const RecordingInfo info = co_await Services::recorder().stop();
        co_return info.path;
    } catch (const std::exception&) {
        co_return QString();
    }
}

void abandon() {
    []() -> QCoro::Task<> {
        const QString path = co_await stop();
        if (!path.isEmpty())
            QFile::remove(path);
    }();
}

void discard(const QString& path) {
    QFile::remove(path);
}

} // namespace MicCapture
