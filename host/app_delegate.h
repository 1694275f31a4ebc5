#pragma once

#include <QObject>

class QGuiApplication;

// Application-level behaviour of the host: the program ends when its last
// window closes.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QGuiApplication& app);
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};
