// The sentence's words marked with what the word diff found at each place.
#include "word_marks.h"

#include <QtTest>

namespace {

// "word" as said, "-word" left out, "+word" added, "word=said" said instead.
QString render(const QList<WordMark>& marks) {
    // Marks are joined with single blanks, so a table row reads like the sentence itself and also
    // fixes the order of the marks.
    QStringList out;
    for (const WordMark& m : marks) {
        switch (m.kind) {
        case WordMark::Same:
            out.append(m.text);
            break;
        case WordMark::Missing:
            out.append(QLatin1Char('-') + m.text);
            break;
        case WordMark::Extra:
            out.append(QLatin1Char('+') + m.text);
            break;
        case WordMark::Different:
            // This is the only kind whose `said` is printed; for the others the tables do not
            // check it.
            out.append(m.text + QLatin1Char('=') + m.said);
            break;
        }
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

// The table test compares whole marked sentences, while readings() checks the maps that
// marksToVariant() builds from the same marks.
class TestWordMarks : public QObject {
    Q_OBJECT

private slots:
    void marks_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("marked");

        // The same word appears twice in the result: the spoken "is" is placed after "where", and
        // the target's own "is" stays at the end as missing.
        QTest::newRow("moved word: added where said, missing where meant")
            << "where the nearest train station is"
            << "where is the nearest train station"
            << "where +is the nearest train station -is";
        QTest::newRow("case and punctuation are the target's own") << "Where is it?"
                                                                   << "where is it"
                                                                   << "Where is it?";
        // The full stop stays on "apples." although the comparison ignores it; only the replaced
        // word carries what was said.
        QTest::newRow("a word said instead") << "I have three apples."
                                             << "I have tree apples"
                                             << "I have three=tree apples.";
        QTest::newRow("nothing said") << "Good morning"
                                      << ""
                                      << "-Good -morning";
        // An empty target gives no marks at all, so "hello" is not shown as added, unlike words
        // added after a real sentence.
        QTest::newRow("nothing to say") << ""
                                        << "hello"
                                        << "";
        // A greedy match of the first "the" would leave no place for the
        // diff's missing "the".
        QTest::newRow("equal words before the gap") << "the cat the dog"
                                                    << "the dog"
                                                    << "-the -cat the dog";
        // Extra words after the last target word have no following word to attach to and must
        // still be output.
        QTest::newRow("words added at the end") << "Thank you."
                                                << "thank you very much"
                                                << "Thank you. +very +much";
        // The comparison sees "train" and "station" as two words, but the sentence shows one. With
        // only half of it said, the whole is marked as different and not as missing.
        QTest::newRow("part of a hyphenated word left out") << "a train-station"
                                                            << "a train"
                                                            << "a train-station=train";
        // The dash contains no word, so nothing spoken can match it. It must neither vanish from
        // the sentence nor be marked as missing.
        QTest::newRow("lone punctuation stays with its word") << "Wait — what?"
                                                              << "wait what"
                                                              << "Wait — what?";
    }
    void marks() {
        QFETCH(QString, target);
        QFETCH(QString, spoken);
        QFETCH(QString, marked);
        QCOMPARE(render(markWords(target, spoken)), marked);
    }

    // What a screen reader says: every mark's kind in words, not only colour.
    void readings() {
        // Both last words are replaced, three by tree and birds by big, so the reading has to name
        // the expected word and the one said.
        const QVariantList marks = marksToVariant(
            markWords(QStringLiteral("I saw three birds"), QStringLiteral("I saw tree big")));
        QStringList readings;
        QStringList kinds;
        for (const QVariant& v : marks) {
            readings.append(v.toMap().value(QStringLiteral("reading")).toString());
            kinds.append(v.toMap().value(QStringLiteral("kind")).toString());
        }
        QCOMPARE(readings,
                 QStringList({"I", "saw", "three, you said tree", "birds, you said big"}));
        QCOMPARE(kinds, QStringList({"same", "same", "different", "different"}));

        // The marks are where, +is, the, station, -is. Index 1 is therefore the added word and the
        // last entry the missing one: same text, told apart only by the reading's ending.
        const QVariantList moved = marksToVariant(markWords(
            QStringLiteral("where the station is"), QStringLiteral("where is the station")));
        QCOMPARE(moved.at(1).toMap().value(QStringLiteral("reading")).toString(),
                 QStringLiteral("is, extra"));
        QCOMPARE(moved.last().toMap().value(QStringLiteral("reading")).toString(),
                 QStringLiteral("is, missing"));
    }
};

QTEST_GUILESS_MAIN(TestWordMarks)
#include "tst_word_marks.moc"
