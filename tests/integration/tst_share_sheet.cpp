// Our own share sheet for desktops without a system one: what its buttons do
// with the picture and the text, and that sharing lasts until it is closed.
#include "await.h"
#include "linux_share_sheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kText = QString::fromUtf8("My English speaking progress with Velorin 🎙️");
}

class TestShareSheet : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_png;

private slots:
    void initTestCase() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QImage image(30, 20, QImage::Format_ARGB32);
        image.fill(QColor(0x1C, 0x19, 0x26));
        m_png = m_dir.filePath("velorin-progress-1.png");
        QVERIFY(image.save(m_png, "PNG"));
    }

    void copyImagePutsPictureAndText() {
        ShareSheetActions actions(m_png, kText, [](const QUrl&) { return true; });
        QVERIFY(actions.copyImage());
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QVERIFY(data->hasImage());
        QCOMPARE(qvariant_cast<QImage>(data->imageData()).size(), QSize(30, 20));
        QCOMPARE(data->text(), kText);
    }

    void saveAsCopiesTheFile() {
        ShareSheetActions actions(m_png, kText, [](const QUrl&) { return true; });
        const QString target = m_dir.filePath("mine.png");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file the dialog agreed to replace");
        old.close();
        QVERIFY(actions.saveAs(QUrl::fromLocalFile(target)));
        QFile a(m_png), b(target);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), a.readAll());
        QVERIFY(!actions.saveAs(QUrl::fromLocalFile(m_dir.filePath("no/such/dir/x.png"))));
        QVERIFY(!actions.status().isEmpty());
    }

    void openWithUsesTheDefaultHandler_data() {
        QTest::addColumn<bool>("handled");
        QTest::newRow("a program opens it") << true;
        QTest::newRow("no program") << false;
    }
    void openWithUsesTheDefaultHandler() {
        QFETCH(bool, handled);
        QGuiApplication::clipboard()->setText("before");
        QList<QUrl> opened;
        ShareSheetActions actions(m_png, kText, [&](const QUrl& url) {
            opened.append(url);
            return handled;
        });
        QCOMPARE(actions.openWith(), handled);
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(m_png)});
        QCOMPARE(QGuiApplication::clipboard()->text(), handled ? kText : QString("before"));
    }

    void sharingLastsUntilTheSheetCloses() {
        LinuxShareSheet sheet;
        bool done = false;
        // Pointers as parameters: a coroutine lambda's captures die with the lambda.
        auto share = [](LinuxShareSheet* sheet, QString png, bool* done) -> QCoro::Task<> {
            co_await sheet->shareFile(png, kText);
            *done = true;
        };
        auto sharing = share(&sheet, m_png, &done);
        QQuickWindow* window = nullptr;
        QTRY_VERIFY((window = [] {
                        for (QWindow* w : QGuiApplication::topLevelWindows())
                            if (w->isVisible() && w->title() == "Share")
                                return qobject_cast<QQuickWindow*>(w);
                        return static_cast<QQuickWindow*>(nullptr);
                    }()) != nullptr);
        QStringList buttons;
        for (QQuickItem* item : window->findChildren<QQuickItem*>())
            if (item->inherits("QQuickAbstractButton"))
                buttons << item->property("text").toString();
        QVERIFY2(buttons.contains("Copy image") &&
                     buttons.contains(QString::fromUtf8("Save as…")) &&
                     buttons.contains(QString::fromUtf8("Open with…")),
                 qPrintable(buttons.join(", ")));
        QTest::qWait(50);
        QVERIFY(!done);
        window->close();
        QTRY_VERIFY(done);
    }
};

QTEST_MAIN(TestShareSheet)
#include "tst_share_sheet.moc"
