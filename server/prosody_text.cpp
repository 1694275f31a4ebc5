#include "prosody_text.h"

#include <QRegularExpression>
#include <QSet>

namespace velorin::server {

namespace {

const QSet<QString>& whWords() {
    static const QSet<QString> s{
        QStringLiteral("what"),  QStringLiteral("where"), QStringLiteral("when"),
        QStringLiteral("why"),   QStringLiteral("who"),   QStringLiteral("whom"),
        QStringLiteral("whose"), QStringLiteral("which"), QStringLiteral("how")};
    return s;
}

// Verbs that open a yes/no question and close a tag.
const QSet<QString>& auxiliaries() {
    static const QSet<QString> s = [] {
        QSet<QString> out;
        for (const char* w : {"am",    "is",       "are",    "was",      "were",      "do",
                              "does",  "did",      "have",   "has",      "had",       "can",
                              "could", "will",     "would",  "shall",    "should",    "may",
                              "might", "must",     "isn't",  "aren't",   "wasn't",    "weren't",
                              "don't", "doesn't",  "didn't", "haven't",  "hasn't",    "hadn't",
                              "can't", "couldn't", "won't",  "wouldn't", "shouldn't", "mustn't"})
            out.insert(QString::fromLatin1(w));
        return out;
    }();
    return s;
}

const QSet<QString>& pronouns() {
    static const QSet<QString> s{QStringLiteral("i"),    QStringLiteral("you"),
                                 QStringLiteral("he"),   QStringLiteral("she"),
                                 QStringLiteral("it"),   QStringLiteral("we"),
                                 QStringLiteral("they"), QStringLiteral("there"),
                                 QStringLiteral("that"), QStringLiteral("this")};
    return s;
}

// Words that start a clause: a pause before them is natural.
const QSet<QString>& clauseStarts() {
    static const QSet<QString> s = [] {
        QSet<QString> out;
        for (const char* w :
             {"and", "but", "or", "because", "so", "which", "who", "that", "when", "if", "while",
              "although", "though", "where", "unless", "until", "before", "after", "since"})
            out.insert(QString::fromLatin1(w));
        return out;
    }();
    return s;
}

const QSet<QString>& prepositions() {
    static const QSet<QString> s = [] {
        QSet<QString> out;
        for (const char* w :
             {"of",      "to",     "in",      "on",     "at",     "for",    "with", "from",
              "by",      "about",  "into",    "onto",   "over",   "under",  "near", "between",
              "through", "during", "without", "behind", "across", "around", "up",   "down"})
            out.insert(QString::fromLatin1(w));
        return out;
    }();
    return s;
}

// Letters, digits and the apostrophe of a token, lower-cased.
QString bare(const QString& token) {
    QString out;
    for (const QChar c : token)
        if (c.isLetterOrNumber() || c == QLatin1Char('\'') || c == QChar(0x2019))
            out += c == QChar(0x2019) ? QLatin1Char('\'') : c.toLower();
    while (out.startsWith(QLatin1Char('\'')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('\'')))
        out.chop(1);
    return out;
}

QStringList bareWords(const QString& text) {
    QStringList out;
    for (const QString& t :
         text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const QString b = bare(t);
        if (!b.isEmpty())
            out << b;
    }
    return out;
}

// How many syllables espeak-ng's phoneme names hold: one per vowel (or
// syllabic consonant), whatever marks and consonants surround them.
int vowels(const QString& names) {
    // Longest first: "aI@" is one vowel, not "aI" and "@".
    static const char* const kVowels[] = {
        "aI@", "aI3", "aU@", "aU3", "i@3", "aa", "aI", "aU", "eI", "oU", "OI", "e@",
        "i@",  "U@",  "A@",  "o@",  "O@",  "A:", "O:", "3:", "i:", "u:", "a#", "I#",
        "I2",  "@L",  "@2",  "@5",  "n-",  "l-", "m-", "@",  "3",  "a",  "0",  "E",
        "I",   "i",   "U",   "u",   "V",   "e",  "o",  "A",  "O",  "L"};
    int n = 0;
    for (qsizetype at = 0; at < names.size();) {
        qsizetype length = 1;
        for (const char* v : kVowels) {
            const QLatin1String name(v);
            if (QStringView(names).mid(at).startsWith(name)) {
                ++n;
                length = name.size();
                break;
            }
        }
        at += length;
    }
    return n;
}

bool endsPhrase(const QString& token) {
    static const QString marks = QStringLiteral(",;:.!?)\u2014\u2013\u2026\"");
    QString t = token;
    while (!t.isEmpty() && (t.back() == QLatin1Char('"') || t.back() == QLatin1Char('\'') ||
                            t.back() == QChar(0x201D) || t.back() == QChar(0x2019)))
        t.chop(1);
    return !t.isEmpty() && marks.contains(t.back());
}

bool isFocus(const QString& token, bool allCapitals) {
    if (token.startsWith(QLatin1Char('*')) && token.count(QLatin1Char('*')) >= 2)
        return true;
    if (allCapitals)
        return false;
    int letters = 0;
    for (const QChar c : token) {
        if (!c.isLetter())
            continue;
        if (!c.isUpper())
            return false;
        ++letters;
    }
    return letters >= 2;
}

} // namespace

QString contourName(Contour c) {
    switch (c) {
    case Contour::Rise:
        return QStringLiteral("rise");
    case Contour::Fall:
        return QStringLiteral("fall");
    case Contour::Level:
        break;
    }
    return QStringLiteral("level");
}

bool isContourName(const QString& name, bool heard) {
    return name == QLatin1String("rise") || name == QLatin1String("fall") ||
           (heard && name == QLatin1String("level"));
}

bool isFunctionWord(const QString& word) {
    static const QSet<QString> s = [] {
        QSet<QString> out;
        for (const char* w :
             {"a",       "an",    "the",    "my",   "your",   "his",   "her",     "its",
              "our",     "their", "me",     "him",  "us",     "them",  "and",     "or",
              "but",     "so",    "as",     "than", "then",   "some",  "any",     "be",
              "been",    "being", "it's",   "i'm",  "you're", "he's",  "she's",   "we're",
              "they're", "i'll",  "you'll", "i've", "i'd",    "let's", "not",     "no",
              "yes",     "very",  "just",   "too",  "also",   "if",    "because", "when",
              "while",   "what",  "where",  "who",  "why",    "how",   "which"})
            out.insert(QString::fromLatin1(w));
        out.unite(auxiliaries());
        out.unite(pronouns());
        out.unite(prepositions());
        return out;
    }();
    return s.contains(word.toLower());
}

std::optional<Contour> expectedContour(const QString& text) {
    QString t = text.trimmed();
    while (!t.isEmpty() && QStringLiteral("\"')]\u201D\u2019 ").contains(t.back()))
        t.chop(1);
    if (t.isEmpty())
        return std::nullopt;
    const QChar last = t.back();
    // The last sentence decides how the voice ends.
    const qsizetype cut =
        t.left(t.size() - 1).lastIndexOf(QRegularExpression(QStringLiteral("[.!?]")));
    const QString sentence = t.mid(cut + 1);
    const QStringList words = bareWords(sentence);
    if (words.isEmpty())
        return std::nullopt;
    const bool opensWh = whWords().contains(words.first());
    if (last != QLatin1Char('?')) {
        if (last == QLatin1Char('.') || last == QLatin1Char('!') || opensWh)
            return Contour::Fall;
        // Unpunctuated: a question only when a verb opens it.
        return auxiliaries().contains(words.first()) ? Contour::Rise : Contour::Fall;
    }
    // A tag question ("..., isn't it?", "..., right?") rises to ask and
    // falls to agree: either is right.
    const qsizetype comma = sentence.lastIndexOf(QLatin1Char(','));
    if (comma > 0) {
        const QStringList tag = bareWords(sentence.mid(comma + 1));
        const bool auxTag = tag.size() == 2 && auxiliaries().contains(tag[0]) &&
                            (pronouns().contains(tag[1]) || tag[1] == QLatin1String("not"));
        const bool wordTag =
            tag.size() == 1 && QStringList{QStringLiteral("right"), QStringLiteral("okay"),
                                           QStringLiteral("ok"), QStringLiteral("eh")}
                                   .contains(tag[0]);
        if (auxTag || wordTag)
            return std::nullopt;
    }
    if (opensWh)
        return Contour::Fall;
    // "Tea or coffee?" falls when it offers a choice and rises when it asks
    // whether either is wanted: the text cannot tell.
    if (words.contains(QStringLiteral("or")))
        return std::nullopt;
    return Contour::Rise;
}

LexicalStress stressFromEspeak(const QString& names) {
    LexicalStress out;
    out.syllables = vowels(names);
    const qsizetype mark = names.indexOf(QLatin1Char('\''));
    if (mark >= 0 && out.syllables > 0)
        out.primary = std::min(vowels(names.left(mark)), out.syllables - 1);
    return out;
}

SentencePlan planSentence(const QString& text,
                          const std::function<QString(const QString&)>& namesOf) {
    SentencePlan plan;
    plan.contour = expectedContour(text);
    const QStringList tokens =
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    bool allCapitals = true;
    for (const QChar c : text)
        if (c.isLetter() && !c.isUpper())
            allCapitals = false;
    std::vector<bool> focus;
    std::vector<bool> marked; // punctuation follows the word
    for (int i = 0; i < tokens.size(); ++i) {
        const QString word = bare(tokens[i]);
        if (word.isEmpty()) {
            // A dash or a lone mark between words ends a phrase too.
            if (!marked.empty())
                marked.back() = true;
            continue;
        }
        WordPlan w;
        w.index = i;
        w.word = word;
        const LexicalStress s = stressFromEspeak(namesOf ? namesOf(word) : QString());
        w.syllables = s.syllables;
        w.stressSyllable = s.primary;
        plan.words.push_back(w);
        focus.push_back(isFocus(tokens[i], allCapitals));
        marked.push_back(endsPhrase(tokens[i]));
    }
    const bool anyFocus = std::find(focus.begin(), focus.end(), true) != focus.end();
    const size_t n = plan.words.size();
    for (size_t i = 0; i < n; ++i) {
        WordPlan& w = plan.words[i];
        w.sentenceStress = anyFocus ? bool(focus[i]) : !isFunctionWord(w.word);
        if (i + 1 == n || marked[i]) {
            w.pauseNatural = true;
            continue;
        }
        const QString& next = plan.words[i + 1].word;
        if (clauseStarts().contains(next) || whWords().contains(next)) {
            w.pauseNatural = true;
            continue;
        }
        // A long sentence may breathe before a phrase that follows a
        // content word; an article, a preposition or a short sentence
        // holds its words together.
        w.pauseNatural = n >= 8 && !isFunctionWord(w.word) && prepositions().contains(next);
    }
    return plan;
}

} // namespace velorin::server
