// The progress pane against a scripted server, the tables its charts draw,
// and the certificate's lines and picture.
#include "api.h"
#include "app_colors.h"
#include "await.h"
#include "certificate.h"
#include "page_inputs.h"
#include "progress.h"
#include "progress_charts.h"
#include "screen_rig.h"
#include "theme_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

namespace {

QJsonObject day(int i, double count, double score, QJsonValue wpm = 0) {
    QJsonObject d{{"date", QDate(2026, 1, 1).addDays(i).toString(Qt::ISODate)},
                  {"count", count},
                  {"avgScore", score}};
    if (!wpm.isUndefined())
        d.insert("avgWpm", wpm);
    return d;
}

QList<charts::Day> days(int n, double count = 2, double score = 90, double wpm = 120) {
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(day(i, count, score, wpm));
    return charts::readDaily(a);
}

QList<charts::Day> daysFrom(const QDate& first, int n) {
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(QJsonObject{
            {"date", first.addDays(i).toString(Qt::ISODate)}, {"count", 1}, {"avgScore", 80}});
    return charts::readDaily(a);
}

QString monthLabels(const QList<charts::ColumnLabel>& labels) {
    QStringList out;
    for (const charts::ColumnLabel& l : labels)
        out.append(QStringLiteral("%1@%2").arg(l.text).arg(l.column));
    return out.join(QLatin1Char(' '));
}

const charts::Colors kColors = charts::Colors::forTheme(true);
const QColor kMint(0x55, 0xEF, 0xC4);
const QColor kAmber(0xFF, 0xD7, 0x40);
const QColor kLavender(0xB9, 0xA6, 0xF8);

QByteArray progressReply(const std::function<void(QJsonObject&)>& change = {}) {
    QJsonArray daily;
    for (int i = 0; i < 84; ++i)
        daily.append(day(i, i % 3, 70 + i % 20, i % 3 ? 120 : 0));
    QJsonObject o{{"streakDays", 4},
                  {"totalAttempts", 57},
                  {"avgScore", 83},
                  {"avgFluency", 71.5},
                  {"userName", QJsonValue::Null},
                  {"level", "intermediate"},
                  {"perTopic", QJsonArray{QJsonObject{{"topicId", 1}, {"avgScore", 81}},
                                          QJsonObject{{"topicId", 7}, {"avgScore", 64.5}}}},
                  {"recent", QJsonArray{QJsonObject{{"targetSentence", "I walk to work."},
                                                    {"score", 84.6},
                                                    {"feedback", "Stress work."}},
                                        QJsonObject{{"targetSentence", "See you soon."},
                                                    {"score", 85},
                                                    {"feedback", QJsonValue::Null}}}},
                  {"daily", daily},
                  {"extra", "kept"}};
    if (change)
        change(o);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

const QByteArray kTopics =
    R"([{"id":1,"title":"Daily Life","description":"d","grammarFocus":null,"icon":"x"}])";
const QByteArray kLevelCheck =
    R"({"level":"intermediate","sentences":["I like tea."],"history":[)"
    R"({"createdAt":"2026-11-01T10:00:00Z","level":"beginner","score":71.4},)"
    R"({"createdAt":"2026-12-01T10:00:00Z","level":"intermediate","score":83.5}]})";
QByteArray comebacks(int n) {
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(QJsonObject{{"sentence", QStringLiteral("Sentence %1").arg(i)},
                             {"firstSpoken", "I goed"},
                             {"firstScore", 42.5},
                             {"bestScore", 96.4}});
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}
const QByteArray kInsights =
    R"({"ready":true,"weaknesses":[{"title":"Past tense","detail":"You say goed."}],"drillFocus":"past tense"})";
const QByteArray kDrill =
    R"({"topicId":95,"sentences":[{"sentence":"I went home.","grammar":"went is irregular","boosters":[{"word":"headed","meaning":"went"}]},{"sentence":"She saw it."}]})";

} // namespace

class TestProgress : public QObject, ScreenRig {
    Q_OBJECT

    void serve(const QByteArray& progress = progressReply(), int comebackCount = 5) {
        server->route("/api/progress/", 200, progress);
        server->route("/api/topics", 200, kTopics);
        server->route("/api/levelcheck/", 200, kLevelCheck);
        server->route("/api/comebacks/", 200, comebacks(comebackCount));
    }

    std::unique_ptr<ProgressScreen> loaded() {
        auto s = std::make_unique<ProgressScreen>();
        s->setProperty("navigator", QVariant::fromValue(shellStack.get()));
        s->setUserId("u1"); // starts the first load
        waitUntil([&] { return s->phase() != ProgressScreen::Loading; });
        return s;
    }

private slots:
    void initTestCase() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // Dates are written the learner's way; these tests read them in US English.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    // ---- Charts ----

    void windowsAndColumns_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("bars");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("lastColumn");
        QTest::addColumn<int>("lastRow");
        QTest::newRow("12 weeks") << 84 << 30 << 12 << 11 << 6;
        QTest::newRow("10 days") << 10 << 10 << 2 << 1 << 2;
        QTest::newRow("a year shows its last 12 weeks") << 365 << 30 << 12 << 11 << 6;
        QTest::newRow("one day") << 1 << 1 << 1 << 0 << 0;
    }
    void windowsAndColumns() {
        QFETCH(int, n);
        QFETCH(int, bars);
        QFETCH(int, columns);
        QFETCH(int, lastColumn);
        QFETCH(int, lastRow);
        const QList<charts::Day> list = days(n);
        const QList<charts::Bar> accuracy = charts::accuracyBars(list, kColors);
        QCOMPARE(accuracy.size(), bars);
        QCOMPARE(charts::speedBars(list, kColors).size(), bars);
        // The window is the newest days.
        const QDate last = QDate::fromString(list.last().date, Qt::ISODate);
        QVERIFY(accuracy.last().tip.startsWith(last.toString("MMMM d, yyyy") + ":"));
        QCOMPARE(accuracy.last().label, last.toString("MMM d"));
        QCOMPARE(charts::heatColumns(n), columns);
        const QList<charts::Cell> cells = charts::heatCells(list, kColors);
        QCOMPARE(cells.size(), std::min(n, 84));
        QCOMPARE(cells.first().column, 0);
        QCOMPARE(cells.first().row, 0);
        QCOMPARE(cells.last().column, lastColumn);
        QCOMPARE(cells.last().row, lastRow);
    }

    void accuracyBar_data() {
        QTest::addColumn<double>("count");
        QTest::addColumn<double>("score");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("tip");
        // The whole percent shown is in the band its colour says.
        QTest::newRow("mid band below 85")
            << 3.0 << 84.9 << kAmber << QString::fromUtf8("January 1, 2026: 84% · 3 sentences");
        QTest::newRow("good at 85")
            << 1.0 << 85.0 << kMint << QString::fromUtf8("January 1, 2026: 85% · 1 sentence");
        QTest::newRow("low below 60") << 2.0 << 59.9 << QColor(0xFF, 0xAB, 0x40)
                                      << QString::fromUtf8("January 1, 2026: 59% · 2 sentences");
        QTest::newRow("no practice")
            << 0.0 << 0.0 << kColors.faint << "January 1, 2026: no practice";
    }
    void accuracyBar() {
        QFETCH(double, count);
        QFETCH(double, score);
        QFETCH(QColor, color);
        QFETCH(QString, tip);
        // A second, practised day keeps the chart shown.
        const QList<charts::Day> list = charts::readDaily({day(0, count, score), day(1, 1, 90)});
        const QList<charts::Bar> bars = charts::accuracyBars(list, kColors);
        QCOMPARE(bars.size(), 2);
        QCOMPARE(bars.first().color, color);
        QCOMPARE(bars.first().tip, tip);
        QCOMPARE(bars.first().fraction, score / 100);
    }

    void speedBar_data() {
        QTest::addColumn<QJsonValue>("wpm");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("tip");
        QTest::newRow("109 is lavender")
            << QJsonValue(109) << 109 / 180.0 << kLavender << "January 1, 2026: 109 wpm";
        QTest::newRow("110 is mint")
            << QJsonValue(110) << 110 / 180.0 << kMint << "January 1, 2026: 110 wpm";
        QTest::newRow("400 fills the row")
            << QJsonValue(400) << 1.0 << kMint << "January 1, 2026: 400 wpm";
        QTest::newRow("null is a stub") << QJsonValue(QJsonValue::Null) << 0.02 << kColors.faint
                                        << QString::fromUtf8("January 1, 2026: —");
        QTest::newRow("absent is a stub")
            << QJsonValue(QJsonValue::Undefined) << 0.02 << kColors.faint
            << QString::fromUtf8("January 1, 2026: —");
    }
    void speedBar() {
        QFETCH(QJsonValue, wpm);
        QFETCH(double, fraction);
        QFETCH(QColor, color);
        QFETCH(QString, tip);
        const QList<charts::Day> list = charts::readDaily({day(0, 1, 90, wpm), day(1, 1, 90, 150)});
        const QList<charts::Bar> bars = charts::speedBars(list, kColors);
        QCOMPARE(bars.size(), 2);
        QCOMPARE(bars.first().fraction, fraction);
        QCOMPARE(bars.first().color, color);
        QCOMPARE(bars.first().tip, tip);
    }

    void hiddenCharts() {
        // Practice only before the 30-day window: the bar charts hide, the heatmap does not.
        QJsonArray a;
        a.append(day(0, 4, 90, 130));
        for (int i = 1; i <= 30; ++i)
            a.append(day(i, 0, 0, 0));
        const QList<charts::Day> list = charts::readDaily(a);
        QVERIFY(charts::accuracyBars(list, kColors).isEmpty());
        QVERIFY(charts::speedBars(list, kColors).isEmpty());
        QCOMPARE(charts::heatCells(list, kColors).size(), 31);
        QVERIFY(charts::heatCells({}, kColors).isEmpty());
        // Practice without a measured speed: only the speed chart hides.
        const QList<charts::Day> unmeasured = days(5, 2, 90, 0);
        QCOMPARE(charts::accuracyBars(unmeasured, kColors).size(), 5);
        QVERIFY(charts::speedBars(unmeasured, kColors).isEmpty());
    }

    void heatColours() {
        const QList<charts::Day> list =
            charts::readDaily({day(0, 0, 0), day(1, 1, 80), day(2, 4, 80), day(3, 2.5, 80)});
        const QList<charts::Cell> cells = charts::heatCells(list, kColors);
        QCOMPARE(cells.at(0).color, kColors.faint);
        QVERIFY(qAbs(cells.at(1).color.alphaF() - (0.25 + 0.75 * 1 / 4)) < 0.005);
        QCOMPARE(cells.at(2).color.alphaF(), 1.0);
        QCOMPARE(cells.at(2).color.rgb(), kColors.primary.rgb());
        QCOMPARE(cells.at(3).tip, QString("January 4, 2026: 2.5 sentences"));
        // Nothing practised at all: maxCount is 1 and every cell is faint.
        for (const charts::Cell& c : charts::heatCells(days(9, 0), kColors))
            QCOMPARE(c.color, kColors.faint);
        // Faint is the ink at 7 % on dark and 8 % on light.
        QVERIFY(qAbs(charts::Colors::forTheme(true).faint.alphaF() - 0.07) < 0.003);
        QVERIFY(qAbs(charts::Colors::forTheme(false).faint.alphaF() - 0.08) < 0.003);
    }

    // The heatmap's rows are named by weekday from its first day, its
    // columns by the months they begin.
    void heatLabels_data() {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("months");
        QTest::newRow("from a month's first day")
            << QDate(2026, 1, 1) << 84 << "Thu Fri Sat Sun Mon Tue Wed"
            << "Jan@0 Feb@4 Mar@8";
        QTest::newRow("a month's last days are not named beside the next")
            << QDate(2026, 1, 29) << 84 << "Thu Fri Sat Sun Mon Tue Wed"
            << "Feb@0 Mar@4 Apr@8";
        QTest::newRow("a year: only its last 12 weeks")
            << QDate(2025, 10, 9) << 365 << "Fri Sat Sun Mon Tue Wed Thu"
            << "Jul@0 Aug@2 Sep@6 Oct@10";
        QTest::newRow("ten days") << QDate(2026, 3, 25) << 10 << "Wed Thu Fri Sat Sun Mon Tue"
                                  << "Apr@1";
    }
    void heatLabels() {
        QFETCH(QDate, first);
        QFETCH(int, n);
        QFETCH(QString, rows);
        QFETCH(QString, months);
        const QList<charts::Day> list = daysFrom(first, n);
        QCOMPARE(charts::heatRowLabels(list).join(' '), rows);
        QCOMPARE(monthLabels(charts::heatMonthLabels(list)), months);
    }

    void cellSize_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("cell");
        QTest::newRow("narrow card, 12 weeks") << 100.0 << 12 << 6.0;
        QTest::newRow("fits exactly") << 153.0 << 12 << 10.0;
        QTest::newRow("wide card") << 1000.0 << 12 << 18.0;
        QTest::newRow("a year on a phone") << 310.0 << 53 << 6.0;
    }
    void cellSize() {
        QFETCH(double, width);
        QFETCH(int, columns);
        QFETCH(double, cell);
        QCOMPARE(charts::heatCellSize(width, columns), cell);
        // A grid from 0, columns one gap apart, squeezed only where they do
        // not fit: a wide card does not scatter them.
        QCOMPARE(charts::heatColumnX(0, columns, width), 0.0);
        QCOMPARE(charts::heatColumnX(columns - 1, columns, width) + cell,
                 std::min(width, columns * cell + (columns - 1) * charts::cellGap));
    }

    void dailyEntryOfTheWrongShapeFails() {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 charts::readDaily({QJsonObject{{"date", "d"}, {"count", 1}}}));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, charts::readDaily({QJsonValue(3)}));
    }

    // ---- The screen ----

    void loadsEverything() {
        serve();
        auto s = loaded();
        QCOMPARE(s->phase(), ProgressScreen::Content);
        QCOMPARE(requestsTo("/api/progress/u1"), 1);
        QCOMPARE(requestsTo("/api/comebacks/u1"), 1);
        QCOMPARE(requestsTo("/api/levelcheck/u1"), 1);
        const QVariantList stats = s->stats();
        QCOMPARE(stats.size(), 4);
        QStringList values;
        for (const QVariant& v : stats)
            values << v.toMap().value("label").toString() + "=" +
                          v.toMap().value("value").toString();
        QCOMPARE(values,
                 QStringList({"Day streak=4", "Accuracy=83%", "Fluency=71%", "Sentences=57"}));
        QCOMPARE(s->historyChips(), QStringList({"71%", "83%"})); // 83.5 shows as 83
        // Five comebacks: the card shows three.
        const QVariantList back = s->comebacksForView();
        QCOMPARE(back.size(), 3);
        QCOMPARE(back.at(2).toMap().value("sentence").toString(), QString("Sentence 2"));
        QCOMPARE(back.at(0).toMap().value("then").toString(),
                 QString::fromUtf8("Then: \"I goed\" — 42%"));
        QCOMPARE(back.at(0).toMap().value("now").toString(), QString::fromUtf8("Now: 96% ✓"));
        // A topic the list does not have is never named by its id.
        const QVariantList topics = s->perTopicForView();
        QCOMPARE(topics.at(0).toMap().value("title").toString(), QString("Daily Life"));
        QCOMPARE(topics.at(1).toMap().value("title").toString(), QString("Other topic"));
        QCOMPARE(topics.at(1).toMap().value("value").toString(), QString("64%"));
        // 84.6 shows as 84, in amber with it.
        const QVariantList recent = s->recentForView();
        QCOMPARE(recent.at(0).toMap().value("score").toString(), QString("84%"));
        QCOMPARE(recent.at(0).toMap().value("color").value<QColor>(), QColor(0xFF, 0xD7, 0x40));
        QCOMPARE(recent.at(1).toMap().value("color").value<QColor>(), QColor(0x69, 0xF0, 0xAE));
        QCOMPARE(recent.at(1).toMap().value("feedback").toString(), QString());
        QCOMPARE(s->accuracyBars().size(), 30);
        QCOMPARE(s->heatColumns(), 12);
        // The certificate gets the latest check and the defaults for a null name.
        const QVariantMap cert = s->certificateInputs();
        QCOMPARE(cert.value("userName").toString(), QString("Velorin learner"));
        QCOMPARE(cert.value("level").toString(), QString("intermediate"));
        QCOMPARE(cert.value("benchmark").toDouble(), 83.5);
        QCOMPARE(cert.value("totalAttempts").toLongLong(), 57);
    }

    // Averages over no sentence are not measurements: a dash, never 0 %.
    // Every sentence disputed leaves none to average either.
    void averagesOfNothingAreDashes_data() {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("disputed");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("new learner") << 0 << 0 << QStringList{"0", "—", "—", "0"};
        QTest::newRow("all disputed") << 0 << 3 << QStringList{"0", "—", "—", "0"};
        QTest::newRow("one sentence") << 1 << 0 << QStringList{"0", "0%", "0%", "1"};
    }
    void averagesOfNothingAreDashes() {
        QFETCH(int, attempts);
        QFETCH(int, disputed);
        serve(progressReply([&](QJsonObject& o) {
            o.insert("streakDays", 0);
            o.insert("totalAttempts", attempts);
            o.insert("avgScore", 0);
            o.insert("avgFluency", 0);
            o.insert("disputedAttempts", disputed);
        }));
        auto s = loaded();
        QStringList values;
        for (const QVariant& v : s->stats())
            values << v.toMap().value("value").toString();
        QTEST(values, "values");
    }

    // Disputed attempts are in none of the headline numbers; the sentence
    // count says how many there are, and nothing when there are none.
    void disputedAttemptsAreNamed_data() {
        QTest::addColumn<QJsonValue>("disputed");
        QTest::addColumn<QString>("note");
        QTest::newRow("two") << QJsonValue(2) << "2 disputed";
        QTest::newRow("none") << QJsonValue(0) << "";
        QTest::newRow("an older server") << QJsonValue(QJsonValue::Undefined) << "";
    }
    void disputedAttemptsAreNamed() {
        QFETCH(QJsonValue, disputed);
        QFETCH(QString, note);
        serve(progressReply([&](QJsonObject& o) {
            if (!disputed.isUndefined())
                o.insert("disputedAttempts", disputed);
        }));
        auto s = loaded();
        QStringList notes;
        for (const QVariant& v : s->stats())
            notes << v.toMap().value("note").toString();
        QCOMPARE(notes, (QStringList{"", "", "", note}));
    }

    // Questions said with a rising voice, this week against last: shown when
    // the server counts them; a broken count loses only this figure.
    void risingQuestions_data() {
        QTest::addColumn<QByteArray>("figure"); // JSON; empty: key absent
        QTest::addColumn<QString>("summary");   // empty: not shown
        QTest::addColumn<QString>("bars");
        QTest::newRow("both weeks")
            << QByteArray(R"({"thisWeek":{"rose":3,"asked":5},"lastWeek":{"rose":1,"asked":4}})")
            << "Questions said with a rising voice: this week 3 of 5 rose; last week 1 of 4 rose."
            << "0.6 3 of 5 | 0.25 1 of 4";
        QTest::newRow("none last week")
            << QByteArray(R"({"thisWeek":{"rose":2,"asked":2},"lastWeek":{"rose":0,"asked":0}})")
            << "Questions said with a rising voice: this week 2 of 2 rose; last week no questions "
               "said."
            << "1 2 of 2 | 0 none asked";
        QTest::newRow("an older server") << QByteArray() << ""
                                         << "";
        QTest::newRow("null") << QByteArray("null") << ""
                              << "";
        QTest::newRow("more rose than asked")
            << QByteArray(R"({"thisWeek":{"rose":6,"asked":5},"lastWeek":{"rose":1,"asked":4}})")
            << ""
            << "";
        QTest::newRow("a week missing") << QByteArray(R"({"thisWeek":{"rose":1,"asked":4}})") << ""
                                        << "";
        QTest::newRow("a count as text")
            << QByteArray(R"({"thisWeek":{"rose":"3","asked":5},"lastWeek":{"rose":1,"asked":4}})")
            << ""
            << "";
    }
    void risingQuestions() {
        QFETCH(QByteArray, figure);
        QFETCH(QString, summary);
        QFETCH(QString, bars);
        serve(progressReply([&](QJsonObject& o) {
            if (!figure.isEmpty())
                o.insert("risingQuestions",
                         QJsonDocument::fromJson("[" + figure + "]").array().first());
        }));
        auto s = loaded();
        // The rest of the pane stands whatever the figure holds.
        QCOMPARE(s->phase(), ProgressScreen::Content);
        const QVariantMap r = s->risingQuestions();
        QCOMPARE(r.value("shown").toBool(), !summary.isEmpty());
        QCOMPARE(r.value("summary").toString(), summary);
        if (summary.isEmpty())
            return;
        QStringList weeks;
        for (const char* key : {"thisWeek", "lastWeek"}) {
            const QVariantMap w = r.value(key).toMap();
            weeks << QStringLiteral("%1 %2")
                         .arg(w.value("fraction").toDouble())
                         .arg(w.value("label").toString());
        }
        QCOMPARE(weeks.join(" | "), bars);
    }

    // A topic is shown by its name; an id the topic list does not hold is
    // never shown as a number.
    void topicNames_data() {
        QTest::addColumn<int>("topicId");
        QTest::addColumn<QString>("title");
        QTest::newRow("loaded topic") << 1 << "Daily Life";
        QTest::newRow("topic not in the list") << 42 << "Other topic";
        QTest::newRow("smart review") << 90 << "Smart Review";
        QTest::newRow("weak-spot drill") << 91 << "Weak-spot drill";
        QTest::newRow("grammar traps") << 92 << "Grammar traps drill";
        QTest::newRow("word bank") << 93 << "Word bank drill";
        QTest::newRow("question or statement") << 94 << "Question or statement?";
        QTest::newRow("a drill of the server's own") << 95 << "Practice drill";
    }
    void topicNames() {
        QFETCH(int, topicId);
        QFETCH(QString, title);
        serve(progressReply([topicId](QJsonObject& o) {
            o.insert("perTopic", QJsonArray{QJsonObject{{"topicId", topicId}, {"avgScore", 70}}});
        }));
        auto s = loaded();
        const QVariantList topics = s->perTopicForView();
        QCOMPARE(topics.size(), 1);
        QCOMPARE(topics.at(0).toMap().value("title").toString(), title);
    }

    void emptyHistoryAndNoComebacks() {
        server->route("/api/levelcheck/", 200,
                      R"({"level":"beginner","sentences":["x"],"history":[]})");
        serve(progressReply([](QJsonObject& o) {
                  o.remove("daily");
                  o.insert("perTopic", QJsonArray());
              }),
              0);
        auto s = loaded();
        QCOMPARE(s->phase(), ProgressScreen::Content);
        QVERIFY(s->historyChips().isEmpty());
        QVERIFY(s->comebacksForView().isEmpty());
        QVERIFY(!s->certificateInputs().contains("benchmark"));
        QVERIFY(s->accuracyBars().isEmpty());
        QVERIFY(s->heatCells().isEmpty());
    }

    void incompleteReplyIsTheLoadError_data() {
        QTest::addColumn<QByteArray>("progress");
        QTest::addColumn<int>("comebackStatus");
        QTest::addColumn<QByteArray>("comebackBody");
        const QByteArray ok = comebacks(1);
        for (const char* key : {"streakDays", "totalAttempts", "avgScore", "perTopic", "recent"})
            QTest::addRow("without %s", key)
                << progressReply([key](QJsonObject& o) { o.remove(key); }) << 200 << ok;
        QTest::newRow("fractional streak")
            << progressReply([](QJsonObject& o) { o.insert("streakDays", 2.5); }) << 200 << ok;
        QTest::newRow("recent entry without a score") << progressReply([](QJsonObject& o) {
            o.insert("recent", QJsonArray{QJsonObject{{"targetSentence", "x"}}});
        }) << 200 << ok;
        QTest::newRow("daily entry without a date") << progressReply([](QJsonObject& o) {
            o.insert("daily", QJsonArray{QJsonObject{{"count", 1}, {"avgScore", 2}}});
        }) << 200 << ok;
        QTest::newRow("comeback without its best score")
            << progressReply() << 200
            << QByteArray(R"([{"sentence":"s","firstSpoken":"f","firstScore":3}])");
        QTest::newRow("comebacks fail") << progressReply() << 500 << QByteArray("{}");
    }
    void incompleteReplyIsTheLoadError() {
        QFETCH(QByteArray, progress);
        QFETCH(int, comebackStatus);
        QFETCH(QByteArray, comebackBody);
        server->route("/api/comebacks/", comebackStatus, comebackBody);
        serve(progress);
        auto s = loaded();
        QCOMPARE(s->phase(), ProgressScreen::Error);
        QCOMPARE(s->error(), QString("Could not load progress."));
        QVERIFY(s->stats().isEmpty());
        QVERIFY(s->perTopicForView().isEmpty());
    }

    void analysisAndItsFailure() {
        serve();
        server->enqueue(200, kInsights);
        server->enqueue(503, "{}");
        auto s = loaded();
        QCOMPARE(s->insightsPhase(), ProgressScreen::NoInsights);
        auto first = s->_analyze();
        QVERIFY(s->analyzing());
        await(std::move(first));
        QVERIFY(!s->analyzing());
        QCOMPARE(s->insightsPhase(), ProgressScreen::InsightsReady);
        QCOMPARE(s->weaknesses().value(0).toMap().value("title").toString(), QString("Past tense"));
        QVERIFY(!notices->shown());
        await(s->_analyze()); // re-analyze fails: the old insights stay
        QVERIFY(!s->analyzing());
        QCOMPARE(s->insightsPhase(), ProgressScreen::InsightsReady);
        QVERIFY(notices->shown());
        QCOMPARE(notices->text(), QString("Analysis failed. Check your connection and try again."));
    }

    void notReadyInsights() {
        serve();
        server->enqueue(200, R"({"ready":"yes","weaknesses":null})");
        auto s = loaded();
        await(s->_analyze());
        QCOMPARE(s->insightsPhase(), ProgressScreen::InsightsNotReady);
        QVERIFY(s->weaknesses().isEmpty());
    }

    void emptyDrillFocusDoesNothing() {
        serve();
        server->enqueue(200, R"({"ready":true,"weaknesses":[{"title":"t","detail":"d"}]})");
        auto s = loaded();
        await(s->_analyze());
        QCOMPARE(s->insightsPhase(), ProgressScreen::InsightsReady);
        await(s->_practiceWeakSpots());
        QVERIFY(!s->drilling());
        QCOMPARE(requestsTo("/api/practice/drill"), 0);
        QCOMPARE(shellStack->currentPage(), QString("HomeScreen"));
    }

    void drillOpensPracticeAndReloadsAfter() {
        serve();
        server->route("/api/practice/drill", ScriptedServer::Reply{200, kDrill, {}, 300, false});
        server->enqueue(200, kInsights);
        server->enqueue(200, R"({"ready":false})");
        auto s = loaded();
        await(s->_analyze());
        QSignalSpy pushed(shellStack.get(), &Navigator::pushRequested);
        auto drilling = s->_practiceWeakSpots();
        QVERIFY(s->drilling());
        // The analysis runs beside a drill being prepared.
        auto again = s->_analyze();
        QVERIFY(s->analyzing());
        await(std::move(again));
        QCOMPARE(s->insightsPhase(), ProgressScreen::InsightsNotReady);
        QVERIFY(s->drilling());
        QVERIFY(waitUntil([&] { return !pushed.isEmpty(); }));
        QVERIFY(!s->drilling());
        QCOMPARE(lastBody("/api/practice/drill").value("focus").toString(), QString("past tense"));
        QCOMPARE(shellStack->currentPage(), QString("PracticeScreen"));
        const QVariantMap props = pushed.at(0).at(1).toMap();
        QCOMPARE(props.value("topic").toMap().value("title").toString(), QString("Targeted Drill"));
        QCOMPARE(props.value("topic").toMap().value("id").toLongLong(), 95);
        QCOMPARE(props.value("style").toString(), QString("friendly"));
        const QVariantList items = props.value("presetItems").toList();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toMap().value("grammar").toString(), QString("went is irregular"));
        QCOMPARE(items.at(1).toMap().value("sentence").toString(), QString("She saw it."));
        QCOMPARE(requestsTo("/api/progress/u1"), 1);
        shellStack->pop();
        await(std::move(drilling));
        QCOMPARE(requestsTo("/api/progress/u1"), 2);
    }

    void failedDrillIsSilent() {
        serve();
        server->route("/api/practice/drill", 500, "{}");
        server->enqueue(200, kInsights);
        auto s = loaded();
        await(s->_analyze());
        await(s->_practiceWeakSpots());
        QVERIFY(!s->drilling());
        QVERIFY(!notices->shown());
        QCOMPARE(shellStack->currentPage(), QString("HomeScreen"));
    }

    void weeklyReport_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasReport");
        QTest::addColumn<QString>("text");
        QTest::newRow("written") << 200 << QByteArray(R"({"ready":false,"report":"Plan: more."})")
                                 << true << "Plan: more.";
        QTest::newRow("empty text") << 200 << QByteArray(R"({"ready":true})") << true << "";
        QTest::newRow("failure is silent") << 500 << QByteArray("{}") << false << "";
    }
    void weeklyReport() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasReport);
        QFETCH(QString, text);
        serve();
        server->route("/api/report/", status, body);
        auto s = loaded();
        auto writing = s->_writeReport();
        QVERIFY(s->writingReport());
        await(std::move(writing));
        QVERIFY(!s->writingReport());
        QCOMPARE(s->hasReport(), hasReport);
        QCOMPARE(s->report(), text);
        QVERIFY(!notices->shown());
        // A shown report is not rewritten; a failed one may be asked for again.
        await(s->_writeReport());
        QCOMPARE(requestsTo("/api/report/u1"), hasReport ? 1 : 2);
    }

    void levelCheckReloadsCertificateDoesNot() {
        serve();
        auto s = loaded();
        QSignalSpy pushed(shellStack.get(), &Navigator::pushRequested);
        auto check = s->_openLevelCheck();
        QCOMPARE(shellStack->currentPage(), QString("LevelCheckScreen"));
        shellStack->pop(true);
        await(std::move(check));
        QCOMPARE(requestsTo("/api/progress/u1"), 2);
        auto cert = s->_openCertificate();
        QCOMPARE(shellStack->currentPage(), QString("CertificateScreen"));
        QCOMPARE(pushed.last().at(1).toMap().value("avgScore").toDouble(), 83.0);
        shellStack->pop();
        await(std::move(cert));
        QCOMPARE(requestsTo("/api/progress/u1"), 2);
    }

    // ---- Certificate ----

    void certificateLines_data() {
        QTest::addColumn<qint64>("attempts");
        QTest::addColumn<double>("avg");
        QTest::addColumn<QVariant>("benchmark");
        QTest::addColumn<qint64>("streak");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("every line")
            << qint64(120) << 83.456 << QVariant(78.25) << qint64(6)
            << QStringList{"120 sentences spoken aloud", "83% average accuracy",
                           "78% on the fixed benchmark", "6-day practice streak"};
        QTest::newRow("no benchmark, no streak")
            << qint64(0) << 90.0 << QVariant() << qint64(0)
            << QStringList{"0 sentences spoken aloud", "90% average accuracy"};
    }
    void certificateLines() {
        QFETCH(qint64, attempts);
        QFETCH(double, avg);
        QFETCH(QVariant, benchmark);
        QFETCH(qint64, streak);
        QFETCH(QStringList, lines);
        CertificateScreen s;
        s.setProperty("totalAttempts", int(attempts));
        s.setProperty("avgScore", avg);
        s.setProperty("streakDays", int(streak));
        s.setBenchmark(benchmark);
        QStringList shown;
        for (const QVariant& row : s.statRows())
            shown << row.toMap().value("text").toString();
        QCOMPARE(shown, lines);
    }

    void certificateLevelAndDate() {
        QCOMPARE(CertificateScreen::levelText("beginner"), QString("Beginner English speaker"));
        QCOMPARE(CertificateScreen::levelText("intermediate"),
                 QString("Intermediate English speaker"));
        QCOMPARE(CertificateScreen::levelText("advanced C1"),
                 QString("Advanced C1 English speaker"));
        QCOMPARE(CertificateScreen::dateText(QDate(2025, 3, 5)), QString("March 5, 2025"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(CertificateScreen::dateText(QDate(2026, 12, 15)), QString("15. Dezember 2026"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void sharePicture() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import Velorin
Window {
    width: 390
    height: 844
    visible: true
    color: "white"
}
)",
                          QUrl("qrc:/tst_progress/Window.qml"));
        std::unique_ptr<QObject> windowObject(component.create());
        QVERIFY2(windowObject, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(windowObject.get());
        QQmlComponent page(&engine, Navigator::pageUrl("CertificateScreen"));
        QVariantMap inputs = pageInputs("CertificateScreen", root.get());
        std::unique_ptr<QObject> pageObject(page.createWithInitialProperties(inputs));
        QVERIFY2(pageObject, qPrintable(page.errorString()));
        auto* item = qobject_cast<QQuickItem*>(pageObject.get());
        item->setParentItem(window->contentItem());
        item->setSize(window->size());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* state = item->findChild<CertificateScreen*>();
        QVERIFY(state);
        auto* card = item->findChild<QQuickItem*>("certificateCard");
        QVERIFY(card);
        QCOMPARE(card->width(), 340.0);

        fakes.shareSheet->holdMs = 200;
        auto sharing = state->_share();
        QVERIFY(state->sharing());
        state->share(); // a second tap while sharing does nothing
        await(std::move(sharing));
        QVERIFY(!state->sharing());
        QTRY_COMPARE(fakes.shareSheet->shared.size(), 1);
        const auto [path, text] = fakes.shareSheet->shared.at(0);
        QCOMPARE(text, QString::fromUtf8("My English speaking progress with Velorin 🎙️"));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("velorin-progress-%1.png")
                                                 .arg(fakes.clock->current.toMSecsSinceEpoch()));
        QCOMPARE(QFileInfo(path).dir().path(), fakes.tempFiles->directory());
        QImage png(path, "PNG");
        QVERIFY(!png.isNull());
        QCOMPARE(png.width(), 1020);
        QCOMPARE(png.height(), qRound(card->height() * 3));
        // The card's own fill inside, nothing (not black) beyond its corners.
        QCOMPARE(png.pixelColor(png.width() - 30, png.height() / 2).rgb(),
                 QColor(0x1C, 0x19, 0x26).rgb());
        QCOMPARE(png.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(png.pixelColor(png.width() - 1, png.height() - 1).alpha(), 0);
        // The lavender level chip is drawn.
        bool lavender = false;
        for (int y = 0; y < png.height() && !lavender; y += 3)
            lavender = png.pixelColor(28 * 3 + 6, y).rgb() == QColor(0xB9, 0xA6, 0xF8).rgb();
        QVERIFY(lavender);

        // A later share writes a new file; a failing sheet ends in the notice.
        fakes.clock->current = fakes.clock->current.addMSecs(1500);
        fakes.shareSheet->holdMs = 0;
        fakes.shareSheet->fail = true;
        await(state->_share());
        QCOMPARE(fakes.shareSheet->shared.size(), 2);
        QVERIFY(fakes.shareSheet->shared.at(1).first != path);
        QVERIFY(QFile::exists(fakes.shareSheet->shared.at(1).first));
        QVERIFY(notices->shown());
        QCOMPARE(notices->text(), QString::fromUtf8("Could not share — try again."));
        QVERIFY(!state->sharing());
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
