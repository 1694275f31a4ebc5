// The strict JSON reader and the order-keeping writer.
#include "json_reader.h"
#include "json_writer.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}
} // namespace

class TestJson : public QObject {
    Q_OBJECT

private slots:
    void required_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::newRow("string") << QByteArray(R"({"k":"v"})") << "string" << true;
        QTest::newRow("string missing") << QByteArray(R"({})") << "string" << false;
        QTest::newRow("string given number") << QByteArray(R"({"k":1})") << "string" << false;
        QTest::newRow("string given null") << QByteArray(R"({"k":null})") << "string" << false;
        QTest::newRow("integer") << QByteArray(R"({"k":3})") << "integer" << true;
        QTest::newRow("integer given 3.5") << QByteArray(R"({"k":3.5})") << "integer" << false;
        QTest::newRow("integer given 1e300") << QByteArray(R"({"k":1e300})") << "integer" << false;
        QTest::newRow("integer given text") << QByteArray(R"({"k":"3"})") << "integer" << false;
        QTest::newRow("number fractional") << QByteArray(R"({"k":2480.7})") << "number" << true;
        QTest::newRow("number integer") << QByteArray(R"({"k":12})") << "number" << true;
        QTest::newRow("number given bool") << QByteArray(R"({"k":true})") << "number" << false;
        QTest::newRow("bool") << QByteArray(R"({"k":false})") << "bool" << true;
        QTest::newRow("bool given 1") << QByteArray(R"({"k":1})") << "bool" << false;
        QTest::newRow("object") << QByteArray(R"({"k":{}})") << "object" << true;
        QTest::newRow("object given list") << QByteArray(R"({"k":[]})") << "object" << false;
        QTest::newRow("array") << QByteArray(R"({"k":[]})") << "array" << true;
        QTest::newRow("array given object") << QByteArray(R"({"k":{}})") << "array" << false;
    }
    void required() {
        QFETCH(QByteArray, json);
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        const QJsonObject o = parse(json);
        bool threw = false;
        try {
            if (kind == "string")
                json::requireString(o, "k");
            else if (kind == "integer")
                json::requireInteger(o, "k");
            else if (kind == "number")
                json::requireNumber(o, "k");
            else if (kind == "bool")
                json::requireBool(o, "k");
            else if (kind == "object")
                json::requireObject(o, "k");
            else
                json::requireArray(o, "k");
        } catch (const JsonTypeError& e) {
            threw = true;
            QVERIFY(e.message().contains("\"k\""));
        }
        QCOMPARE(threw, !ok);
    }

    void optional_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // "!" = type error
        QTest::newRow("absent gives default") << QByteArray(R"({})") << "dflt";
        QTest::newRow("null gives default") << QByteArray(R"({"k":null})") << "dflt";
        QTest::newRow("present") << QByteArray(R"({"k":"x"})") << "x";
        QTest::newRow("wrong type is an error") << QByteArray(R"({"k":5})") << "!";
    }
    void optional() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QString got;
        try {
            got = json::optString(parse(json), "k", "dflt");
        } catch (const JsonTypeError&) {
            got = "!";
        }
        QCOMPARE(got, expected);
    }

    void trueOnlyForJsonTrue_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray(R"({"k":true})") << true;
        QTest::newRow("false") << QByteArray(R"({"k":false})") << false;
        QTest::newRow("1") << QByteArray(R"({"k":1})") << false;
        QTest::newRow("text true") << QByteArray(R"({"k":"true"})") << false;
        QTest::newRow("absent") << QByteArray(R"({})") << false;
    }
    void trueOnlyForJsonTrue() {
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        QCOMPARE(json::isTrue(parse(json), "k"), expected);
    }

    void oneBadElementFailsTheList() {
        const QJsonArray good = QJsonDocument::fromJson(R"([{"id":1},{"id":2}])").array();
        const QJsonArray bad = QJsonDocument::fromJson(R"([{"id":1},{"id":"2"}])").array();
        const std::function<qint64(const QJsonValue&)> read = [](const QJsonValue& v) {
            return json::requireInteger(json::asObject(v, "topic"), "id");
        };
        QCOMPARE(json::readList(good, read), (QList<qint64>{1, 2}));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, json::readList(bad, read));
    }

    void writerKeepsOrderAndTypes() {
        const JsonBody body{{"z", "last?"},
                            {"a", 1},
                            {"score", 85.0},
                            {"f", 66.5},
                            {"none", QJsonValue()},
                            {"yes", true},
                            {"list", QJsonArray{1, "x"}},
                            {"quote", "say \"hi\"\n"}};
        QCOMPARE(json::write(body),
                 QByteArray("{\"z\":\"last?\",\"a\":1,\"score\":85,\"f\":66.5,\"none\":null,"
                            "\"yes\":true,\"list\":[1,\"x\"],\"quote\":\"say \\\"hi\\\"\\n\"}"));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
