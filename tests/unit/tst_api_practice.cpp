// Practice endpoints against a scripted server: what goes on the wire, what
// the replies become, and how failures come back.
#include "api_fixture.h"

#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QTemporaryDir>

namespace {

// Turns each practice call into one line of text, so that the data tables can state a whole
// outcome as a string. A row names a call, practiceCall() looks up the coroutine with its fixed
// arguments, the render() overloads flatten the typed reply, and outcome() yields either "ok: "
// with that text or a short word for the failure, such as "type" or "format". The rig holds the
// scripted server and is started and stopped around each test. The recording behind g_wav is
// written once beforehand, since the "transcribe" call reads it.
QString render(const Topic& t) {
    return QStringLiteral("%1|%2|%3|%4").arg(t.id).arg(t.title, t.description, t.grammarFocus);
}
// Seven fields are joined with bars, and the attempt's id follows only if there is one. A score of
// 80 with feedback F and id 12 gives "80|0|0|F||false||#12", where the gaps are the empty tips and
// the empty level.
QString render(const AttemptResult& r) {
    // The leading :: picks the overloads for numbers from the global namespace; the ones declared
    // in this unnamed namespace would hide them from a plain call.
    return QStringList{::render(r.score), ::render(r.fluencyScore),     ::render(r.wpm), r.feedback,
                       r.tips.join(","),  r.levelUp ? "true" : "false", r.newLevel}
               .join("|") +
           (r.attemptId ? QStringLiteral("|#%1").arg(*r.attemptId) : QString());
}
// The reply's lastScore does not appear in the text, so the rows check it through the "type"
// failure when it is missing or not a number.
QString render(const ReviewItem& r) {
    return QStringLiteral("%1|%2|%3").arg(r.sentence).arg(r.topicId).arg(r.style);
}
QString render(const Drill& d) {
    // Rule and sentences go in through one arg() call, which fills both places in a single pass.
    // With chained calls, a percent sign and digit inside the rule would be taken for a place
    // marker.
    return QStringLiteral("%1|%2|%3").arg(d.topicId).arg(d.rule, ::render(d.sentences));
}
// Items are separated by semicolons, and an empty list gives empty text, which the tables expect
// as a bare "ok: ".
template <typename T> QString renderAll(const QList<T>& list) {
    QStringList out;
    for (const T& x : list)
        out << render(x);
    return out.join(";");
}

// The recording that transcribe() uploads; made once per test run.
QString g_wav;

// The table is built once, on the first call. The lambdas capture nothing, so a returned copy can
// run at any later time, and g_wav is read when the coroutine runs, not when it is looked up. A
// name that is not in the table gives a default-constructed Call, so the rows must spell the names
// exactly.
Call practiceCall(const QString& name) {
    static const QHash<QString, Call> calls{
        {"topics", []() -> QCoro::Task<QString> { co_return renderAll(co_await Api::topics()); }},
        {"generateSentences",
         []() -> QCoro::Task<QString> {
             co_return ::render(co_await Api::generateSentences("u1", 3, "business"));
         }},
        {"submitAttempt typed",
         []() -> QCoro::Task<QString> {
             // Duration and pause count are left unset on purpose of the typed case: on the wire
             // the first becomes null and the second 0.
             AttemptSubmission a;
             a.userId = "u1";
             a.topicId = 90;
             a.targetSentence = "I am here.";
             a.spokenTranscript = "I am here";
             a.style = "friendly";
             co_return render(co_await Api::submitAttempt(a));
         }},
        {"submitAttempt recorded",
         []() -> QCoro::Task<QString> {
             AttemptSubmission a;
             a.userId = "u1";
             a.topicId = 4;
             // The accents and the quotation marks make the request row check both the UTF-8
             // encoding and the JSON escaping.
             a.targetSentence = "Déjà vu, \"again\".";
             a.spokenTranscript = "deja vu again";
             a.style = "casual";
             a.durationMs = 2480;
             a.pauseCount = 2;
             co_return render(co_await Api::submitAttempt(a));
         }},
        {"review",
         []() -> QCoro::Task<QString> { co_return renderAll(co_await Api::review("u1")); }},
        {"review odd id",
         []() -> QCoro::Task<QString> { co_return renderAll(co_await Api::review("a/b?c#d %")); }},
        {"starWord",
         []() -> QCoro::Task<QString> {
             // There is no result to show, so the text is empty and success reads "ok: ".
             co_await Api::starWord("u1", "brisk", true);
             co_return QString();
         }},
        {"starWord with meaning",
         []() -> QCoro::Task<QString> {
             auto starring = Api::starWord("u1", "brisk", false, QString("quick"));
             co_await std::move(starring);
             co_return QString();
         }},
        {"transcribe",
         []() -> QCoro::Task<QString> {
             const Transcription t = co_await Api::transcribe(g_wav);
             co_return QStringLiteral("%1|%2|%3").arg(t.text).arg(t.durationMs).arg(t.pauseCount);
         }},
        {"drill",
         []() -> QCoro::Task<QString> {
             co_return render(co_await Api::drill("u1", "past tense"));
         }},
        {"trapDrill",
         []() -> QCoro::Task<QString> {
             co_return render(co_await Api::trapDrill("u1", "since-for"));
         }},
        {"wordBankDrill null",
         []() -> QCoro::Task<QString> {
             // Passing no list is different from passing an empty one: it is sent as null, and the
             // words key stays in the body.
             co_return render(co_await Api::wordBankDrill("u1", std::nullopt));
         }},
        {"wordBankDrill words",
         []() -> QCoro::Task<QString> {
             const QStringList words{"brisk", "vivid"};
             auto drilling = Api::wordBankDrill("u1", words);
             co_return render(co_await std::move(drilling));
         }},
    };
    return calls.value(name);
}

// A shared sample sentence: its vocab word has a meaning and its booster has null for one. It
// renders as {S|G|[w=m]|[b=]}.
const QByteArray kSentence =
    R"({"sentence":"S","grammar":"G","vocab":[{"word":"w","meaning":"m"}],"boosters":[{"word":"b","meaning":null}]})";

} // namespace

class TestApiPractice : public QObject {
    Q_OBJECT

    ApiRig rig;
    // The directory is deleted along with the test object, so the recording inside it lasts for
    // the whole run.
    QTemporaryDir dir;

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // The last part of this path comes back in transcribeUploadsTheFile(), which expects it as
        // the file name of the uploaded part.
        g_wav = dir.filePath("take-1.wav");
        QFile f(g_wav);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The length has to be given because of the zero bytes; without it the array would end
        // after the first four characters.
        QByteArray wav("RIFF\0\0\0\0WAVE", 12);
        // As 7 is odd, i * 7 cut down to one byte passes through all 256 values, 16 times in 4096
        // steps. The file of 4108 bytes thus holds zeros and line breaks, which an upload that
        // treated it as text could damage.
        for (int i = 0; i < 4096; ++i)
            wav.append(char(i * 7));
        f.write(wav);
    }
    void init() { rig.start(); }
    void cleanup() { rig.stop(); }

    // The bodies are compared byte for byte, so the order of the keys, the form of the numbers and
    // the explicit nulls are all part of what each row fixes.
    void request_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("topics") << "topics" << QByteArray("GET") << QByteArray("/api/topics")
                                << QByteArray();
        // The call passes a user, a topic and a style; the count of 5 is added by the client.
        QTest::newRow("generate: integers, count 5")
            << "generateSentences" << QByteArray("POST") << QByteArray("/api/practice/generate")
            << QByteArray(R"({"userId":"u1","topicId":3,"count":5,"style":"business"})");
        // The optional fields are not dropped when unset: durationMs and confidence go out as null
        // with their keys, while pauseCount goes out as 0.
        QTest::newRow("typed attempt: nulls with keys")
            << "submitAttempt typed" << QByteArray("POST") << QByteArray("/api/practice/attempt")
            << QByteArray(R"({"userId":"u1","topicId":90,"targetSentence":"I am here.",)"
                          R"("spokenTranscript":"I am here","style":"friendly","durationMs":null,)"
                          R"("pauseCount":0,"confidence":null})");
        // Accented letters travel as raw UTF-8 bytes, written here as hex escapes, and the inner
        // quotation marks get a backslash.
        QTest::newRow("recorded attempt")
            << "submitAttempt recorded" << QByteArray("POST") << QByteArray("/api/practice/attempt")
            << QByteArray(
                   "{\"userId\":\"u1\",\"topicId\":4,\"targetSentence\":\"D\xc3\xa9j\xc3\xa0 "
                   "vu, \\\"again\\\".\",\"spokenTranscript\":\"deja vu again\",\"style\":"
                   "\"casual\",\"durationMs\":2480,\"pauseCount\":2,\"confidence\":null}");
        QTest::newRow("review") << "review" << QByteArray("GET") << QByteArray("/api/review/u1")
                                << QByteArray();
        // Left as they are, the slash would start a new path segment, the question mark a query
        // and the hash a fragment. Escaped, "a/b?c#d %" stays one segment, and the percent sign
        // itself becomes %25.
        QTest::newRow("review: id is one escaped segment")
            << "review odd id" << QByteArray("GET") << QByteArray("/api/review/a%2Fb%3Fc%23d%20%25")
            << QByteArray();
        QTest::newRow("star without meaning")
            << "starWord" << QByteArray("POST") << QByteArray("/api/wordbank/star")
            << QByteArray(R"({"userId":"u1","word":"brisk","meaning":null,"starred":true})");
        QTest::newRow("unstar with meaning")
            << "starWord with meaning" << QByteArray("POST") << QByteArray("/api/wordbank/star")
            << QByteArray(R"({"userId":"u1","word":"brisk","meaning":"quick","starred":false})");
        QTest::newRow("drill") << "drill" << QByteArray("POST") << QByteArray("/api/practice/drill")
                               << QByteArray(R"({"userId":"u1","focus":"past tense"})");
        QTest::newRow("trap drill")
            << "trapDrill" << QByteArray("POST") << QByteArray("/api/traps/drill")
            << QByteArray(R"({"userId":"u1","trap":"since-for"})");
        QTest::newRow("word bank drill, server chooses")
            << "wordBankDrill null" << QByteArray("POST") << QByteArray("/api/wordbank/drill")
            << QByteArray(R"({"userId":"u1","words":null})");
        QTest::newRow("word bank drill with words")
            << "wordBankDrill words" << QByteArray("POST") << QByteArray("/api/wordbank/drill")
            << QByteArray(R"({"userId":"u1","words":["brisk","vivid"]})");
    }
    void request() {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        // No answer is scripted and the outcome is dropped, because this test looks at the request
        // alone.
        outcome(practiceCall(call));
        QCOMPARE(rig.server->requests.size(), 1);
        const ScriptedServer::Request& r = rig.server->requests.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.body, body);
        // The JSON content type is expected on the GET calls as well, although they have no body.
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok"));
    }

    // The expected text is "ok: " plus the rendered reply, "type" where a value is missing or of
    // the wrong kind, or "format" where the body is not JSON.
    void reply_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const QByteArray t3 =
            R"({"id":3,"title":"Travel","description":"Trips","grammarFocus":"past","icon":"plane"})";
        QTest::newRow("topics full")
            << "topics"
            << "[" + t3 +
                   R"(,{"id":4,"title":"W","description":"D","grammarFocus":null,"icon":"x"}])"
            << "ok: 3|Travel|Trips|past;4|W|D|";
        QTest::newRow("topics minimal")
            << "topics" << QByteArray(R"([{"id":5,"title":"T","description":"D","icon":"i"}])")
            << "ok: 5|T|D|";
        QTest::newRow("topics empty") << "topics" << QByteArray("[]") << "ok: ";
        // An id has to be written as an integer: 3.0 and 3e0 are refused although both equal 3.
        QTest::newRow("topic id 3.0")
            << "topics" << QByteArray(R"([{"id":3.0,"title":"T","description":"D","icon":"i"}])")
            << "type";
        QTest::newRow("topic id 3e0")
            << "topics" << QByteArray(R"([{"id":3e0,"title":"T","description":"D","icon":"i"}])")
            << "type";
        QTest::newRow("topic id text")
            << "topics" << QByteArray(R"([{"id":"3","title":"T","description":"D","icon":"i"}])")
            << "type";
        // The icon is not part of the rendered text, yet it is required; this row and the next
        // check it through the failure.
        QTest::newRow("topic without icon")
            << "topics" << QByteArray(R"([{"id":3,"title":"T","description":"D"}])") << "type";
        QTest::newRow("topic icon not text")
            << "topics" << QByteArray(R"([{"id":3,"title":"T","description":"D","icon":1}])")
            << "type";
        QTest::newRow("topic without title")
            << "topics" << QByteArray(R"([{"id":3,"description":"D","icon":"i"}])") << "type";
        QTest::newRow("topic description null")
            << "topics" << QByteArray(R"([{"id":3,"title":"T","description":null,"icon":"i"}])")
            << "type";
        QTest::newRow("topic grammarFocus number")
            << "topics"
            << QByteArray(R"([{"id":3,"title":"T","description":"D","grammarFocus":1,"icon":"i"}])")
            << "type";
        // One bad entry fails the whole reply; the good topic before it is not returned as a
        // partial list.
        QTest::newRow("second topic bad fails the list") << "topics"
                                                         << "[" + t3 + R"(,{"id":4}])"
                                                         << "type";
        QTest::newRow("non-object in the list") << "topics"
                                                << "[" + t3 + ",7]"
                                                << "type";
        QTest::newRow("topics not a list") << "topics" << QByteArray(R"({"topics":[]})") << "type";

        // The second sentence has nothing but its text, so grammar, vocab and boosters come out
        // empty: {S2||[]|[]}.
        QTest::newRow("sentences full")
            << "generateSentences"
            << R"({"sentences":[)" + kSentence + R"(,{"sentence":"S2"}]})"
            << "ok: {S|G|[w=m]|[b=]};{S2||[]|[]}";
        QTest::newRow("sentence nulls")
            << "generateSentences"
            << QByteArray(
                   R"({"sentences":[{"sentence":"S","grammar":null,"vocab":null,"boosters":null}]})")
            << "ok: {S||[]|[]}";
        // The client asks for five sentences but accepts any shorter list, down to an empty one.
        QTest::newRow("fewer than five is fine")
            << "generateSentences" << QByteArray(R"({"sentences":[]})") << "ok: ";
        QTest::newRow("sentence missing")
            << "generateSentences" << QByteArray(R"({"sentences":[{"grammar":"G"}]})") << "type";
        QTest::newRow("vocab word missing")
            << "generateSentences"
            << QByteArray(R"({"sentences":[{"sentence":"S","vocab":[{"meaning":"m"}]}]})")
            << "type";
        QTest::newRow("vocab meaning number")
            << "generateSentences"
            << QByteArray(R"({"sentences":[{"sentence":"S","vocab":[{"word":"w","meaning":1}]}]})")
            << "type";
        QTest::newRow("boosters an object")
            << "generateSentences"
            << QByteArray(R"({"sentences":[{"sentence":"S","boosters":{"word":"w"}}]})") << "type";
        QTest::newRow("no sentences key") << "generateSentences" << QByteArray(R"({})") << "type";
        // The sentences must sit under their key in an object; a bare list is refused even though
        // its entry is well formed.
        QTest::newRow("sentences a list reply") << "generateSentences"
                                                << "[" + kSentence + "]"
                                                << "type";

        QTest::newRow("attempt full")
            << "submitAttempt typed"
            << QByteArray(
                   R"({"score":87.5,"fluencyScore":70,"wpm":120.5,"feedback":"Good","tips":["a","b"],"levelUp":true,"newLevel":"advanced"})")
            << "ok: 87.5|70|120.5|Good|a,b|true|advanced";
        // Score and feedback are the required fields. The others fall back to 0, an empty list,
        // false or empty text, and the next row shows that null counts the same as absent.
        QTest::newRow("attempt minimal")
            << "submitAttempt typed" << QByteArray(R"({"score":80,"feedback":"F"})")
            << "ok: 80|0|0|F||false|";
        QTest::newRow("attempt nulls")
            << "submitAttempt typed"
            << QByteArray(
                   R"({"score":80,"feedback":"F","fluencyScore":null,"tips":null,"levelUp":null,"newLevel":null})")
            << "ok: 80|0|0|F||false|";
        // This field is lenient where the others are strict: anything but a JSON true reads as
        // false, whereas a wpm sent as text fails the reply.
        QTest::newRow("levelUp as text is false")
            << "submitAttempt typed"
            << QByteArray(R"({"score":80,"feedback":"F","levelUp":"true","newLevel":"advanced"})")
            << "ok: 80|0|0|F||false|advanced";
        QTest::newRow("levelUp as 1 is false")
            << "submitAttempt typed" << QByteArray(R"({"score":80,"feedback":"F","levelUp":1})")
            << "ok: 80|0|0|F||false|";
        QTest::newRow("attempt without feedback")
            << "submitAttempt typed" << QByteArray(R"({"score":80})") << "type";
        QTest::newRow("attempt score as text")
            << "submitAttempt typed" << QByteArray(R"({"score":"80","feedback":"F"})") << "type";
        QTest::newRow("attempt without score")
            << "submitAttempt typed" << QByteArray(R"({"feedback":"F"})") << "type";
        QTest::newRow("attempt wpm as text")
            << "submitAttempt typed" << QByteArray(R"({"score":80,"feedback":"F","wpm":"fast"})")
            << "type";
        QTest::newRow("attempt tip not text")
            << "submitAttempt typed" << QByteArray(R"({"score":80,"feedback":"F","tips":["a",1]})")
            << "type";
        QTest::newRow("the stored attempt's id")
            << "submitAttempt typed" << QByteArray(R"({"score":80,"feedback":"F","attemptId":12})")
            << "ok: 80|0|0|F||false||#12";
        QTest::newRow("attempt id as text")
            << "submitAttempt typed"
            << QByteArray(R"({"score":80,"feedback":"F","attemptId":"12"})") << "type";
        QTest::newRow("attempt newLevel number")
            << "submitAttempt typed" << QByteArray(R"({"score":80,"feedback":"F","newLevel":2})")
            << "type";

        // The second item has no style and gets "friendly"; a null style in the next row ends the
        // same way.
        QTest::newRow("review full")
            << "review"
            << QByteArray(
                   R"([{"sentence":"S","topicId":3,"style":"travel","lastScore":41.5},{"sentence":"S2","topicId":90,"lastScore":0}])")
            << "ok: S|3|travel;S2|90|friendly";
        QTest::newRow("review style null")
            << "review"
            << QByteArray(R"([{"sentence":"S","topicId":3,"style":null,"lastScore":1}])")
            << "ok: S|3|friendly";
        QTest::newRow("review topicId 3.0")
            << "review" << QByteArray(R"([{"sentence":"S","topicId":3.0,"lastScore":1}])")
            << "type";
        QTest::newRow("review without lastScore")
            << "review" << QByteArray(R"([{"sentence":"S","topicId":3}])") << "type";
        QTest::newRow("review lastScore text")
            << "review" << QByteArray(R"([{"sentence":"S","topicId":3,"lastScore":"1"}])")
            << "type";
        QTest::newRow("review without sentence")
            << "review" << QByteArray(R"([{"topicId":3,"lastScore":1}])") << "type";

        // The content of this reply is not used, but it still has to parse, so the plain text OK
        // in the next row is a format failure.
        QTest::newRow("star reply ignored")
            << "starWord" << QByteArray(R"({"whatever":[1]})") << "ok: ";
        QTest::newRow("star reply must be JSON") << "starWord" << QByteArray("OK") << "format";

        // Fractions are cut off and not rounded: 2480.7 becomes 2480, and 2.9 becomes 2 where
        // rounding would give 3. Topic ids, in contrast, refuse a fractional form.
        QTest::newRow("transcription truncates")
            << "transcribe"
            << QByteArray(R"({"text":"hi there","durationMs":2480.7,"pauseCount":2.9})")
            << "ok: hi there|2480|2";
        QTest::newRow("transcription without text")
            << "transcribe" << QByteArray(R"({"durationMs":1,"pauseCount":0})") << "type";
        QTest::newRow("transcription duration text")
            << "transcribe" << QByteArray(R"({"text":"t","durationMs":"1","pauseCount":0})")
            << "type";
        QTest::newRow("transcription without pauses")
            << "transcribe" << QByteArray(R"({"text":"t","durationMs":1})") << "type";
        // The value is a valid JSON number but far beyond any integer type, so it is refused
        // before a conversion could go wrong.
        QTest::newRow("transcription duration 1e300")
            << "transcribe" << QByteArray(R"({"text":"t","durationMs":1e300,"pauseCount":0})")
            << "type";

        QTest::newRow("drill") << "drill"
                               << R"({"topicId":91,"sentences":[)" + kSentence + "]}"
                               << "ok: 91||{S|G|[w=m]|[b=]}";
        QTest::newRow("drill topicId 91.0")
            << "drill" << QByteArray(R"({"topicId":91.0,"sentences":[]})") << "type";
        QTest::newRow("drill without topicId")
            << "drill" << QByteArray(R"({"sentences":[]})") << "type";
        QTest::newRow("drill without sentences")
            << "drill" << QByteArray(R"({"topicId":91})") << "type";
        // The rule stands between the topic id and the sentences. If it is null or absent the
        // place stays empty, as in "92||", but a number there fails the reply.
        QTest::newRow("trap drill with rule")
            << "trapDrill"
            << QByteArray(R"({"topicId":92,"rule":"Use since with a point","sentences":[]})")
            << "ok: 92|Use since with a point|";
        QTest::newRow("trap drill rule null")
            << "trapDrill" << QByteArray(R"({"topicId":92,"rule":null,"sentences":[]})")
            << "ok: 92||";
        QTest::newRow("trap drill rule number")
            << "trapDrill" << QByteArray(R"({"topicId":92,"rule":1,"sentences":[]})") << "type";
        QTest::newRow("word bank drill")
            << "wordBankDrill null"
            << QByteArray(R"({"topicId":93,"sentences":[{"sentence":"S"}]})")
            << "ok: 93||{S||[]|[]}";
        QTest::newRow("word bank drill topicId text")
            << "wordBankDrill null" << QByteArray(R"({"topicId":"93","sentences":[]})") << "type";
    }
    void reply() {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        rig.server->enqueue(200, body);
        QCOMPARE(outcome(practiceCall(call)), expected);
    }

    void errors_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status"); // 0: connection dropped
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("400") << "generateSentences" << 400 << QByteArray("bad") << 0 << "api 400"
                             << false;
        QTest::newRow("401 ends the session")
            << "topics" << 401 << QByteArray("{}") << 0 << "api 401" << true;
        QTest::newRow("401 on an attempt ends the session")
            << "submitAttempt typed" << 401 << QByteArray() << 0 << "api 401" << true;
        QTest::newRow("404") << "review" << 404 << QByteArray("no") << 0 << "api 404" << false;
        QTest::newRow("500") << "drill" << 500 << QByteArray("boom") << 0 << "api 500" << false;
        // The answer itself is fine and merely 800 ms late, so the time-out is the one thing that
        // can fail here.
        QTest::newRow("time-out") << "topics" << 200 << QByteArray("[]") << 800 << "timeout"
                                  << false;
        QTest::newRow("dropped") << "starWord" << 0 << QByteArray() << 0 << "transport" << false;
        QTest::newRow("not JSON") << "topics" << 200 << QByteArray("<html>") << 0 << "format"
                                  << false;
        // An upload is treated differently from the other calls: its 401 is reported as usual, but
        // the session goes on.
        QTest::newRow("transcribe 401 keeps the session")
            << "transcribe" << 401 << QByteArray("who") << 0 << "api 401" << false;
        QTest::newRow("transcribe 500")
            << "transcribe" << 500 << QByteArray("boom") << 0 << "api 500" << false;
        // The same 800 ms that time out the topics call above must not stop an upload, which
        // succeeds with its normal text.
        QTest::newRow("transcribe has no time-out")
            << "transcribe" << 200 << QByteArray(R"({"text":"t","durationMs":1,"pauseCount":0})")
            << 800 << "ok: t|1|0" << false;
        QTest::newRow("transcribe not JSON")
            << "transcribe" << 200 << QByteArray("text") << 0 << "format" << false;
        QTest::newRow("transcribe dropped")
            << "transcribe" << 0 << QByteArray() << 0 << "transport" << false;
    }
    void errors() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        QFETCH(bool, sessionEnds);
        // The rig scripts the failure, runs the call and checks both the outcome and the session,
        // so each row only supplies the values.
        rig.checkFailure(practiceCall(call), status, body, delayMs, expected, sessionEnds);
    }

    void transcribeUploadsTheFile() {
        rig.server->enqueue(200, R"({"text":"t","durationMs":1,"pauseCount":0})");
        QCOMPARE(outcome(practiceCall("transcribe")), QString("ok: t|1|0"));
        const ScriptedServer::Request& r = rig.server->requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/transcribe"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok"));
        // The boundary differs from upload to upload, so just the fixed beginning of the header is
        // compared.
        QVERIFY(r.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        const auto parts = ScriptedServer::formParts(r);
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts[0].name, QByteArray("audio"));
        // Only the last part of the path is sent, not the directory the file lies in.
        QCOMPARE(parts[0].fileName, QByteArray("take-1.wav"));
        QCOMPARE(parts[0].headers.value("content-type"), QByteArray("application/octet-stream"));
        QFile f(g_wav);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file is read again and compared in full, so a lost, added or changed byte anywhere
        // shows up.
        QCOMPARE(parts[0].body, f.readAll());
    }

    // A long practice must not carry every upload along: the reply and its
    // multipart body go once the exchange is over, answered or not.
    void uploadLeavesNothingBehind_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("answered") << 200;
        QTest::newRow("failed") << 500;
    }
    void uploadLeavesNothingBehind() {
        QFETCH(int, status);
        rig.server->enqueue(status, R"({"text":"t","durationMs":1,"pauseCount":0})");
        outcome(practiceCall("transcribe"));
        // Without a request having gone out, finding no leftover objects below would prove
        // nothing.
        QCOMPARE(rig.server->requests.size(), 1);
        // The polling runs the event loop, which a deferred deletion of the reply needs. The
        // multipart body is then checked without waiting, so it must be gone by the time the reply
        // is.
        QTRY_COMPARE(Api::network().findChildren<QNetworkReply*>().size(), 0);
        QCOMPARE(Api::network().findChildren<QHttpMultiPart*>().size(), 0);
    }

    void transcribeWithoutTokenSendsNoAuthorization() {
        // The rig has already set a token in init(), so it is taken away here before the call.
        Api::token.reset();
        rig.server->enqueue(200, R"({"text":"t","durationMs":1,"pauseCount":0})");
        QCOMPARE(outcome(practiceCall("transcribe")), QString("ok: t|1|0"));
        QVERIFY(!rig.server->requests.first().headers.contains("authorization"));
    }

    void transcribeMissingFileSendsNothing() {
        const QString kept = g_wav;
        // The call reads this variable when it runs, so changing it is enough to send it to a file
        // that does not exist. The old path is put back afterwards because later tests use the
        // same recording.
        g_wav = dir.filePath("gone.wav");
        QVERIFY(outcome(practiceCall("transcribe")).startsWith("other: Cannot read"));
        g_wav = kept;
        // A request sent in spite of the failure could still be on its way, so the test waits
        // briefly before it checks that none arrived.
        QTest::qWait(50);
        QVERIFY(rig.server->requests.isEmpty());
    }

    // Escaping cannot protect this id, because dots are not escaped in a URL and a ".." segment
    // would be resolved to the parent path. The call therefore has to fail before anything is
    // sent.
    void dotSegmentsAreRefused() {
        QVERIFY(outcome([]() -> QCoro::Task<QString> {
                    co_return renderAll(co_await Api::review(".."));
                }).startsWith("other: "));
        QTest::qWait(50);
        QVERIFY(rig.server->requests.isEmpty());
    }
};

// The generated main creates the test object, runs its slots and returns the number of failures;
// no display is needed.
QTEST_GUILESS_MAIN(TestApiPractice)
#include "tst_api_practice.moc"
