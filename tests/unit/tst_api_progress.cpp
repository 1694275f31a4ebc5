// Progress endpoints against a scripted server: the summary and comebacks
// handed on as received, insights and the weekly report read strictly.
#include "api_fixture.h"

namespace {

QString render(const Insights& i) {
    QStringList weaknesses;
    for (const Weakness& w : i.weaknesses)
        weaknesses << w.title + ":" + w.detail;
    return QStringList{i.ready ? "ready" : "not ready", weaknesses.join(","), i.drillFocus}.join(
        "|");
}
QString render(const WeeklyReport& r) {
    return QStringList{r.ready ? "ready" : "not ready", r.report}.join("|");
}

Call progressCall(const QString& name) {
    static const QHash<QString, Call> calls{
        {"progress",
         []() -> QCoro::Task<QString> { co_return ::render(co_await Api::progress("u1")); }},
        {"progress odd id",
         []() -> QCoro::Task<QString> { co_return ::render(co_await Api::progress("a/b?c")); }},
        {"comebacks",
         []() -> QCoro::Task<QString> { co_return ::render(co_await Api::comebacks("u1")); }},
        {"insights",
         []() -> QCoro::Task<QString> { co_return render(co_await Api::insights("u1")); }},
        {"weeklyReport",
         []() -> QCoro::Task<QString> { co_return render(co_await Api::weeklyReport("u1")); }},
    };
    return calls.value(name);
}

} // namespace

class TestApiProgress : public QObject {
    Q_OBJECT

    ApiRig rig;

private slots:
    void init() { rig.start(); }
    void cleanup() { rig.stop(); }

    void request_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("progress") << "progress" << QByteArray("/api/progress/u1");
        QTest::newRow("progress: id is one escaped segment")
            << "progress odd id" << QByteArray("/api/progress/a%2Fb%3Fc");
        QTest::newRow("comebacks") << "comebacks" << QByteArray("/api/comebacks/u1");
        QTest::newRow("insights") << "insights" << QByteArray("/api/insights/u1");
        QTest::newRow("report") << "weeklyReport" << QByteArray("/api/report/u1");
    }
    void request() {
        QFETCH(QString, call);
        QFETCH(QByteArray, path);
        outcome(progressCall(call));
        QCOMPARE(rig.server->requests.size(), 1);
        const ScriptedServer::Request& r = rig.server->requests.first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, path);
        QVERIFY(r.body.isEmpty());
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok"));
    }

    void reply_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("progress passed through, unknown keys too")
            << "progress"
            << QByteArray(
                   R"({"streakDays":4,"avgScore":86.0,"perTopic":[{"topicId":3,"avgScore":90.0}],)"
                   R"("recent":[],"daily":[{"date":"2026-12-15","count":2,"avgScore":1e2}],"future":{"x":true}})")
            << R"(ok: {"avgScore":86,"daily":[{"avgScore":100,"count":2,"date":"2026-12-15"}],"future":{"x":true},"perTopic":[{"avgScore":90,"topicId":3}],"recent":[],"streakDays":4})";
        QTest::newRow("progress empty object") << "progress" << QByteArray("{}") << "ok: {}";
        QTest::newRow("progress a list") << "progress" << QByteArray("[]") << "type";
        QTest::newRow("comebacks in order")
            << "comebacks"
            << QByteArray(
                   R"([{"sentence":"B","firstSpoken":"b","firstScore":40,"bestScore":95.0},{"sentence":"A"}])")
            << R"(ok: [{"bestScore":95,"firstScore":40,"firstSpoken":"b","sentence":"B"},{"sentence":"A"}])";
        QTest::newRow("comebacks empty") << "comebacks" << QByteArray("[]") << "ok: []";
        QTest::newRow("comebacks holding a non-object")
            << "comebacks" << QByteArray(R"([{"sentence":"A"},"B"])") << "type";
        QTest::newRow("comebacks an object") << "comebacks" << QByteArray("{}") << "type";

        QTest::newRow("insights full")
            << "insights"
            << QByteArray(
                   R"({"ready":true,"weaknesses":[{"title":"Articles","detail":"a/the"},{"title":"Past","detail":"-ed"}],"drillFocus":"articles"})")
            << "ok: ready|Articles:a/the,Past:-ed|articles";
        QTest::newRow("insights minimal") << "insights" << QByteArray("{}") << "ok: not ready||";
        QTest::newRow("insights ready as text")
            << "insights" << QByteArray(R"({"ready":"true","weaknesses":null})")
            << "ok: not ready||";
        QTest::newRow("insights ready as 1")
            << "insights" << QByteArray(R"({"ready":1})") << "ok: not ready||";
        QTest::newRow("weakness without detail")
            << "insights" << QByteArray(R"({"ready":true,"weaknesses":[{"title":"T"}]})") << "type";
        QTest::newRow("weakness title number")
            << "insights" << QByteArray(R"({"weaknesses":[{"title":1,"detail":"d"}]})") << "type";
        QTest::newRow("weaknesses an object")
            << "insights" << QByteArray(R"({"weaknesses":{}})") << "type";
        QTest::newRow("drillFocus number")
            << "insights" << QByteArray(R"({"drillFocus":3})") << "type";

        QTest::newRow("report full")
            << "weeklyReport" << QByteArray(R"({"ready":true,"report":"Good week."})")
            << "ok: ready|Good week.";
        QTest::newRow("report missing")
            << "weeklyReport" << QByteArray(R"({"ready":true})") << "ok: ready|";
        QTest::newRow("report ready false")
            << "weeklyReport" << QByteArray(R"({"ready":false,"report":null})") << "ok: not ready|";
        QTest::newRow("report number") << "weeklyReport" << QByteArray(R"({"report":1})") << "type";
        QTest::newRow("report a list") << "weeklyReport" << QByteArray("[]") << "type";
    }
    void reply() {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        rig.server->enqueue(200, body);
        QCOMPARE(outcome(progressCall(call)), expected);
    }

    // A summary that arrives with numbers written "86.0" reaches the screens
    // with exactly the keys the server sent.
    void progressCarriesNoReaderMarks() {
        rig.server->enqueue(200, R"({"avgScore":86.0,"perTopic":[{"topicId":3.0}],"x":{"y":1e0}})");
        const QJsonObject p = await(Api::progress("u1"));
        QCOMPARE(p.keys(), (QStringList{"avgScore", "perTopic", "x"}));
        QCOMPARE(p.value("perTopic").toArray().at(0).toObject().keys(), QStringList{"topicId"});
        QCOMPARE(p.value("x").toObject().keys(), QStringList{"y"});
        QCOMPARE(p.value("avgScore").toDouble(), 86.0);
    }

    void errors_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status"); // 0: connection dropped
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("400") << "progress" << 400 << 0 << "api 400" << false;
        QTest::newRow("401 ends the session") << "insights" << 401 << 0 << "api 401" << true;
        QTest::newRow("404") << "comebacks" << 404 << 0 << "api 404" << false;
        QTest::newRow("500") << "weeklyReport" << 500 << 0 << "api 500" << false;
        QTest::newRow("time-out") << "insights" << 200 << 800 << "timeout" << false;
        QTest::newRow("dropped") << "progress" << 0 << 0 << "transport" << false;
    }
    void errors() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        QFETCH(bool, sessionEnds);
        rig.checkFailure(progressCall(call), status, "{}", delayMs, expected, sessionEnds);
    }

    void notJsonIsAFormatError() {
        rig.server->enqueue({200, "<html>busy</html>", {{"Content-Type", "text/html"}}, 0, false});
        QCOMPARE(outcome(progressCall("progress")), QString("format"));
    }
};

QTEST_GUILESS_MAIN(TestApiProgress)
#include "tst_api_progress.moc"
