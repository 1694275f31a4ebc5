/*
 * Checks the word diff and the accuracy scores derived from it, first with hand-written tables and
 * then with seeded random sentences. The random test compares each result with two independent
 * calculations kept here: editDistance() gives the least number of edits, and referenceScript()
 * gives the exact script, including which edit wins a tie. render() turns diffs into the same text
 * form as the tables and the reference, so one string comparison covers words, phrases and order.
 * The target comes first and the spoken text second throughout, and swapping them would turn
 * missing words into extra ones.
 */
#include "word_diff.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

// "spoken>target [spokenPhrase|targetPhrase]", with "-" for an absent word,
// so a table row can spell out a whole edit script.
QString render(const WordDiff& d) {
    // A left-out "would" after "i" reads "->would [|i would]". Passing all four values in one
    // arg() call keeps a percent sign inside a word from being taken for a place marker.
    return QStringLiteral("%1>%2 [%3|%4]")
        .arg(d.spoken.value_or(QStringLiteral("-")), d.target.value_or(QStringLiteral("-")),
             d.spokenPhrase, d.targetPhrase);
}

QStringList render(const QList<WordDiff>& diffs) {
    QStringList out;
    for (const WordDiff& d : diffs)
        out.append(render(d));
    return out;
}

// Plain recursive-free edit distance over word lists, written independently of
// the implementation (two rolling rows, no backtracking).
int editDistance(const QStringList& a, const QStringList& b) {
    // `prev` is the finished row for the first i-1 words of `a`, `cur` the row being filled. The
    // extra column stands for the empty prefix of `b`.
    std::vector<int> prev(size_t(b.size()) + 1), cur(size_t(b.size()) + 1);
    // From no words to j words takes j insertions.
    for (int j = 0; j <= b.size(); ++j)
        prev[size_t(j)] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Going from i words to none takes i deletions.
        cur[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The three candidates are keeping or replacing the word, dropping a[i-1], and adding
            // b[j-1].
            cur[size_t(j)] =
                std::min({prev[size_t(j - 1)] + cost, prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1});
        }
        // After the swap the finished row is in `prev`, so the result is read from there. That
        // also works for an empty `a`, where the loop never runs and the answer is b.size().
        std::swap(prev, cur);
    }
    return prev[size_t(b.size())];
}

// The backtracking rules applied naively to a full table of QStrings: a
// second opinion on the buffered, id-based implementation.
QStringList referenceScript(const QStringList& t, const QStringList& s) {
    const qsizetype n = t.size(), m = s.size();
    // d[i][j] is the cheapest way to align the first i target words with the first j spoken words.
    // The whole table is kept because the walk back needs all rows.
    QList<QList<int>> d(n + 1, QList<int>(m + 1));
    for (qsizetype i = 0; i <= n; ++i)
        for (qsizetype j = 0; j <= m; ++j)
            d[i][j] = i == 0   ? int(j)
                      : j == 0 ? int(i)
                               : std::min({d[i - 1][j - 1] + (t[i - 1] == s[j - 1] ? 0 : 1),
                                           d[i - 1][j] + 1, d[i][j - 1] + 1});
    // `k` counts from 1 and must not be 0. The phrase is the word with the one before it, or the
    // word alone at the start of the sentence: for "i would like", k = 1 gives "i" and k = 2 gives
    // "i would".
    auto phrase = [](const QStringList& w, qsizetype k) {
        return k > 1 ? w[k - 2] + ' ' + w[k - 1] : w[k - 1];
    };
    QStringList out;
    // The walk starts at the ends of both sentences, so each entry is prepended to bring the
    // script back into reading order.
    qsizetype i = n, j = m;
    while (i > 0 || j > 0) {
        // The order of the branches settles ties: match, replacement, missing word, extra word.
        // For "hello" against "hello hello" the last spoken word matches first, which leaves the
        // first one as the extra. Reordering the branches changes scripts but not their length.
        if (i > 0 && j > 0 && t[i - 1] == s[j - 1] && d[i][j] == d[i - 1][j - 1]) {
            --i, --j;
        } else if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + 1) {
            out.prepend(QStringLiteral("%1>%2 [%3|%4]")
                            .arg(s[j - 1], t[i - 1], phrase(s, j), phrase(t, i)));
            --i, --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
            // A missing word has no spoken side, so its spoken phrase stays empty; the extra word
            // below mirrors this.
            out.prepend(QStringLiteral("->%1 [|%2]").arg(t[i - 1], phrase(t, i)));
            --i;
        } else {
            // `j` is above 0 here: with j at 0, d[i][0] is i, and the branch for missing words has
            // already taken it.
            out.prepend(QStringLiteral("%1>- [%2|]").arg(s[j - 1], phrase(s, j)));
            --j;
        }
    }
    return out;
}

// True when `part` can be obtained from `whole` by deleting elements.
bool isSubsequence(const QStringList& part, const QStringList& whole) {
    // `k` is the number of elements of `part` found so far. Each element of `whole` serves at most
    // once, so {a, a} is not contained in {a, b}: k stops at 1.
    qsizetype k = 0;
    for (const QString& w : whole)
        if (k < part.size() && part[k] == w)
            ++k;
    return k == part.size();
}

} // namespace

class TestWordDiff : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalize_data();
    void normalize();
    void diff_data();
    void diff();
    void accuracyRounding_data();
    void accuracyRounding();
    void randomWordLists();
};

void TestWordDiff::normalize_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("case and punctuation")
        << "Don't worry, it's FINE!" << QStringList{"don't", "worry", "it's", "fine"};
    // Only the straight apostrophe belongs to a word. U+2019 acts as a separator, which later
    // costs two edits in the diff table.
    QTest::newRow("typographic apostrophe splits")
        << QStringLiteral("I\u2019m") << QStringList{"i", "m"};
    QTest::newRow("tabs, line breaks, runs of blanks")
        << "  a\tb\r\nc   d  " << QStringList{"a", "b", "c", "d"};
    // Letters outside a-z split a word instead of being replaced by a plain one, and the Arabic
    // word disappears without leaving an empty entry.
    QTest::newRow("accented and non-Latin letters separate")
        << QStringLiteral("caf\u00e9 na\u00efve \u0645\u0631\u062d\u0628\u0627 ok")
        << QStringList{"caf", "na", "ve", "ok"};
    QTest::newRow("digits with units") << "5km 3.5 kg" << QStringList{"5km", "3", "5", "kg"};
    QTest::newRow("emoji outside the BMP")
        << QStringLiteral("hi\U0001F600there") << QStringList{"hi", "there"};
    // Full Unicode lower-casing: the Kelvin sign becomes an ASCII k.
    QTest::newRow("kelvin sign lowers to k") << QStringLiteral("\u212Aing") << QStringList{"king"};
    QTest::newRow("punctuation only") << "?!, -- ..." << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestWordDiff::normalize() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    // Tests the internal helper directly, because the diff tests see its result only indirectly.
    QCOMPARE(word_diff_detail::_normalize(text), words);
}

void TestWordDiff::diff_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<int>("percent");

    // The target has eight words and the script three edits: 1 - 3/8 = 62.5 %, and the whole
    // percentage rounds the half up to 63.
    QTest::newRow("worked example") << "I would like a cup of coffee, please."
                                    << "I like the cup of tea please"
                                    << QStringList{"->would [|i would]", "the>a [like the|like a]",
                                                   "tea>coffee [of tea|of coffee]"}
                                    << 62.5 << 63;
    QTest::newRow("one word said twice: first occurrence is the extra")
        << "hello"
        << "hello hello" << QStringList{"hello>- [hello|]"} << 0.0 << 0;
    // The target has three words and the speech four, "i m fine thanks". One extra and one
    // replacement give 1 - 2/3, shown as 33.3.
    QTest::newRow("typographic against straight apostrophe")
        << "I'm fine, thanks." << QStringLiteral("I\u2019m fine thanks")
        << QStringList{"i>- [i|]", "m>i'm [i m|i'm]"} << 33.3 << 33;
    QTest::newRow("case and punctuation only") << "Hello, World!"
                                               << "hello world" << QStringList{} << 100.0 << 100;
    // Two replacements cost as much as moving a word by one deletion and one insertion;
    // replacements win the tie.
    QTest::newRow("swapped words")
        << "a b"
        << "b a" << QStringList{"b>a [b|a]", "a>b [b a|a b]"} << 0.0 << 0;
    // With no target words there is nothing to divide by, and the score is defined as 0, not 100,
    // even though the texts agree.
    QTest::newRow("both empty") << ""
                                << "" << QStringList{} << 0.0 << 0;
    QTest::newRow("target empty") << ""
                                  << "well, hi there"
                                  << QStringList{"well>- [well|]", "hi>- [well hi|]",
                                                 "there>- [hi there|]"}
                                  << 0.0 << 0;
    QTest::newRow("spoken empty") << "Good morning"
                                  << ""
                                  << QStringList{"->good [|good]", "->morning [|good morning]"}
                                  << 0.0 << 0;
    QTest::newRow("punctuation-only target counts as empty")
        << "?!"
        << "yes" << QStringList{"yes>- [yes|]"} << 0.0 << 0;
    QTest::newRow("punctuation-only spoken")
        << "Yes please"
        << "... !" << QStringList{"->yes [|yes]", "->please [|yes please]"} << 0.0 << 0;
    // From the end, replacing "car" and dropping it cost the same: the
    // substitution is reported and "big" becomes the missing word.
    QTest::newRow("substitution preferred to missing word")
        << "big car"
        << "bus" << QStringList{"->big [|big]", "bus>car [bus|big car]"} << 0.0 << 0;
    // Many extra words push the raw score below zero; it is held at 0.
    QTest::newRow("extra words clamp at zero")
        << "go"
        << "go go go go" << QStringList{"go>- [go|]", "go>- [go go|]", "go>- [go go|]"} << 0.0 << 0;
    QTest::newRow("one edit in eight words")
        << "one two three four five six seven eight"
        << "one two three four five six seven ate"
        << QStringList{"ate>eight [seven ate|seven eight]"} << 87.5 << 88;
}

void TestWordDiff::diff() {
    QFETCH(QString, target);
    QFETCH(QString, spoken);
    QFETCH(QStringList, script);
    QFETCH(double, accuracy);
    QFETCH(int, percent);

    QCOMPARE(render(diffWords(target, spoken)), script);
    // QCOMPARE allows doubles only a tiny relative difference, so the function has to return the
    // value already rounded to one decimal: 33.33 would not pass for 33.3.
    QCOMPARE(wordAccuracy(target, spoken), accuracy);
    QCOMPARE(wordAccuracyPercent(target, spoken), percent);
}

void TestWordDiff::accuracyRounding_data() {
    QTest::addColumn<int>("words");
    QTest::addColumn<int>("edits");
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<int>("percent");

    QTest::newRow("2 of 3") << 3 << 2 << 33.3 << 33;
    QTest::newRow("1 of 3") << 3 << 1 << 66.7 << 67;
    QTest::newRow("1 of 8") << 8 << 1 << 87.5 << 88;
    // Exact halves in the second decimal round up even where the binary
    // value of 1 - e/n falls just below them.
    QTest::newRow("79 of 80 (1.25)") << 80 << 79 << 1.3 << 1;
    // One decimal gives 6.3 but the whole percentage 6, since 6.25 lies above a half step for the
    // first and below one for the second.
    QTest::newRow("15 of 16 (6.25)") << 16 << 15 << 6.3 << 6;
    QTest::newRow("3 of 40 (92.5)") << 40 << 3 << 92.5 << 93;
    // The whole percentage can reach 100 although one word is wrong, so 100 does not prove a
    // perfect match.
    QTest::newRow("1 of 400 (99.75)") << 400 << 1 << 99.8 << 100;
    QTest::newRow("199 of 200 (0.5)") << 200 << 199 << 0.5 << 1;
    QTest::newRow("none") << 5 << 0 << 100.0 << 100;
}

void TestWordDiff::accuracyRounding() {
    QFETCH(int, words);
    QFETCH(int, edits);
    QFETCH(double, accuracy);
    QFETCH(int, percent);

    QStringList target, spoken;
    // The first `edits` words are replaced by ones the target lacks, and the rest are equal at the
    // same positions. The distance is therefore exactly `edits`, provided it does not exceed
    // `words`.
    for (int k = 0; k < words; ++k) {
        target.append(QStringLiteral("w%1").arg(k));
        spoken.append(k < edits ? QStringLiteral("x%1").arg(k) : target.last());
    }
    QCOMPARE(wordAccuracy(target.join(' '), spoken.join(' ')), accuracy);
    QCOMPARE(wordAccuracyPercent(target.join(' '), spoken.join(' ')), percent);
}

void TestWordDiff::randomWordLists() {
    // A small vocabulary makes matches, repeats and ties common.
    const QStringList vocab{"a", "the", "cup", "of", "tea", "i'm", "go", "went", "x1", "it's"};
    // Each piece holds a blank or line break and no letter, digit or apostrophe, so neighbouring
    // words cannot merge and no new words arise.
    const QStringList glue{" ", ", ", "! ", " \t", " -- ", "\n"};
    // Fixed, so each run tests the same sentences and a reported round can be repeated.
    const quint32 seed = 20261215;
    QRandomGenerator rng(seed);
    auto randomWords = [&](int maxLen) {
        QStringList out;
        // bounded() excludes its upper limit, so lengths run from 0 to maxLen and empty sentences
        // are among the cases.
        const int len = rng.bounded(maxLen + 1);
        for (int k = 0; k < len; ++k)
            out.append(vocab[rng.bounded(vocab.size())]);
        return out;
    };
    // Case and punctuation noise that normalization must remove.
    auto dress = [&](const QStringList& words) {
        QString out;
        for (const QString& w : words) {
            // Upper case is undone by normalization because the vocabulary is plain ASCII.
            out += rng.bounded(2) ? w.toUpper() : w;
            out += glue[rng.bounded(glue.size())];
        }
        return out;
    };

    for (int round = 0; round < 3000; ++round) {
        // Every tenth round allows up to 45 words instead of 12, which adds long inputs without
        // slowing down all rounds.
        const QStringList t = randomWords(round % 10 == 0 ? 45 : 12);
        const QStringList s = randomWords(round % 10 == 0 ? 45 : 12);
        const QString targetText = dress(t);
        const QString spokenText = dress(s);
        const auto context = QStringLiteral("seed %1 round %2: \"%3\" vs \"%4\"")
                                 .arg(seed)
                                 .arg(round)
                                 .arg(targetText, spokenText);

        const QList<WordDiff> diffs = diffWords(targetText, spokenText);
        // The references work on the plain word lists while diffWords() gets the dressed text, so
        // a normalization error shows up as a mismatch too.
        const int distance = editDistance(t, s);
        // Equal length shows that the script is minimal; the next check also fixes which of
        // several minimal scripts is chosen.
        QVERIFY2(diffs.size() == distance, qPrintable(context));
        QVERIFY2(render(diffs) == referenceScript(t, s), qPrintable(context));

        QStringList targetsInScript, spokenInScript;
        for (const WordDiff& d : diffs) {
            QVERIFY2(d.spoken || d.target, qPrintable(context));
            if (d.target) {
                targetsInScript.append(*d.target);
                // Either the word opens the sentence and is its own phrase, or the phrase ends
                // with a blank and the word. The blank keeps "went" from passing as the end of a
                // longer word.
                QVERIFY2(d.targetPhrase == *d.target ||
                             d.targetPhrase.endsWith(QLatin1Char(' ') + *d.target),
                         qPrintable(context));
            } else {
                QVERIFY2(d.targetPhrase.isEmpty(), qPrintable(context));
            }
            if (d.spoken) {
                spokenInScript.append(*d.spoken);
                QVERIFY2(d.spokenPhrase == *d.spoken ||
                             d.spokenPhrase.endsWith(QLatin1Char(' ') + *d.spoken),
                         qPrintable(context));
            } else {
                QVERIFY2(d.spokenPhrase.isEmpty(), qPrintable(context));
            }
        }
        // The script is an alignment: its words appear in order on each side,
        // and what is left over on both sides is the same number of matches.
        QVERIFY2(isSubsequence(targetsInScript, t), qPrintable(context));
        QVERIFY2(isSubsequence(spokenInScript, s), qPrintable(context));
        // In the worked example of the table, 8 target words less 3 in the script and 7 spoken
        // words less 2 both leave 5 matches.
        QVERIFY2(t.size() - targetsInScript.size() == s.size() - spokenInScript.size(),
                 qPrintable(context));

        const double accuracy = wordAccuracy(targetText, spokenText);
        const int percent = wordAccuracyPercent(targetText, spokenText);
        QVERIFY2(accuracy >= 0.0 && accuracy <= 100.0, qPrintable(context));
        QVERIFY2(percent >= 0 && percent <= 100, qPrintable(context));
        if (t.isEmpty()) {
            QVERIFY2(accuracy == 0.0 && percent == 0, qPrintable(context));
        } else {
            // More edits than target words would make the score negative, hence the clamp: 4 edits
            // on 2 words give -1, held at 0. The cast avoids integer division.
            const double raw = std::clamp(1.0 - double(distance) / t.size(), 0.0, 1.0) * 100.0;
            // Rounding to one decimal moves a value by at most 0.05, and to a whole percent by at
            // most 0.5. The small addition absorbs binary error at exact halves.
            QVERIFY2(std::abs(accuracy - raw) <= 0.05 + 1e-9, qPrintable(context));
            QVERIFY2(std::abs(percent - raw) <= 0.5 + 1e-9, qPrintable(context));
        }
    }
}

QTEST_GUILESS_MAIN(TestWordDiff)
#include "tst_word_diff.moc"
