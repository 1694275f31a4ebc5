#include "main_window.h"
#include "main.h"
#include "navigator.h"
#include "register_plugins.h"
#include "services.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QScreen>

namespace {
const QString kFrameKey = QStringLiteral("windowFrame");
}

MainWindow::MainWindow(QObject* parent) : QObject(parent) {
    connect(&m_engine, &QQmlApplicationEngine::objectCreated, this,
            [this](QObject* object, const QUrl&) {
                if (auto* window = qobject_cast<QQuickWindow*>(object))
                    adopt(window);
            });
}

MainWindow::~MainWindow() {
    saveFrame();
}

void MainWindow::awakeFromNib(PluginRegistry& registry) {
    RegisterGeneratedPlugins(registry);
    velorin::startupStep("platform services registered");
    QCoro::connect(velorin::main(m_engine), this, [this] {
        if (m_engine.rootObjects().isEmpty())
            QCoreApplication::exit(1);
    });
}

void MainWindow::adopt(QQuickWindow* window) {
    m_window = window;
    restoreFrame();
    // The window's first frame shows the first screen's outline; the screen
    // itself comes with a later one.
    auto* timing = new QObject(this);
    connect(window, &QQuickWindow::frameSwapped, timing, [timing, framed = 0]() mutable {
        if (framed == 0) {
            framed = 1;
            velorin::startupStep("first frame");
            // The icon theme and the SVG reader are not needed for that frame.
            QGuiApplication::setWindowIcon(
                QIcon::fromTheme(QStringLiteral("app.velorin.velorin"),
                                 QIcon(QStringLiteral(":/velorin/velorin.svg"))));
        }
        if (framed == 1 && navigatorKey && navigatorKey->depth() > 0) {
            framed = 2;
            velorin::startupStep("first screen frame");
            timing->deleteLater();
        }
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::saveFrame);
}

void MainWindow::restoreFrame() {
    const std::optional<QString> stored = Services::settings().getString(kFrameKey);
    if (!stored || !m_window)
        return;
    const QStringList parts = stored->split(QLatin1Char(','));
    if (parts.size() != 5)
        return;
    QList<int> v;
    for (const QString& p : parts) {
        bool ok = false;
        v.append(p.toInt(&ok));
        if (!ok)
            return;
    }
    const QRect frame(v[0], v[1], qMax(v[2], m_window->minimumWidth()),
                      qMax(v[3], m_window->minimumHeight()));
    // Only restore onto a screen that still exists.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(frame)) {
            m_window->setGeometry(frame);
            break;
        }
    }
    if (v[4] == 1)
        m_window->showMaximized();
}

void MainWindow::saveFrame() {
    if (!m_window)
        return;
    const bool maximized = m_window->visibility() == QWindow::Maximized;
    const QRect g = m_window->geometry();
    Services::settings().setString(kFrameKey, QStringLiteral("%1,%2,%3,%4,%5")
                                                  .arg(g.x())
                                                  .arg(g.y())
                                                  .arg(g.width())
                                                  .arg(g.height())
                                                  .arg(maximized ? 1 : 0));
}
