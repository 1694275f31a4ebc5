/*
 * Runs voice selection and speech against fakes and compares the exact order of synthesizer calls.
 * For each test function and each data row, init() hands a new synthesizer and settings store to
 * Services, and the test keeps raw pointers through which it sets up input and reads back the call
 * log. The coroutine under test is wrapped by capture(), which turns its end and its error into a
 * Run that the test polls while the event loop turns. Input, failures and expected log messages
 * must be in place before the coroutine is started.
 */
#include "fake_settings_store.h"
#include "services.h"
#include "voice.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QTest>

#include <stdexcept>

namespace {

// Ends the fake utterance when the test says so.
class Utterance : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

// Records every call as a line; each operation can be made to fail.
class FakeSynthesizer : public SpeechSynthesizer {
public:
    QCoro::Task<QList<VoiceInfo>> voices() override {
        // The call is logged before it may fail, here and in the other operations, so a failing
        // operation still shows up as the last line of the expected calls.
        calls << QStringLiteral("voices");
        failIf(QStringLiteral("voices"));
        co_return installed;
    }
    QCoro::Task<> setVoice(VoiceInfo voice) override {
        calls << QStringLiteral("voice %1 (%2)").arg(voice.name, voice.locale);
        failIf(QStringLiteral("voice"));
        co_return;
    }
    QCoro::Task<> setLanguage(QString locale) override {
        calls << QStringLiteral("language %1").arg(locale);
        failIf(QStringLiteral("language"));
        co_return;
    }
    QCoro::Task<> setRate(double rate) override {
        calls << QStringLiteral("rate %1").arg(rate);
        failIf(QStringLiteral("rate"));
        co_return;
    }
    QCoro::Task<> speak(QString text) override {
        calls << QStringLiteral("speak %1").arg(text);
        // Suspends until the test emits finished(), so "spoken" cannot appear earlier. A signal
        // emitted before this point is reached would be lost and the task would never complete.
        co_await qCoro(&utterance, &Utterance::finished);
        calls << QStringLiteral("spoken");
    }
    void stop() override { calls << QStringLiteral("stop"); }

    void failIf(const QString& operation) {
        // Thrown inside a coroutine body, the exception is kept in the task and rethrown where the
        // caller awaits it. An empty `failing` equals none of the operation names, so by default
        // nothing fails.
        if (failing == operation)
            throw std::runtime_error(QStringLiteral("%1 broke").arg(operation).toStdString());
    }

    QList<VoiceInfo> installed;
    QString failing;
    QStringList calls;
    Utterance utterance;
};

// "Name|locale" per voice keeps the table rows short.
QList<VoiceInfo> voiceList(const QStringList& rows) {
    QList<VoiceInfo> out;
    // The locale is everything after the first bar: "Fred|en-US" gives Fred and en-US, while
    // "Odd|" gives Odd with an empty locale.
    for (const QString& row : rows)
        out.append({row.section(u'|', 0, 0), row.section(u'|', 1)});
    return out;
}

// Runs a task to completion on the event loop, keeping what it threw.
struct Run {
    bool done = false;
    QString error;
};

// The task is taken by value so that the coroutine frame owns it, but `run` stays a reference and
// must outlive the coroutine.
QCoro::Task<> capture(QCoro::Task<> task, Run& run) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        // Only exceptions derived from std::exception are turned into text here.
        run.error = QString::fromUtf8(e.what());
    }
    // Set last and on both paths, so a test that sees `done` can rely on `error` being final.
    run.done = true;
}

} // namespace

class TestVoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void rank_data();
    void rank();
    void configure_data();
    void configure();
    void languageFailureReachesCaller();
    void speakCompletesAtEndOfUtterance();

private:
    // Non-owning: Services receives the owners in init(), and the pointers are of use only until
    // cleanup() clears it.
    FakeSynthesizer* m_tts = nullptr;
    FakeSettingsStore* m_settings = nullptr;
};

void TestVoice::initTestCase() {
    // The developer log lines are part of the behaviour under test; a system
    // logging configuration must not hide them.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
}

void TestVoice::init() {
    auto tts = std::make_unique<FakeSynthesizer>();
    auto settings = std::make_unique<FakeSettingsStore>();
    // The raw pointers must be taken before the moves below, which leave both unique_ptrs null.
    m_tts = tts.get();
    m_settings = settings.get();
    Services::install(std::move(tts));
    Services::install(std::move(settings));
}

void TestVoice::cleanup() {
    Services::clear();
}

void TestVoice::rank_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rank");

    QTest::newRow("premium") << "Ava (Premium)" << 3;
    QTest::newRow("enhanced") << "Tom (Enhanced)" << 2;
    // Zoe alone would give 1; the quality word decides, so 2 is expected.
    QTest::newRow("first matching rule wins") << "Zoe (Enhanced)" << 2;
    QTest::newRow("premium before enhanced") << "Enhanced Premium" << 3;
    QTest::newRow("samantha") << "Samantha" << 1;
    QTest::newRow("ava, any case") << "AVA" << 1;
    QTest::newRow("zoe") << "zoe" << 1;
    // "Lavanda" contains "ava", and names are matched anywhere in the text, not as whole words.
    QTest::newRow("plain substring") << "Lavanda" << 1;
    QTest::newRow("none") << "Fred" << 0;
    QTest::newRow("absent name") << "" << 0;
}

void TestVoice::rank() {
    QFETCH(QString, name);
    QFETCH(int, rank);
    QCOMPARE(coachVoiceRank(name), rank);
}

void TestVoice::configure_data() {
    QTest::addColumn<QString>("stored"); // null: no "ttsVoice"
    QTest::addColumn<QStringList>("voices");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls"); // after language and rate
    QTest::addColumn<QString>("log");

    // One null string serves three columns: no stored voice, no failing operation, and no expected
    // log message.
    const QString none;
    QTest::newRow("premium beats samantha")
        << none << QStringList{"Samantha|en-US", "Ava (Premium)|en-US", "Fred|en-US"} << none
        << QStringList{"voices", "voice Ava (Premium) (en-US)"} << none;
    QTest::newRow("only rank 0 keeps the platform default")
        << none << QStringList{"Fred|en-US", "Alex|en-US"} << none << QStringList{"voices"} << none;
    // Serena would rank 3 by name against 1 for Samantha, so this row fails if rank is weighed
    // before the locale is checked.
    QTest::newRow("underscore locale counts, en-GB never does")
        << none << QStringList{"Serena (Premium)|en-GB", "Samantha|en_US"} << none
        << QStringList{"voices", "voice Samantha (en_US)"} << none;
    QTest::newRow("locale prefix en-US-x")
        << none << QStringList{"Zoe|en-US-x-variant"} << none
        << QStringList{"voices", "voice Zoe (en-US-x-variant)"} << none;
    QTest::newRow("no en-US voice")
        << none << QStringList{"Ava (Premium)|de-DE"} << none << QStringList{"voices"} << none;
    QTest::newRow("no voices at all")
        << none << QStringList{} << none << QStringList{"voices"} << none;
    QTest::newRow("stored British voice keeps its locale")
        << "Daniel" << QStringList{"Ava (Premium)|en-US", "Daniel|en-GB"} << none
        << QStringList{"voices", "voice Daniel (en-GB)"} << none;
    // The stored name is still requested although the list lacks it; Ava's higher rank must not
    // replace the user's choice.
    QTest::newRow("stored voice no longer listed asks en-US")
        << "Gone" << QStringList{"Ava (Premium)|en-US"} << none
        << QStringList{"voices", "voice Gone (en-US)"} << none;
    QTest::newRow("stored voice without a locale asks en-US")
        << "Odd" << QStringList{"Odd|"} << none << QStringList{"voices", "voice Odd (en-US)"}
        << none;
    QTest::newRow("failing voice list is logged")
        << none << QStringList{"Ava (Premium)|en-US"} << "voices" << QStringList{"voices"}
        << "Voice selection failed: voices broke";
    // Without the list no voice is set at all, not even the stored one, so the calls end at
    // "voices".
    QTest::newRow("failing voice list with a stored voice")
        << "Daniel" << QStringList{} << "voices" << QStringList{"voices"}
        << "Voice selection failed: voices broke";
    QTest::newRow("failing set voice is logged")
        << none << QStringList{"Samantha|en-US"} << "voice"
        << QStringList{"voices", "voice Samantha (en-US)"} << "Voice selection failed: voice broke";
}

void TestVoice::configure() {
    QFETCH(QString, stored);
    QFETCH(QStringList, voices);
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    QFETCH(QString, log);

    // isNull() rather than isEmpty() separates "never stored" from a stored empty name.
    if (!stored.isNull())
        m_settings->setString(QStringLiteral("ttsVoice"), stored);
    m_tts->installed = voiceList(voices);
    m_tts->failing = failing;
    // Must be registered before the task starts. QtTest also fails the test if the announced
    // message never arrives, so this checks the logging as well as silencing it.
    if (!log.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(log));

    Run run;
    // The coroutine starts running at once, up to its first suspension, and not at the wait below.
    auto task = capture(configureTts(), run);
    QTRY_VERIFY(run.done);
    // Holds for the failing rows too: a voice selection error is logged and must not reach the
    // caller.
    QCOMPARE(run.error, QString());
    // Language and rate come first in every row, which is why the table lists only what follows
    // them.
    QCOMPARE(m_tts->calls, QStringList({"language en-US", "rate 0.45"}) + calls);
}

void TestVoice::languageFailureReachesCaller() {
    // Unlike a voice failure, this one ends the configuration: the error comes through, and
    // neither the rate nor the voices are asked for.
    m_tts->failing = QStringLiteral("language");
    Run run;
    auto task = capture(configureTts(), run);
    QTRY_VERIFY(run.done);
    QCOMPARE(run.error, "language broke");
    QCOMPARE(m_tts->calls, QStringList{"language en-US"});
}

void TestVoice::speakCompletesAtEndOfUtterance() {
    m_tts->installed = voiceList({"Samantha|en-US"});
    Run run;
    auto task = capture(speakWithCoachVoice(QStringLiteral("Nice to meet you.")), run);
    // The fifth call is "speak", logged just before the fake waits for the signal, so from here on
    // the utterance is under way.
    QTRY_COMPARE(m_tts->calls.size(), 5);
    QCOMPARE(m_tts->calls, QStringList({"language en-US", "rate 0.45", "voices",
                                        "voice Samantha (en-US)", "speak Nice to meet you."}));
    // Gives the event loop time to finish the task too early, which the next check would then
    // expose.
    QTest::qWait(20);
    QVERIFY(!run.done);

    Q_EMIT m_tts->utterance.finished();
    QTRY_VERIFY(run.done);
    QCOMPARE(run.error, QString());
    QCOMPARE(m_tts->calls.last(), "spoken");
}

QTEST_GUILESS_MAIN(TestVoice)
#include "tst_voice.moc"
