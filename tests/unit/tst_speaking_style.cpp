#include "session_topics.h"
#include "speaking_style.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QTest>

class TestSpeakingStyle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void styles_data();
    void styles();
    void fromKey_data();
    void fromKey();
    void topicIcons();
    void styleIcons();
    void readableFromQml();
};

void TestSpeakingStyle::styles_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("description");

    // Emoji spelled as code points: the variation selectors are easy to lose
    // in an editor.
    QTest::newRow("friendly") << 0 << "friendly" << QString::fromUcs4(U"\U0001F60A") << "Friendly"
                              << "Chatting with friends and family";
    QTest::newRow("business") << 1 << "business" << QString::fromUcs4(U"\U0001F4BC") << "Business"
                              << "Meetings, colleagues, clients";
    QTest::newRow("casual") << 2 << "casual" << QString::fromUcs4(U"\U0001F6CB\U0000FE0F")
                            << "Casual"
                            << "Relaxed everyday talk";
    QTest::newRow("travel") << 3 << "travel" << QString::fromUcs4(U"\U00002708\U0000FE0F")
                            << "Travel"
                            << "Airports, hotels, directions";
    QTest::newRow("formal") << 4 << "formal" << QString::fromUcs4(U"\U0001F393") << "Formal"
                            << "Presentations and interviews";
}

void TestSpeakingStyle::styles() {
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QString, emoji);
    QFETCH(QString, label);
    QFETCH(QString, description);

    QCOMPARE(SpeakingStyle::all().size(), 5);
    const SpeakingStyle& style = SpeakingStyle::all().at(index);
    QCOMPARE(style.key, key);
    QCOMPARE(style.emoji, emoji);
    QCOMPARE(style.label, label);
    QCOMPARE(style.description, description);

    // What the views read through the QML helper is the same table.
    SpeakingStyles forViews;
    QCOMPARE(forViews.all().at(index).value<SpeakingStyle>(), style);
}

void TestSpeakingStyle::fromKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("known") << "travel"
                           << "travel";
    QTest::newRow("no style chosen") << ""
                                     << "friendly";
    QTest::newRow("unknown key") << "pirate"
                                 << "friendly";
    QTest::newRow("keys are exact") << "Business"
                                    << "friendly";
}

void TestSpeakingStyle::fromKey() {
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(SpeakingStyle::fromKey(key).key, expected);
    QCOMPARE(SpeakingStyles().fromKey(key).key, expected);
}

void TestSpeakingStyle::topicIcons() {
    const QString generic = QString::fromUtf16(TopicIcons::generic);

    // Each ordinary topic has its own glyph, none of them the generic one or
    // one of the activity icons.
    QSet<QString> seen;
    for (int id = 1; id <= 10; ++id)
        seen.insert(TopicIcons::forTopic(id));
    QCOMPARE(seen.size(), 10);
    // Each of the app's own sessions shows the icon of the activity that
    // opens it, its own among them and never a topic's.
    const QStringList reserved{"replay", "fitness_center", "spellcheck", "bookmarks", "graphic_eq"};
    for (const QString& icon : reserved + QStringList{generic})
        QVERIFY2(!seen.contains(icon), qPrintable(icon));
    for (int id = 90; id <= 94; ++id)
        QCOMPARE(TopicIcons::forTopic(id), reserved[id - 90]);
    for (int id : {0, -1, 11, 42, 89, 95, 1000})
        QCOMPARE(TopicIcons::forTopic(id), generic);

    QCOMPARE(TopicIcons::tag(42), "topic-icon-42");
    QCOMPARE(SpeakingStyles().topicIconTag(7), "topic-icon-7");
}

// Four styles have an icon of their own; "friendly" shares one with every
// key the app does not know.
void TestSpeakingStyle::styleIcons() {
    QSet<QString> own;
    for (const char* key : {"business", "casual", "travel", "formal"})
        own.insert(StyleIcons::forKey(key));
    const QString shared = StyleIcons::forKey("friendly");
    QCOMPARE(own.size(), 4);
    QVERIFY(!own.contains(shared));
    for (const char* key : {"", "pirate", "Business"})
        QCOMPARE(StyleIcons::forKey(key), shared);
    QCOMPARE(SpeakingStyles().styleIcon("formal"), StyleIcons::forKey("formal"));
}

void TestSpeakingStyle::readableFromQml() {
    QQmlEngine engine;
    engine.addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQml\n"
                      "import Velorin\n"
                      "QtObject {\n"
                      "    property int count: SpeakingStyles.all.length\n"
                      "    property string casual: SpeakingStyles.all[2].emoji\n"
                      "    property string fallback: SpeakingStyles.fromKey('').label\n"
                      "    property string first: SpeakingStyles.defaultStyle.key\n"
                      "    property string icon: SpeakingStyles.topicIcon(90)\n"
                      "    property string tag: SpeakingStyles.topicIconTag(3)\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("count").toInt(), 5);
    QCOMPARE(object->property("casual").toString(), QString::fromUcs4(U"\U0001F6CB\U0000FE0F"));
    QCOMPARE(object->property("fallback").toString(), "Friendly");
    QCOMPARE(object->property("first").toString(), "friendly");
    QCOMPARE(object->property("icon").toString(),
             QString::fromUtf16(SessionTopics::smartReview.icon));
    QCOMPARE(object->property("tag").toString(), "topic-icon-3");
}

QTEST_GUILESS_MAIN(TestSpeakingStyle)
#include "tst_speaking_style.moc"
