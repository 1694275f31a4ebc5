#include "app_colors.h"

#include <QQmlEngine>
#include <QtQuickTest>

// Makes the app's QML module importable from the library's resources.
class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        AppColors::instance()->setIsDark(true);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(kit, Setup)
#include "tst_kit_main.moc"
