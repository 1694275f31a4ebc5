// Every text and mark colour of the kit, on every ground it is drawn on, in
// both themes: readable by the usual contrast rule.
#include "app_colors.h"

#include <QtTest>

class TestAppColors : public QObject {
    Q_OBJECT

private slots:
    void contrastRatio_data() {
        QTest::addColumn<QColor>("fg");
        QTest::addColumn<QColor>("bg");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x6C, 0x5C, 0xE7) << QColor(0x6C, 0x5C, 0xE7) << 1.0;
        QTest::newRow("mid grey on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        // Half-transparent black over white is the grey halfway, 127.5 of 255.
        QTest::newRow("translucent ink")
            << QColor::fromRgbF(0, 0, 0, 0.5f) << QColor(Qt::white) << 3.98;
    }
    void contrastRatio() {
        QFETCH(QColor, fg);
        QFETCH(QColor, bg);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(AppColors::contrast(fg, bg) - ratio) < 0.02,
                 qPrintable(QString::number(AppColors::contrast(fg, bg))));
    }

    void pairsAreReadable_data() {
        QTest::addColumn<QColor>("fg");
        QTest::addColumn<QColor>("bg");
        QTest::addColumn<double>("needs");
        for (const bool dark : {false, true})
            for (const AppColors::Pair& p : AppColors::contrastPairs(dark))
                QTest::newRow(qPrintable(
                    (dark ? QStringLiteral("dark: ") : QStringLiteral("light: ")) + p.name))
                    << p.fg << p.bg << p.needs;
    }
    void pairsAreReadable() {
        QFETCH(QColor, fg);
        QFETCH(QColor, bg);
        QFETCH(double, needs);
        const double ratio = AppColors::contrast(fg, bg);
        QVERIFY2(ratio >= needs,
                 qPrintable(QStringLiteral("%1 on %2: %3:1, needs %4:1")
                                .arg(fg.name(QColor::HexArgb), bg.name(),
                                     QString::number(ratio, 'f', 2), QString::number(needs))));
    }
};

QTEST_GUILESS_MAIN(TestAppColors)
#include "tst_app_colors.moc"
