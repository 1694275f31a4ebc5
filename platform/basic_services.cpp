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

QCoro::Task<> UnavailableNotificationService::initialize() {
    co_return;
}
QCoro::Task<bool> UnavailableNotificationService::requestPermission() {
    co_return false;
}
QCoro::Task<> UnavailableNotificationService::show(int, QString, QString) {
    unavailable("Notifications are not available in this version.");
    co_return;
}
QCoro::Task<> UnavailableNotificationService::scheduleDaily(int, QString, QString, QTime,
                                                            QByteArray) {
    unavailable("Notifications are not available in this version.");
    co_return;
}
QCoro::Task<> UnavailableNotificationService::cancel(int) {
    co_return;
}
QCoro::Task<QList<PendingNotification>> UnavailableNotificationService::pending() {
    co_return {};
}

QCoro::Task<> UnavailableModelRuntime::initialize() {
    unavailable("No on-device model runtime in this version.");
    co_return;
}
QCoro::Task<> UnavailableModelRuntime::install(QString, std::function<void(int)>) {
    unavailable("No on-device model runtime in this version.");
    co_return;
}
QCoro::Task<bool> UnavailableModelRuntime::isInstalled(QString) {
    co_return false;
}
QCoro::Task<> UnavailableModelRuntime::open(QString) {
    unavailable("No on-device model runtime in this version.");
    co_return;
}
QCoro::Task<QString> UnavailableModelRuntime::chat(QString) {
    unavailable("No on-device model runtime in this version.");
    co_return {};
}
QCoro::Task<QString> UnavailableModelRuntime::generate(QString) {
    unavailable("No on-device model runtime in this version.");
    co_return {};
}
QCoro::Task<> UnavailableModelRuntime::clearHistory() {
    co_return;
}
QCoro::Task<> UnavailableModelRuntime::close() {
    co_return;
}

QCoro::Task<std::optional<QString>> UnavailableMediaPicker::pick(MediaKind) {
    unavailable("Picking photos and videos is not available in this version.");
    co_return std::nullopt;
}

QCoro::Task<QString> UnavailableFrameExtractor::extractFrame(QString, qint64, QString) {
    unavailable("Taking a frame from a video is not available in this version.");
    co_return {};
}

QCoro::Task<> UnavailableShareSheet::shareFile(QString, QString) {
    unavailable("Sharing is not available in this version.");
    co_return;
}
