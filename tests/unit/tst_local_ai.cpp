#include "fake_settings_store.h"
#include "local_ai.h"
#include "services.h"

#include <QLoggingCategory>
#include <QTest>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// A scripted runtime that records each operation as a line.
class FakeRuntime : public ModelRuntime {
public:
    QCoro::Task<> initialize() override {
        calls << QStringLiteral("initialize");
        co_return;
    }
    QCoro::Task<> install(QString modelUrl, std::function<void(int)> progress) override {
        calls << QStringLiteral("install %1").arg(modelUrl);
        for (int step : progressSteps)
            progress(step);
        if (!installError.isEmpty())
            throw std::runtime_error(installError.toStdString());
        co_return;
    }
    QCoro::Task<bool> isInstalled(QString modelUrl) override {
        calls << QStringLiteral("isInstalled %1").arg(modelUrl);
        if (isInstalledThrows)
            throw std::runtime_error("storage error");
        co_return installed;
    }
    QCoro::Task<> open(QString modelUrl) override {
        calls << QStringLiteral("open %1").arg(modelUrl);
        if (failingOpens > 0) {
            --failingOpens;
            throw std::runtime_error("no model is active");
        }
        co_return;
    }
    QCoro::Task<> createChat(double temperature) override {
        calls << QStringLiteral("createChat %1").arg(temperature);
        co_return;
    }
    QCoro::Task<QString> chat(QString prompt) override {
        calls << QStringLiteral("chat");
        prompts << prompt;
        if (!chatError.isEmpty())
            throw std::runtime_error(chatError.toStdString());
        co_return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QCoro::Task<QString> generate(QString) override {
        calls << QStringLiteral("generate");
        co_return QString();
    }
    QCoro::Task<> clearHistory() override {
        calls << QStringLiteral("clearHistory");
        co_return;
    }
    QCoro::Task<> close() override {
        calls << QStringLiteral("close");
        co_return;
    }

    QStringList calls;
    QStringList prompts;
    QStringList answers;
    QString chatError;
    QString installError;
    QList<int> progressSteps;
    int failingOpens = 0;
    bool installed = false;
    bool isInstalledThrows = false;
};

template <typename T> struct Outcome {
    std::optional<T> value;
    QString error;
    bool done = false;
};

template <typename T> QCoro::Task<> capture(QCoro::Task<T> task, Outcome<T>& out) {
    try {
        out.value = co_await std::move(task);
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    out.done = true;
}

QCoro::Task<> captureVoid(QCoro::Task<> task, Outcome<bool>& out) {
    try {
        co_await std::move(task);
        out.value = true;
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    out.done = true;
}

template <typename T> Outcome<T> finish(QCoro::Task<T> task) {
    Outcome<T> out;
    auto running = capture(std::move(task), out);
    // The task refers to `out`; it cannot be left running past this frame.
    if (!QTest::qWaitFor([&] { return out.done; }, 5000))
        qFatal("task did not complete");
    return out;
}

Outcome<bool> finish(QCoro::Task<> task) {
    Outcome<bool> out;
    auto running = captureVoid(std::move(task), out);
    // The task refers to `out`; it cannot be left running past this frame.
    if (!QTest::qWaitFor([&] { return out.done; }, 5000))
        qFatal("task did not complete");
    return out;
}

// "sentence | grammar | vocab word=meaning,... | boosters word=meaning,..."
QStringList render(const QList<SentenceInfo>& sentences) {
    auto pairs = [](const QList<WordMeaning>& words) {
        QStringList out;
        for (const WordMeaning& w : words)
            out << w.word + u'=' + w.meaning;
        return out.join(u',');
    };
    QStringList out;
    for (const SentenceInfo& s : sentences)
        out << QStringList{s.sentence, s.grammar, pairs(s.vocab), pairs(s.boosters)}.join(" | ");
    return out;
}

// Debug lines written while a test runs.
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg)
        g_log << message;
    else
        g_previousHandler(type, context, message);
}

const QString kModelUrl = LocalAi::modelUrl();
const QString kFailText = QStringLiteral("Good try \u2014 listen to the sentence again and watch "
                                         "the highlighted words.");
const QString kGreatText = QStringLiteral("Great job! That was very close to the target.");

} // namespace

class TestLocalAi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void parse_data();
    void parse();
    void sentencePromptIsExact();
    void feedbackPrompt_data();
    void feedbackPrompt();
    void feedbackAnswer_data();
    void feedbackAnswer();
    void feedbackFallback_data();
    void feedbackFallback();
    void modelFailuresReachSentenceCaller();
    void historyClearedAfterFailedAnswer();
    void openRetriedAfterFailureThenKept();
    void installedState();
    void downloadReportsProgress();
    void engineSetting();

private:
    FakeRuntime* m_runtime = nullptr;
    FakeSettingsStore* m_settings = nullptr;
};

void TestLocalAi::initTestCase() {
    // The developer log lines are part of the behaviour under test; a system
    // logging configuration must not hide them.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
}

void TestLocalAi::init() {
    auto runtime = std::make_unique<FakeRuntime>();
    auto settings = std::make_unique<FakeSettingsStore>();
    m_runtime = runtime.get();
    m_settings = settings.get();
    Services::install(std::move(runtime));
    Services::install(std::move(settings));
    LocalAi::_forgetModelForTesting();
    g_log.clear();
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

void TestLocalAi::cleanup() {
    qInstallMessageHandler(g_previousHandler);
    Services::clear();
}

void TestLocalAi::parse_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("sentences");
    QTest::addColumn<bool>("logged");

    // The last brace belongs to the chat after the object: the slice is not
    // JSON, and the lines holding braces are dropped too.
    QTest::newRow("brace in the chat after the object")
        << "Sure! Here you go:\n{\"sentences\": [{\"sentence\": \"I have been waiting "
           "for an hour.\"}]}\nHope that helps {really}."
        << QStringList{"Sure! Here you go: |  |  | "} << true;
    QTest::newRow("chat around a valid object")
        << "Sure! Here you go:\n{\"sentences\": [{\"sentence\": \"I have been waiting "
           "for an hour.\"}]}\nHope that helps."
        << QStringList{"I have been waiting for an hour. |  |  | "} << false;
    QTest::newRow("full entry")
        << "{\"sentences\": [{\"sentence\": \"Could you pass the salt?\", \"grammar\": "
           "\"polite request\", \"vocab\": [{\"word\": \"pass\", \"meaning\": \"hand over\"}, "
           "{\"word\": \"salt\"}], \"boosters\": [{\"word\": \"could\", \"meaning\": null}]}]}"
        << QStringList{"Could you pass the salt? | polite request | pass=hand over,salt= | could="}
        << false;
    QStringList seven;
    QString sevenJson;
    for (int k = 1; k <= 7; ++k) {
        seven << QStringLiteral("Sentence number %1. |  |  | ").arg(k);
        sevenJson += QStringLiteral("%1{\"sentence\": \"Sentence number %2.\"}")
                         .arg(k > 1 ? ", " : "")
                         .arg(k);
    }
    QTest::newRow("seven sentences, all kept")
        << "{\"sentences\": [" + sevenJson + "]}" << seven << false;
    QTest::newRow("empty list falls back without a log line")
        << "{\"sentences\": []}\nThis line is long enough."
        << QStringList{"This line is long enough. |  |  | "} << false;
    QTest::newRow("no brace") << "Here are some sentences:\n  I would like a coffee.  \nShort one"
                              << QStringList{"Here are some sentences: |  |  | ",
                                             "I would like a coffee. |  |  | "}
                              << true;
    QTest::newRow("invalid JSON") << "{\"sentences\": [}" << QStringList{} << true;
    QTest::newRow("sentences not a list")
        << "{\"sentences\": \"I am a sentence\"}" << QStringList{} << true;
    QTest::newRow("sentences missing") << "{\"items\": []}" << QStringList{} << true;
    QTest::newRow("one element without a sentence abandons all")
        << "{\"sentences\": [{\"sentence\": \"This one is fine.\"}, {\"grammar\": \"x\"}]}"
        << QStringList{} << true;
    QTest::newRow("element that is not an object")
        << "{\"sentences\": [\"Just a text sentence.\"]}" << QStringList{} << true;
    QTest::newRow("sentence of the wrong type")
        << "{\"sentences\": [{\"sentence\": 42}]}" << QStringList{} << true;
    // 12 characters are too few, 13 enough; lines with a brace or the
    // "sentences" key go; a quoted member line stays as it reads; five at most.
    QTest::newRow("line fallback rules")
        << "Sure, here they are:\r\n  twelve chars  \nthirteen char\n{ not json\n"
           "\"sentence\": \"I am going home now.\"\n\"sentences\": [ long enough line\n"
           "Line six is long enough.\nLine seven is long enough.\nLine eight is long enough."
        << QStringList{"Sure, here they are: |  |  | ", "thirteen char |  |  | ",
                       "\"sentence\": \"I am going home now.\" |  |  | ",
                       "Line six is long enough. |  |  | ", "Line seven is long enough. |  |  | "}
        << true;
    QTest::newRow("nothing qualifies") << "ok\n\n  short  \n" << QStringList{} << true;
    QTest::newRow("empty answer") << "" << QStringList{} << true;
}

void TestLocalAi::parse() {
    QFETCH(QString, answer);
    QFETCH(QStringList, sentences);
    QFETCH(bool, logged);

    m_runtime->answers = {answer};
    const auto out = finish(LocalAi::generateSentences(QStringLiteral("x"), QStringLiteral("y")));
    QCOMPARE(out.error, QString());
    QVERIFY(out.value);
    QCOMPARE(render(*out.value), sentences);

    const QStringList parseLines = g_log.filter(
        QRegularExpression(QStringLiteral("^LocalAi: sentence JSON parse failed: .+")));
    QCOMPARE(parseLines.size(), logged ? 1 : 0);
    QCOMPARE(g_log.size(), parseLines.size());
}

void TestLocalAi::sentencePromptIsExact() {
    m_runtime->answers = {
        QStringLiteral("{\"sentences\": [{\"sentence\": \"Hi there, friend.\"}]}")};
    const auto out = finish(
        LocalAi::generateSentences(QStringLiteral("Present perfect"), QStringLiteral("business")));
    QCOMPARE(out.error, QString());

    const QString expected =
        QStringLiteral("You are an English speaking coach. Generate exactly 5 natural spoken "
                       "English sentences\n"
                       "for a intermediate learner to say out loud. Grammar focus: Present "
                       "perfect. Style: business.\n"
                       "Respond ONLY with JSON, no other text:\n") +
        QStringLiteral(R"({"sentences": [{"sentence": "...", "grammar": "one short note", )"
                       R"("vocab": [{"word": "...", "meaning": "..."}]}]})") +
        u'\n';
    QCOMPARE(m_runtime->prompts, QStringList{expected});
    // One fresh chat per prompt, at temperature 0.7, emptied afterwards.
    QCOMPARE(m_runtime->calls,
             QStringList({"open " + kModelUrl, "createChat 0.7", "chat", "clearHistory"}));
}

void TestLocalAi::feedbackPrompt_data() {
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<QString>("written");

    QTest::newRow("whole number") << 85.0 << "85.0";
    QTest::newRow("hundred") << 100.0 << "100.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("two thirds of a hundred") << 200.0 / 3.0 << "66.66666666666667";
    QTest::newRow("one decimal") << 62.5 << "62.5";
    QTest::newRow("not exactly representable") << 33.3 << "33.3";
    QTest::newRow("many digits") << 84.99 << "84.99";
}

void TestLocalAi::feedbackPrompt() {
    QFETCH(double, accuracy);
    QFETCH(QString, written);

    m_runtime->answers = {QStringLiteral("Nice.")};
    const auto out = finish(LocalAi::feedback(QStringLiteral("I would like a cup of tea."),
                                              QStringLiteral("I like cup of tea"), accuracy));
    QCOMPARE(out.value, QStringLiteral("Nice."));
    const QString expected =
        QStringLiteral("You are a friendly English coach. The learner had to say: \"I would like a "
                       "cup of tea.\"\nThey said: \"I like cup of tea\" (word accuracy ") +
        written +
        QStringLiteral("%).\nReply with 1-2 short encouraging sentences pointing out the most "
                       "important fix, plain text only.\n");
    QCOMPARE(m_runtime->prompts, QStringList{expected});
}

void TestLocalAi::feedbackAnswer_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("returned");

    QTest::newRow("trimmed") << "\n  Nice work! Say \"would\" next time.  \n"
                             << "Nice work! Say \"would\" next time.";
    QTest::newRow("empty stays empty") << ""
                                       << "";
    QTest::newRow("blank becomes empty") << " \n\t "
                                         << "";
}

void TestLocalAi::feedbackAnswer() {
    QFETCH(QString, answer);
    QFETCH(QString, returned);
    m_runtime->answers = {answer};
    const auto out = finish(LocalAi::feedback("a", "b", 40.0));
    QCOMPARE(out.value, returned);
}

void TestLocalAi::feedbackFallback_data() {
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<QString>("text");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("model missing, 85") << true << 85.0 << kGreatText;
    QTest::newRow("model missing, 84.99") << true << 84.99 << kFailText;
    QTest::newRow("runtime error, 100") << false << 100.0 << kGreatText;
    QTest::newRow("runtime error, 85") << false << 85.0 << kGreatText;
    QTest::newRow("runtime error, 84.99") << false << 84.99 << kFailText;
    QTest::newRow("runtime error, not a number") << false << nan << kFailText;
}

void TestLocalAi::feedbackFallback() {
    QFETCH(bool, openFails);
    QFETCH(double, accuracy);
    QFETCH(QString, text);

    if (openFails)
        m_runtime->failingOpens = 1;
    else
        m_runtime->chatError = QStringLiteral("inference failed");
    const auto out = finish(LocalAi::feedback("a", "b", accuracy));
    QCOMPARE(out.error, QString());
    QCOMPARE(out.value, text);
}

void TestLocalAi::modelFailuresReachSentenceCaller() {
    m_runtime->failingOpens = 1;
    const auto out = finish(LocalAi::generateSentences("x", "friendly"));
    QCOMPARE(out.error, "no model is active");
    QVERIFY(!out.value);
    QVERIFY(g_log.isEmpty());
}

void TestLocalAi::historyClearedAfterFailedAnswer() {
    m_runtime->chatError = QStringLiteral("inference failed");
    const auto out = finish(LocalAi::generateSentences("x", "friendly"));
    QCOMPARE(out.error, "inference failed");
    QCOMPARE(m_runtime->calls,
             QStringList({"open " + kModelUrl, "createChat 0.7", "chat", "clearHistory"}));
}

void TestLocalAi::openRetriedAfterFailureThenKept() {
    m_runtime->failingOpens = 1;
    m_runtime->answers = {QStringLiteral("Well said overall."),
                          QStringLiteral("Good rhythm there.")};

    QCOMPARE(finish(LocalAi::feedback("a", "b", 90.0)).value, kGreatText);
    QCOMPARE(finish(LocalAi::feedback("a", "b", 90.0)).value, "Well said overall.");
    QCOMPARE(finish(LocalAi::feedback("a", "b", 90.0)).value, "Good rhythm there.");

    const QString open = "open " + kModelUrl;
    QCOMPARE(m_runtime->calls, QStringList({open, open, "createChat 0.7", "chat", "clearHistory",
                                            "createChat 0.7", "chat", "clearHistory"}));
}

void TestLocalAi::installedState() {
    m_runtime->installed = true;
    QCOMPARE(finish(LocalAi::isInstalled()).value, true);
    m_runtime->installed = false;
    QCOMPARE(finish(LocalAi::isInstalled()).value, false);
    m_runtime->isInstalledThrows = true;
    const auto out = finish(LocalAi::isInstalled());
    QCOMPARE(out.error, QString());
    QCOMPARE(out.value, false);
    QCOMPARE(m_runtime->calls.first(), "isInstalled " + kModelUrl);
}

void TestLocalAi::downloadReportsProgress() {
    QVERIFY(kModelUrl.endsWith(QStringLiteral("/gemma3-1b-it-int4.litertlm")));
    m_runtime->progressSteps = {0, 37, 100};
    QList<double> seen;
    const auto ok = finish(LocalAi::download([&](double p) { seen << p; }));
    QCOMPARE(ok.error, QString());
    QCOMPARE(seen, QList<double>({0.0, 37.0, 100.0}));
    QCOMPARE(m_runtime->calls, QStringList{"install " + kModelUrl});

    m_runtime->progressSteps = {12};
    m_runtime->installError = QStringLiteral("connection dropped");
    seen.clear();
    const auto failed = finish(LocalAi::download([&](double p) { seen << p; }));
    QCOMPARE(failed.error, "connection dropped");
    QCOMPARE(seen, QList<double>{12.0});
}

void TestLocalAi::engineSetting() {
    QVERIFY(finish(LocalAi::setEngine(QStringLiteral("device"))).value);
    QCOMPARE(m_settings->getString(QStringLiteral("aiEngine")), QStringLiteral("device"));
    QVERIFY(finish(LocalAi::setEngine(QStringLiteral("server"))).value);
    QCOMPARE(m_settings->getString(QStringLiteral("aiEngine")), QStringLiteral("server"));
}

QTEST_GUILESS_MAIN(TestLocalAi)
#include "tst_local_ai.moc"
