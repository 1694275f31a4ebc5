// The built-in content: what loading refuses (with the file and line named),
// what the teacher's check finds, and the whole shipped content passing both.
#include "content.h"
#include "content_check.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velorin::server;

namespace {

// The tests read the dictionary installed with pocketsphinx on the machine that runs them, so the
// package has to be present there; initTestCase checks that before the other tests rely on it.
const QString kDictionary =
    QStringLiteral("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");

// The function-local static reads the dictionary on the first call, which comes from initTestCase,
// and hands out the same set afterwards. Parsing more than 100000 words again for each data row
// would slow the run down.
const QSet<QString>& dictionary() {
    static const QSet<QString> words = readPronouncingDictionary(kDictionary);
    return words;
}

// The smallest content that loads: one topic with a sentence per level.
QHash<QString, QString> minimalFiles() {
    return {
        {"glossary.txt", "just = only, simply\nreally = very\n"},
        {"topic-01-home.txt",
         "id: 1\ntitle: Home\ndescription: Rooms and chores\ngrammarFocus: Present simple\n"
         "icon: H\n\n"
         "[beginner friendly]\n"
         "I just cook dinner at home. | Present simple. | cook = make food | just\n"
         "[intermediate casual]\n"
         "I really like cooking dinner for my friends at home. | Like + -ing. | "
         "cooking = making food | really\n"
         "[advanced formal]\n"
         "Having cooked dinner for ten people, I just wanted to sit down quietly. | "
         "Perfect participle for an earlier action. | quietly = without noise | just\n"},
        {"traps.txt", "[since-for]\ntitle: Since or for\nrule: For a length of time.\n"
                      "wrong: I have lived here since two years.\n"
                      "right: I have lived here for two years.\n"
                      "say: I have lived here for two years.\nsay: We waited for an hour.\n"
                      "say: She has known him for ages.\n"},
        {"story-tasks.txt", "[beginner]\nTell me about your day.\n[intermediate]\n"
                            "Tell the story of a trip.\n[advanced]\nTell the story of a risk.\n"},
        {"benchmark.txt", "[beginner]\nI get up at seven.\n[intermediate]\nI have been here "
                          "for a year.\n[advanced]\nHad I known, I would have come.\n"},
    };
}

// Writes each entry as one UTF-8 file under its key's name, replacing a file of that name and
// leaving other files in the directory alone. malformedContentStopsLoading depends on that when it
// swaps a single file.
void writeFiles(const QString& dir, const QHash<QString, QString>& files) {
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Only a null string means "do not write this file"; a string that is empty but not null
        // would still create a file.
        if (it.value().isNull())
            continue; // a file left out
        QFile f(QDir(dir).filePath(it.key()));
        // QVERIFY leaves the enclosing function with a plain return, so this helper has to return
        // void. On a failed open it ends this function, not the test that called it.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(it.value().toUtf8());
    }
}

// The content built into the server; null, with the reason logged, when it
// does not load.
std::unique_ptr<Content> shipped() {
    // The constructor without arguments loads the built-in content, while the one taking a
    // directory reads files from there. Turning the exception into null lets each caller stop with
    // a QVERIFY of its own.
    try {
        return std::make_unique<Content>();
    } catch (const ContentError& e) {
        // The message goes through "%s" because it can quote content text, and a percent sign in
        // that text must not be read as a format directive.
        qWarning("%s", e.what());
        return nullptr;
    }
}

// Builds a Content only to see whether its constructor throws; the object is dropped at once. The
// result is the text of the ContentError, or a null string when the directory loads.
QString loadError(const QString& dir) {
    try {
        Content c(dir);
    } catch (const ContentError& e) {
        return QString::fromStdString(e.what());
    }
    // Compares equal to the QString() the malformed-content test expects for a sound directory.
    return QString();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once per row of
// the matching _data function. The tests share nothing but the cached dictionary: those that need
// files write them to a temporary directory of their own, and those on the shipped content load it
// afresh, so a test can be added or moved without upsetting the others.
class TestServerContent : public QObject {
    Q_OBJECT

private slots:
    // Runs first, and when it fails Qt Test skips the remaining tests. Without it, a dictionary
    // that is missing or cut short would show up as a long list of ordinary words the recognizer
    // cannot say.
    void initTestCase() { QVERIFY2(dictionary().size() > 100000, qPrintable(kDictionary)); }

    // The content shipped in the server, read as the server reads it.
    void shippedContentPassesTheCheck() {
        // The unique_ptr has to stay in scope for as long as the content is used, since the check
        // works on the object it owns.
        const auto content = shipped();
        QVERIFY(content);
        const QStringList problems = contentProblems(*content, dictionary());
        // Printing the problems before the assertion shows the whole list in one run; QVERIFY2
        // itself reports just their number.
        for (const QString& p : problems)
            qWarning().noquote() << p;
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QString("%1 problems, listed above").arg(problems.size())));
    }

    void shippedContentIsEnoughForMonths() {
        const auto loaded = shipped();
        QVERIFY(loaded);
        const Content& content = *loaded;
        // The literal is wrapped in size_t because QCOMPARE wants both sides to have the same
        // type.
        QCOMPARE(content.topics().size(), size_t(10));
        // The keys are plain text: a beginner travel sentence of topic 2 counts under "2 beginner"
        // in perLevel and under "2 beginner travel" in perStyle. The loops below must build their
        // keys in the same form, or the lookups would find nothing.
        QHash<QString, int> perLevel, perStyle;
        for (const BankSentence& s : content.sentences()) {
            ++perLevel[QString("%1 %2").arg(s.topicId).arg(s.level)];
            ++perStyle[QString("%1 %2 %3").arg(s.topicId).arg(s.level, s.style)];
        }
        // The loops go over the topics, levels and styles there should be, not over the keys that
        // were counted. A combination without a single sentence has no key at all, and value()
        // then gives 0, which fails the limit.
        for (const TopicInfo& t : content.topics()) {
            for (const QString& level : Content::levels()) {
                const QString key = QString("%1 %2").arg(t.id).arg(level);
                // The two limits are separate: 100 sentences in one style would satisfy this one,
                // yet the other styles of that level would still fail the limit of 15 below.
                QVERIFY2(perLevel.value(key) >= 100, qPrintable(key));
                for (const QString& style : Content::styles())
                    QVERIFY2(perStyle.value(key + ' ' + style) >= 15,
                             qPrintable(key + ' ' + style));
            }
        }
        QVERIFY(content.traps().size() >= 40);
        for (const QString& level : Content::levels())
            QVERIFY2(content.storyTasks(level).size() >= 20, qPrintable(level));
    }

    // Level checks compare a score with earlier ones: the list must not move.
    void benchmarkIsTheFixedList() {
        // The whole lists are compared, so a changed word or comma, a new order or an added
        // sentence fails the test. Each level has eight sentences.
        const auto loaded = shipped();
        QVERIFY(loaded);
        const Content& content = *loaded;
        QCOMPARE(content.benchmark("beginner"),
                 QStringList(
                     {"I usually get up at seven o'clock.", "My sister lives in a small town.",
                      "Can I have a glass of water, please?", "We went to the beach last summer.",
                      "The train leaves at half past nine.", "I don't like cold weather very much.",
                      "Where is the nearest bus stop?", "He is reading a book in the garden."}));
        QCOMPARE(content.benchmark("intermediate"),
                 QStringList({"I've been learning English for about three years now.",
                              "If it rains tomorrow, we'll stay at home and watch a film.",
                              "Could you tell me how to get to the station?",
                              "She was cooking dinner when her phone rang.",
                              "I'd rather take the train than drive in this traffic.",
                              "We haven't decided where to go on holiday yet.",
                              "The report needs to be finished by Friday afternoon.",
                              "He suggested meeting for coffee after work."}));
        QCOMPARE(content.benchmark("advanced"),
                 QStringList(
                     {"Had I known about the delay, I would have taken an earlier flight.",
                      "It is widely believed that the policy will be reversed next year.",
                      "No matter how hard she tried, she couldn't remember his name.",
                      "The proposal, which was approved last week, has already been criticised.",
                      "I can't help thinking that we've overlooked something important.",
                      "Were the company to expand abroad, it would need considerable investment.",
                      "What struck me most was how calm everyone remained.",
                      "By the time the results are published, the decision will have been made."}));
    }

    // Each row names one file, the text that takes its place in the minimal content, and a part of
    // the error that loading must then give. A file name the minimal content lacks, such as
    // topic-02-more.txt, adds a file instead of replacing one.
    void malformedContentStopsLoading_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text"); // null: the file is left out
        QTest::addColumn<QString>("message");
        const QString head = "id: 1\ntitle: Home\ndescription: D\ngrammarFocus: G\nicon: H\n";
        // Sound intermediate and advanced sections. They keep a row that breaks the beginner
        // section from failing for a missing level instead.
        const QString levels = "[intermediate casual]\nI really like cooking dinner for my "
                               "friends at home. | Like + -ing. | cooking = making food | really\n"
                               "[advanced formal]\nHaving cooked dinner for ten people, I just "
                               "wanted to rest. | Perfect participle. | rest = relax | just\n";
        const QString topic = "topic-01-home.txt";
        QTest::newRow("three fields")
            << topic
            << head + "[beginner friendly]\nI cook at home. | Present simple. | cook\n" + levels
            << "topic-01-home.txt, line 7: expected \"sentence | grammar note | vocabulary | "
               "boosters\", found 3 fields";
        // All four fields are there, but the second holds only spaces, which counts as empty.
        QTest::newRow("empty grammar note")
            << topic
            << head + "[beginner friendly]\nI just cook at home. |  | cook = make food | just\n" +
                   levels
            << "topic-01-home.txt, line 7: empty grammar note";
        QTest::newRow("no booster") << topic
                                    << head +
                                           "[beginner friendly]\nI cook at home. | Present simple. "
                                           "| cook = make food | \n" +
                                           levels
                                    << "topic-01-home.txt, line 7: no booster";
        // The intermediate section explains "cooking", which does not help the bare word "cook": a
        // meaning is looked up for the word as written. The glossary has only "just" and "really".
        QTest::newRow("meaning nowhere")
            << topic
            << head +
                   "[beginner friendly]\nI just cook at home. | Present simple. | cook | just\n" +
                   levels
            << "topic-01-home.txt, line 7: the vocabulary \"cook\" has no meaning here or in "
               "glossary.txt";
        QTest::newRow("unknown style")
            << topic
            << head + "[beginner pirate]\nI just cook at home. | P. | cook = make food | just\n" +
                   levels
            << "topic-01-home.txt, line 6: a section is [level style]";
        // The advanced level is missing here as well, but the error expected is the one for
        // intermediate. It names no line, since there is none to point at.
        QTest::newRow("a level missing")
            << topic
            << head + "[beginner friendly]\nI just cook at home. | P. | cook = make food | just\n"
            << "topic-01-home.txt: no intermediate sentences";
        // The grammar focus and the icon are missing too; the expected error is about the
        // description.
        QTest::newRow("header missing")
            << topic
            << "id: 1\ntitle: Home\n[beginner friendly]\nI just cook. | P. | cook = c | just\n"
            << "topic-01-home.txt: description is missing";
        QTest::newRow("duplicate sentence")
            << "topic-02-more.txt"
            << "id: 2\ntitle: T\ndescription: D\ngrammarFocus: G\nicon: I\n"
               "[beginner travel]\nI just cook dinner at HOME! | P. | cook = c | just\n" +
                   levels
            << "topic-02-more.txt line 7: \"I just cook dinner at HOME!\" is already in "
               "topic-01-home.txt line 8";
        // head brings id 1, which the minimal topic already has. levels also repeats a sentence
        // from that topic, yet the error has to name the clash of ids.
        QTest::newRow("same topic id twice")
            << "topic-02-more.txt"
            << head + "[beginner travel]\nWe eat out on Fridays. | P. | eat out = e | just\n" +
                   levels
            << "topic id 1 is used by another file too";
        QTest::newRow("trap with two sentences")
            << "traps.txt"
            << "[a-an]\ntitle: A or an\nrule: An before a vowel sound.\nwrong: a apple\n"
               "right: an apple\nsay: I ate an apple.\nsay: It took an hour.\n"
            << "traps.txt, line 1: the trap a-an needs at least 3 say: sentences";
        QTest::newRow("story level missing")
            << "story-tasks.txt"
            << "[beginner]\nTell me about your day.\n[advanced]\nTell a story.\n"
            << "story-tasks.txt: nothing for intermediate";
        // The null text makes writeFiles skip the file after the test has removed the good copy,
        // so the directory has no glossary at all.
        QTest::newRow("glossary left out")
            << "glossary.txt" << QString() << "content file glossary.txt cannot be read";
        QTest::newRow("glossary line without meaning")
            << "glossary.txt"
            << "just = only\nreally\n"
            << "glossary.txt, line 2: expected \"word = meaning\"";
    }
    // First proves that the minimal content loads, then breaks one file of it, so that an error in
    // the last step can only come from the row's own text.
    void malformedContentStopsLoading() {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QHash<QString, QString> files = minimalFiles();
        // With no files at all, the error has to name the glossary.
        QVERIFY(loadError(dir.path()).contains("glossary.txt")); // empty directory
        writeFiles(dir.path(), files);
        QCOMPARE(loadError(dir.path()), QString()); // the fixture itself is sound
        // Removal matters for the row with a null text, where nothing is written afterwards. For
        // topic-02-more.txt there is nothing to remove, and the false that remove() returns is
        // ignored.
        QDir(dir.path()).remove(file);
        // Emptying the map keeps the next writeFiles call to the row's file; the other minimal
        // files are already on disk.
        files.clear();
        files.insert(file, text);
        writeFiles(dir.path(), files);
        const QString error = loadError(dir.path());
        // The row gives only part of the message, so the loader may put more text around it.
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    // A bare word takes the glossary's general sense, not a sense the file
    // wrote for another sentence; a word the glossary lacks takes the file's.
    void bareWordsTakeTheGlossaryMeaningFirst() {
        QTemporaryDir dir;
        QHash<QString, QString> files = minimalFiles();
        // The sentence with its own sense of "just" stands before the one with the bare word. If
        // the file's senses were tried first, the second sentence would get "a moment ago" and the
        // test would fail.
        files["topic-01-home.txt"] += "[beginner casual]\n"
                                      "We just got home. | P. | home = where you live | "
                                      "just = a moment ago\n"
                                      "I just cook at home on Sundays. | P. | home | just\n";
        writeFiles(dir.path(), files);
        const Content content(dir.path());
        // find() looks a sentence up by its text. The pointer is checked before use because a
        // sentence that is not found must fail the test, not crash it.
        const BankSentence* s = content.find("I just cook at home on Sundays.");
        QVERIFY(s);
        // "just" is in the glossary, so the bare word takes that meaning, while "home" is not and
        // falls back on the sense given in the sentence before.
        QCOMPARE(s->boosters.at(0).meaning, QString("only, simply"));
        QCOMPARE(s->vocab.at(0).meaning, QString("where you live"));
        // A meaning written in the sentence's own line beats the glossary for that sentence.
        QCOMPARE(content.find("We just got home.")->boosters.at(0).meaning,
                 QString("a moment ago"));
    }

    // One sentence in an otherwise sound content; what the check says of it.
    void checkFindsWhatATeacherWould_data() {
        // Each faulty line must have exactly one fault, since the test accepts one problem and no
        // more. A new row therefore needs a fitting length, words the dictionary knows, a capital
        // letter and a note word from the sentence, apart from the point it tests.
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("problem"); // empty: none expected
        QTest::newRow("sound") << "beginner"
                               << "We just walk to the park. | P. | park = a green place | just"
                               << "";
        // The note has "bake" and the sentence "baking": an inflected form counts as the word
        // being there.
        QTest::newRow("inflected note word")
            << "beginner"
            << "We were just baking bread. | P. | bake = cook in an oven | just"
            << "";
        QTest::newRow("unknown word")
            << "beginner"
            << "We just walk to the zorblax. | P. | walk = go on foot | just"
            << "the recognizer cannot say zorblax";
        // A number in figures is checked like a word, and the dictionary has no entry for it.
        QTest::newRow("digits")
            << "beginner"
            << "I just wake up at 7 on Mondays. | P. | wake up = stop sleeping | just"
            << "the recognizer cannot say 7";
        // The sentence has fifteen words, from "On" to "dog", against a limit of ten.
        QTest::newRow("too long for a beginner")
            << "beginner"
            << "On Sundays I just walk to the park with my two sisters and our dog. | P. | "
               "park = a green place | just"
            << "15 words; beginner sentences have 4 to 10";
        // Five words would be fine for a beginner, whose sentences have 4 to 10, so the limits
        // must follow the level of the section.
        QTest::newRow("too short for advanced")
            << "advanced"
            << "I just walk there daily. | P. | daily = every day | just"
            << "5 words; advanced sentences have 12 to 26";
        QTest::newRow("British spelling")
            << "beginner"
            << "My favourite shirt is just blue. | P. | shirt = a top | just"
            << "British spelling favourite (favorite)";
        // The British word is not reported a second time on its own: the mix is the one problem
        // for this sentence.
        QTest::newRow("mixed spelling")
            << "beginner"
            << "My favourite color is just blue. | P. | color = a shade | just"
            << "mixes British (favourite (favorite)) and American (color)";
        // The sentence has no British spelling here; the grammar note is checked as well.
        QTest::newRow("British spelling in a note")
            << "beginner"
            << "I just walk to the park. | Used to realise a plan. | park = p | just"
            << "British spelling realise (realize)";
        QTest::newRow("note word not in the sentence")
            << "beginner"
            << "We just walk to the park. | P. | garden = a green place | just"
            << "the note word \"garden\" is not in";
        QTest::newRow("no capital letter")
            << "beginner"
            << "we just walk to the park. | P. | park = a green place | just"
            << "does not start with a capital letter";
    }
    void checkFindsWhatATeacherWould() {
        QFETCH(QString, level);
        QFETCH(QString, line);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        QHash<QString, QString> files = minimalFiles();
        files["topic-01-home.txt"] += QString("[%1 travel]\n%2\n").arg(level, line);
        writeFiles(dir.path(), files);
        const Content content(dir.path());
        const QStringList problems = contentProblems(content, dictionary());
        if (problem.isEmpty()) {
            // The "sound" row also shows that the minimal content has no problems of its own,
            // which the count of one in the other rows relies on.
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        } else {
            // Must come before the at(0) calls, which need a non-empty list.
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems.at(0).contains(problem), qPrintable(problems.at(0)));
            QVERIFY2(problems.at(0).startsWith("topic-01-home.txt line 14: "),
                     qPrintable(problems.at(0)));
        }
    }

    // The benchmark is never edited, so only a mix of spellings counts there.
    void benchmarkIsCheckedOnlyForMixedSpelling() {
        QTemporaryDir dir;
        QHash<QString, QString> files = minimalFiles();
        // "criticised" alone is British but not mixed, so it must pass, while "favourite" next to
        // "color" must not. The advanced sentence has three words, below the 12 asked of advanced
        // topic sentences, and must raise no problem either.
        files["benchmark.txt"] = "[beginner]\nThe plan was criticised.\n[intermediate]\n"
                                 "My favourite color is red.\n[advanced]\nAll good here.\n";
        writeFiles(dir.path(), files);
        const QStringList problems = contentProblems(Content(dir.path()), dictionary());
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.at(0).startsWith("benchmark.txt [intermediate]: mixes British"),
                 qPrintable(problems.at(0)));
    }

    // The first rows each stand for one spelling pattern. The "stays" rows look like those
    // patterns but are spelled the same in American English, so a plain swap of endings would get
    // them wrong.
    void americanSpelling_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("american"); // empty: not a British spelling
        QTest::newRow("our") << "colour"
                             << "color";
        QTest::newRow("our, derived") << "neighbourhood"
                                      << "neighborhood";
        QTest::newRow("ise") << "organised"
                             << "organized";
        QTest::newRow("isation") << "realisation"
                                 << "realization";
        QTest::newRow("re") << "centre"
                            << "center";
        QTest::newRow("double l") << "travelling"
                                  << "traveling";
        QTest::newRow("practise") << "practising"
                                  << "practicing";
        QTest::newRow("exercise stays") << "exercise"
                                        << "";
        QTest::newRow("surprise stays") << "surprised"
                                        << "";
        QTest::newRow("hour stays") << "hour"
                                    << "";
        QTest::newRow("tour stays") << "tours"
                                    << "";
        QTest::newRow("genre stays") << "genre"
                                     << "";
        // A word that is already American gives an empty result, not the word itself.
        QTest::newRow("already American") << "color"
                                          << "";
    }
    void americanSpelling() {
        QFETCH(QString, word);
        QFETCH(QString, american);
        // The full name is needed because this slot has the same name as the function and would
        // hide it inside the class.
        QCOMPARE(velorin::server::americanSpelling(word), american);
    }
};

// The guiless main sets up a QCoreApplication, so the tests need no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerContent)
#include "tst_server_content.moc"
