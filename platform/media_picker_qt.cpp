#include "media_picker_qt.h"
#include "camera_backend_qt.h"
#include "capture.h"
#include "service_unavailable.h"

#include <QCameraDevice>
#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QUrl>

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

// One filter of the portal's FileChooser: a name and its (kind, pattern)
// pairs, kind 0 a glob and 1 a MIME type.
struct PortalFilter {
    QString name;
    QList<QPair<uint, QString>> patterns;
};

QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilter& f) {
    arg.beginStructure();
    arg << f.name;
    arg.beginArray(qMetaTypeId<QPair<uint, QString>>());
    for (const auto& [kind, pattern] : f.patterns) {
        arg.beginStructure();
        arg << kind << pattern;
        arg.endStructure();
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilter& f) {
    arg.beginStructure();
    arg >> f.name;
    arg.beginArray();
    f.patterns.clear();
    while (!arg.atEnd()) {
        uint kind = 0;
        QString pattern;
        arg.beginStructure();
        arg >> kind >> pattern;
        arg.endStructure();
        f.patterns.append({kind, pattern});
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(PortalFilter)

namespace {

const QStringList kPhotoGlobs{"*.jpg", "*.jpeg", "*.png", "*.webp", "*.gif", "*.bmp", "*.heic"};
const QStringList kVideoGlobs{"*.mp4", "*.mov", "*.m4v", "*.webm", "*.mkv", "*.avi"};

PortalFilter portalFilter(MediaType type) {
    PortalFilter f;
    f.name = type == MediaType::Photo ? QStringLiteral("Photos") : QStringLiteral("Videos");
    f.patterns.append(
        {1u, type == MediaType::Photo ? QStringLiteral("image/*") : QStringLiteral("video/*")});
    for (const QString& glob : type == MediaType::Photo ? kPhotoGlobs : kVideoGlobs)
        f.patterns.append({0u, glob});
    return f;
}

// Receives the portal's answer to one request.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    uint response = 2;
    QVariantMap results;

public slots:
    void onResponse(uint code, const QVariantMap& values) {
        response = code;
        results = values;
        emit answered();
    }

signals:
    void answered();
};

// Receives the file dialog's answer: a file, or an empty URL when dismissed.
class DialogAnswer : public QObject {
    Q_OBJECT
public:
    QUrl file;

public slots:
    void onAnswer(const QUrl& chosen) {
        file = chosen;
        emit answered();
    }

signals:
    void answered();
};

} // namespace

QString QtMediaPicker::cameraUnavailableReason() {
    if (QMediaDevices::videoInputs().isEmpty())
        return QStringLiteral("No camera was found on this computer.");
    return {};
}

std::unique_ptr<CameraBackend> QtMediaPicker::openCamera() {
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull())
        throw ServiceUnavailable(QStringLiteral("No camera was found on this computer."));
    return std::make_unique<QtCameraBackend>(device);
}

QCoro::Task<std::optional<PickedMedia>> QtMediaPicker::pick(MediaSource source, MediaType type) {
    if (source == MediaSource::Camera) {
        const QString reason = cameraUnavailableReason();
        if (!reason.isEmpty())
            throw ServiceUnavailable(reason);
        co_return co_await CaptureScreen::capture(type);
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    std::optional<QString> path;
    if (bus.isConnected() && bus.interface()->isServiceRegistered(kPortal))
        path = co_await pickWithPortal(type);
    else
        path = co_await pickWithDialog(type);
    if (!path)
        co_return std::nullopt;
    co_return PickedMedia{*path, false};
}

QCoro::Task<std::optional<QString>> QtMediaPicker::pickWithPortal(MediaType type) {
    qDBusRegisterMetaType<QPair<uint, QString>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The request's object path is known before the call, so its answer
    // cannot arrive before we listen for it.
    const QString token = QStringLiteral("velorin%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString handle =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    PortalRequest request;
    bus.connect(kPortal, handle, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &request, SLOT(onResponse(uint, QVariantMap)));

    const PortalFilter filter = portalFilter(type);
    QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("modal"), true},
        {QStringLiteral("multiple"), false},
        {QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter})},
        {QStringLiteral("current_filter"), QVariant::fromValue(filter)}};
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortal, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    call << QString()
         << (type == MediaType::Photo ? QStringLiteral("Choose a photo")
                                      : QStringLiteral("Choose a video"))
         << options;
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw ServiceUnavailable(
            QStringLiteral("The file chooser did not open: %1").arg(reply.errorMessage()));
    co_await qCoro(&request, &PortalRequest::answered);
    bus.disconnect(kPortal, handle, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), &request, SLOT(onResponse(uint, QVariantMap)));
    if (request.response == 1)
        co_return std::nullopt;
    const QStringList uris = request.results.value(QStringLiteral("uris")).toStringList();
    if (request.response != 0 || uris.isEmpty())
        throw ServiceUnavailable(QStringLiteral("The file chooser failed."));
    co_return QUrl(uris.first()).toLocalFile();
}

QCoro::Task<std::optional<QString>> QtMediaPicker::pickWithDialog(MediaType type) {
    // The dialog opens over the app's window, made by that window's engine.
    auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
    if (!window || !qmlEngine(window)) {
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(candidate);
            if (quick && quick->isVisible() && qmlEngine(quick)) {
                window = quick;
                break;
            }
        }
    }
    if (!window || !qmlEngine(window))
        throw ServiceUnavailable(QStringLiteral("No file chooser is available."));
    QQmlComponent component(qmlEngine(window),
                            QUrl(QStringLiteral("qrc:/velorin/platform/FilePickerDialog.qml")));
    const bool photo = type == MediaType::Photo;
    QPointer<QObject> dialog = component.createWithInitialProperties(
        {{QStringLiteral("parentWindow"), QVariant::fromValue<QWindow*>(window)},
         {QStringLiteral("title"),
          photo ? QStringLiteral("Choose a photo") : QStringLiteral("Choose a video")},
         {QStringLiteral("nameFilters"),
          QStringList{QStringLiteral("%1 (%2)").arg(
              photo ? QStringLiteral("Photos") : QStringLiteral("Videos"),
              (photo ? kPhotoGlobs : kVideoGlobs).join(QLatin1Char(' ')))}}});
    if (!dialog)
        throw ServiceUnavailable(
            QStringLiteral("The file chooser did not open: %1").arg(component.errorString()));
    dialog->setParent(window);
    DialogAnswer answer;
    QObject::connect(dialog, SIGNAL(answered(QUrl)), &answer, SLOT(onAnswer(QUrl)));
    // Closing the window takes the dialog with it: that is no choice.
    QObject::connect(dialog, &QObject::destroyed, &answer, &DialogAnswer::answered);
    QMetaObject::invokeMethod(dialog, "open");
    co_await qCoro(&answer, &DialogAnswer::answered);
    if (dialog)
        dialog->deleteLater();
    if (answer.file.isEmpty())
        co_return std::nullopt;
    co_return answer.file.toLocalFile();
}

#include "media_picker_qt.moc"
