#include "basic_services.h"
#include "service_unavailable.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString SystemTempFiles::directory() const {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString SystemTempFiles::createPrivateFile(const QString& name) {
    const QString path = QDir(directory()).filePath(name);
    // Open with mode 0600 from the start, so there is no moment when others
    // could read it; O_NOFOLLOW refuses a planted symlink.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ServiceUnavailable(QStringLiteral("Cannot create %1").arg(path));
    ::fchmod(fd, 0600);
    ::close(fd);
    return path;
}

void QtClipboard::setText(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}
QString QtClipboard::text() const {
    return QGuiApplication::clipboard()->text();
}

int SystemRandom::nextInt(int bound) {
    return int(QRandomGenerator::global()->bounded(bound));
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}
QByteArray SystemClock::timeZoneId() const {
    return QTimeZone::systemTimeZoneId();
}

namespace {
[[noreturn]] void unavailable(const char* what) {
    throw ServiceUnavailable(QString::fromUtf8(what));
}
} // namespace

QCoro::Task<> UnavailableShareSheet::shareFile(QString, QString) {
    unavailable("Sharing is not available in this version.");
    co_return;
}
