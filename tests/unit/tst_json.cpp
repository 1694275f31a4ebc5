// The strict JSON decoder and reader, and the order-keeping writer.
#include "json_reader.h"
#include "json_writer.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// Through the client's own decoder, which keeps how numbers were written.
QJsonObject parse(const QByteArray& text) {
    return json::decode(text).toObject();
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
        QTest::newRow("integer given 3.0") << QByteArray(R"({"k":3.0})") << "integer" << false;
        QTest::newRow("integer given 3e0") << QByteArray(R"({"k":3e0})") << "integer" << false;
        QTest::newRow("integer given 30E-1") << QByteArray(R"({"k":30E-1})") << "integer" << false;
        QTest::newRow("integer given -0.0") << QByteArray(R"({"k":-0.0})") << "integer" << false;
        QTest::newRow("integer -7") << QByteArray(R"({"k":-7})") << "integer" << true;
        QTest::newRow("integer 3 after duplicate 3.0")
            << QByteArray(R"({"k":3.0,"k":3})") << "integer" << true;
        QTest::newRow("integer 3.0 after duplicate 3")
            << QByteArray(R"({"k":3,"k":3.0})") << "integer" << false;
        QTest::newRow("integer beside a 3.0 sibling")
            << QByteArray(R"({"j":3.0,"k":3})") << "integer" << true;
        QTest::newRow("integer given 2^53")
            << QByteArray(R"({"k":9007199254740992})") << "integer" << false;
        QTest::newRow("integer given 1e300") << QByteArray(R"({"k":1e300})") << "integer" << false;
        QTest::newRow("integer given text") << QByteArray(R"({"k":"3"})") << "integer" << false;
        QTest::newRow("number fractional") << QByteArray(R"({"k":2480.7})") << "number" << true;
        QTest::newRow("number integer") << QByteArray(R"({"k":12})") << "number" << true;
        QTest::newRow("number written 3.0") << QByteArray(R"({"k":3.0})") << "number" << true;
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

    void optionalInteger_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected"); // -1 = type error
        QTest::newRow("absent") << QByteArray(R"({})") << qint64(10);
        QTest::newRow("null") << QByteArray(R"({"k":null})") << qint64(10);
        QTest::newRow("12") << QByteArray(R"({"k":12})") << qint64(12);
        QTest::newRow("12.0") << QByteArray(R"({"k":12.0})") << qint64(-1);
        QTest::newRow("1.2e1") << QByteArray(R"({"k":1.2e1})") << qint64(-1);
    }
    void optionalInteger() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        qint64 got = -1;
        try {
            got = json::optInteger(parse(json), "k", 10);
        } catch (const JsonTypeError&) {
        }
        QCOMPARE(got, expected);
    }

    // What the decoder accepts is strict JSON; what it builds is what Qt's
    // parser builds once the reader marks are taken off.
    void decoder_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray(R"( {"a":[1,2.5,-3e2,true,null,"x"],"b":{}} )")
                                << true;
        QTest::newRow("marked numbers nested")
            << QByteArray(R"([{"a":3.0,"b":{"c":1e0,"d":[2.0,{"e":4E+0}]}}])") << true;
        QTest::newRow("escapes and pairs")
            << QByteArray("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"]") << true;
        QTest::newRow("raw UTF-8")
            << QByteArray("[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]") << true;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{}") << true;
        QTest::newRow("big integer becomes double")
            << QByteArray("[123456789012345678901234]") << true;
        QTest::newRow("int64 min") << QByteArray("[-9223372036854775808]") << true;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("html") << QByteArray("<html>") << false;
        QTest::newRow("trailing garbage") << QByteArray("{} x") << false;
        QTest::newRow("two values") << QByteArray("{}{}") << false;
        QTest::newRow("trailing comma") << QByteArray("[1,]") << false;
        QTest::newRow("1.") << QByteArray("[1.]") << false;
        QTest::newRow(".5") << QByteArray("[.5]") << false;
        QTest::newRow("leading zero") << QByteArray("[01]") << false;
        QTest::newRow("bare minus") << QByteArray("[-]") << false;
        QTest::newRow("exponent without digits") << QByteArray("[1e]") << false;
        QTest::newRow("plus sign") << QByteArray("[+1]") << false;
        QTest::newRow("overflow") << QByteArray("[1e400]") << false;
        QTest::newRow("NaN") << QByteArray("[NaN]") << false;
        QTest::newRow("single quotes") << QByteArray("['a']") << false;
        QTest::newRow("raw tab in string") << QByteArray("[\"a\tb\"]") << false;
        QTest::newRow("lone high surrogate") << QByteArray(R"(["\ud800"])") << false;
        QTest::newRow("lone low surrogate") << QByteArray(R"(["\udc00x"])") << false;
        QTest::newRow("high then non-low") << QByteArray(R"(["\ud800\u0041"])") << false;
        QTest::newRow("bad escape") << QByteArray(R"(["\x"])") << false;
        QTest::newRow("short \\u") << QByteArray(R"(["\u12"])") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("[\"\xff\"]") << false;
        QTest::newRow("overlong UTF-8") << QByteArray("[\"\xc0\xaf\"]") << false;
        QTest::newRow("UTF-8 surrogate") << QByteArray("[\"\xed\xa0\x80\"]") << false;
        QTest::newRow("truncated UTF-8") << QByteArray("[\"\xe2\x82") << false;
        QTest::newRow("unterminated") << QByteArray("{\"a\":\"b") << false;
        QTest::newRow("missing colon") << QByteArray(R"({"a" 1})") << false;
        QTest::newRow("number key") << QByteArray(R"({1:2})") << false;
        QTest::newRow("tru") << QByteArray("[tru]") << false;
        QTest::newRow("nested 512") << QByteArray(512, '[') + QByteArray(512, ']') << true;
        QTest::newRow("nested 513") << QByteArray(513, '[') + QByteArray(513, ']') << false;
    }
    void decoder() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QJsonValue got;
        bool threw = false;
        try {
            got = json::plain(json::decode(text));
        } catch (const FormatError& e) {
            threw = true;
            QVERIFY(e.message().startsWith("Reply is not JSON"));
        }
        QCOMPARE(threw, !ok);
        if (ok) {
            QJsonParseError error{};
            const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            const QJsonValue expected =
                qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object());
            QCOMPARE(got, expected);
        }
    }

    void marksStayInside() {
        const QJsonValue tree = json::decode(R"({"id":3.0,"user":{"goal":12.0},"l":[{"x":1e1}]})");
        QVERIFY(tree.toObject().contains(json::markKey()));
        const QJsonObject clean = json::plain(tree.toObject());
        QCOMPARE(clean.keys(), (QStringList{"id", "l", "user"}));
        QCOMPARE(clean.value("user").toObject().keys(), QStringList{"goal"});
        QCOMPARE(clean.value("l").toArray().at(0).toObject().keys(), QStringList{"x"});
        QCOMPARE(clean.value("id").toDouble(), 3.0);
        // A key that only a mark could have is refused on the wire.
        QVERIFY_THROWS_EXCEPTION(FormatError, json::decode(R"({"\udc00velorin.fraction":["id"]})"));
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
