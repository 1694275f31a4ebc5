// The yardstick for the app's start-up: a Qt Quick window with one text, from
// QML compiled ahead of time, logging its first frame like the app does.
//   startup_bare_window [file.qml]
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdio>
#include <ctime>

int main(int argc, char* argv[]) {
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [&sinceLaunch](QObject* object, const QUrl&) {
            auto* window = qobject_cast<QQuickWindow*>(object);
            if (!window)
                return;
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [&sinceLaunch] {
                    static bool first = true;
                    if (!first)
                        return;
                    first = false;
                    timespec cpu{};
                    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
                    std::fprintf(stderr, "first frame after %lld ms (cpu %lld ms, epoch %lld)\n",
                                 static_cast<long long>(sinceLaunch.elapsed()),
                                 static_cast<long long>(cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000),
                                 static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
                },
                Qt::DirectConnection);
        });
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Another QML file in its place, to weigh what an import or a type costs.
    engine.load(argc > 1 ? QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]))
                         : QUrl(QStringLiteral("qrc:/qt/qml/BareWindow/Main.qml")));
    return QGuiApplication::exec();
}
