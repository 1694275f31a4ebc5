// The screen gallery's guard against texts that read as unfinished code: it
// must flag each kind, leave ordinary texts alone and look only at what shows.
#include "shown_texts.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>
#include <memory>

class TestShownTexts : public QObject {
    Q_OBJECT

private slots:
    void kinds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        const QString option = QStringLiteral("a command-line option");
        const QString address = QStringLiteral("a placeholder in an address");
        const QString topic = QStringLiteral("a topic named by its number");
        const QString none;
        QTest::newRow("an option to start the server with")
            << "Start the server with --llm-url and --llm-model." << option;
        QTest::newRow("an option first") << "--port 5294" << option;
        QTest::newRow("an option in brackets") << "Restart it (--reset-db)." << option;
        QTest::newRow("an option in quotes") << QString::fromUtf8("Use “--verbose”") << option;
        QTest::newRow("a placeholder for the host") << "http://<computer-ip>:5294" << address;
        QTest::newRow("a placeholder in a path") << "https://example.org/<user>/x" << address;
        QTest::newRow("a topic by its number") << "Topic 42" << topic;
        QTest::newRow("a topic by its number in a sentence")
            << "Best in Topic 7 this week" << topic;

        QTest::newRow("a dash between words") << "Clear and natural -- nice linking." << none;
        QTest::newRow("a hyphenated word") << "speaking-practice app" << none;
        QTest::newRow("an em dash") << QString::fromUtf8("Saving failed — try again.") << none;
        QTest::newRow("a whole address") << "http://192.168.1.20:5294" << none;
        QTest::newRow("less than, no address") << "score < 60" << none;
        QTest::newRow("a topic by its name") << "Daily Life" << none;
        QTest::newRow("topics counted") << "3 Topics 4 words" << none;
        QTest::newRow("a topic word, no number") << "Topic of the day: 3 sentences" << none;
    }
    void kinds() {
        QFETCH(QString, text);
        QTEST(forbiddenKind(text), "kind");
    }

    // Hidden and fully transparent items are not read, nor anything under
    // them; a field's placeholder is; the same text shown twice is one finding.
    void onlyWhatShows() {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "import QtQuick.Controls\n"
                          "Item {\n"
                          "    Text { text: \"Start the server with --llm-url\" }\n"
                          "    Text { text: \"Start the server with --llm-url\" }\n"
                          "    Text { visible: false; text: \"Topic 7\" }\n"
                          "    Item { opacity: 0; Text { text: \"Topic 8\" } }\n"
                          "    Item { visible: false; Column { Text { text: \"Topic 9\" } } }\n"
                          "    TextField { placeholderText: \"http://<computer-ip>:5294\" }\n"
                          "    Text { text: \"Daily Life\" }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/tst_shown_texts.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QCOMPARE(
            forbiddenTextsUnder(qobject_cast<QQuickItem*>(root.get())),
            (QStringList{
                QStringLiteral("a command-line option: \"Start the server with --llm-url\""),
                QStringLiteral("a placeholder in an address: \"http://<computer-ip>:5294\"")}));
    }
};

QTEST_MAIN(TestShownTexts)
#include "tst_shown_texts.moc"
