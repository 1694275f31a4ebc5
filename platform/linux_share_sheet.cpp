#include "linux_share_sheet.h"
#include "service_unavailable.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

ShareSheetActions::ShareSheetActions(QString path, QString text, Opener open, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_text(std::move(text)), m_open(std::move(open)) {}

QString ShareSheetActions::fileName() const {
    return QFileInfo(m_path).fileName();
}

void ShareSheetActions::say(const QString& status) {
    m_status = status;
    emit statusChanged();
}

bool ShareSheetActions::copyImage() {
    const QImage image(m_path);
    if (image.isNull()) {
        say(tr("Could not read the picture."));
        return false;
    }
    auto* data = new QMimeData;
    data->setImageData(image);
    data->setText(m_text);
    QGuiApplication::clipboard()->setMimeData(data);
    say(tr("Picture and text copied — paste them into a message."));
    return true;
}

bool ShareSheetActions::saveAs(const QUrl& target) {
    const QString to = target.toLocalFile();
    if (to.isEmpty()) {
        say(tr("Could not save the picture there."));
        return false;
    }
    if (QFileInfo(to).absoluteFilePath() != QFileInfo(m_path).absoluteFilePath()) {
        QFile::remove(to);
        if (!QFile::copy(m_path, to)) {
            say(tr("Could not save the picture there."));
            return false;
        }
    }
    say(tr("Saved as %1").arg(QFileInfo(to).fileName()));
    return true;
}

bool ShareSheetActions::openWith() {
    if (!m_open(QUrl::fromLocalFile(m_path))) {
        say(tr("No program to open pictures was found."));
        return false;
    }
    QGuiApplication::clipboard()->setText(m_text);
    say(tr("Opened — the text is on the clipboard."));
    return true;
}

LinuxShareSheet::LinuxShareSheet() = default;
LinuxShareSheet::~LinuxShareSheet() = default;

bool LinuxShareSheet::showInFolder(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

QCoro::Task<> LinuxShareSheet::shareFile(QString path, QString text) {
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    QQmlComponent component(m_engine.get(),
                            QUrl(QStringLiteral("qrc:/velorin/platform/ShareSheetWindow.qml")));
    auto* actions = new ShareSheetActions(
        path, text, [](const QUrl& url) { return QDesktopServices::openUrl(url); });
    QQuickWindow* owner = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("actions"), QVariant::fromValue(actions)},
         {QStringLiteral("owner"), QVariant::fromValue(owner)}});
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        delete object;
        delete actions;
        throw ServiceUnavailable(
            QStringLiteral("The share sheet could not be opened: %1").arg(component.errorString()));
    }
    actions->setParent(window);
    QPointer<QQuickWindow> shown(window);
    window->show();
    window->requestActivate();
    while (shown && shown->isVisible())
        co_await qCoro(window, &QWindow::visibleChanged);
    // Resumed inside the window's own signal: it goes once that has returned.
    if (shown)
        shown->deleteLater();
}
