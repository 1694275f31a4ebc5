#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>

class QQuickWindow;
class PluginRegistry;

// Hosts the QML engine that runs App, and keeps the window's frame between
// launches.
class MainWindow : public QObject {
    Q_OBJECT
public:
    explicit MainWindow(QObject* parent = nullptr);
    ~MainWindow() override;

    // Registers the platform services, then runs App's entry routine.
    void awakeFromNib(PluginRegistry& registry);
    QQmlApplicationEngine& engine() { return m_engine; }

private:
    void adopt(QQuickWindow* window);
    void restoreFrame();
    void saveFrame();

    QQmlApplicationEngine m_engine;
    QPointer<QQuickWindow> m_window;
};
