#include "content_check.h"
#include "scoring.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace velorin::server {

namespace {

// British spellings that follow no pattern below, with their American form.
const QHash<QString, QString>& irregularSpellings() {
    static const QHash<QString, QString> map{
        {"travelled", "traveled"},
        {"travelling", "traveling"},
        {"traveller", "traveler"},
        {"travellers", "travelers"},
        {"cancelled", "canceled"},
        {"cancelling", "canceling"},
        {"labelled", "labeled"},
        {"labelling", "labeling"},
        {"modelled", "modeled"},
        {"modelling", "modeling"},
        {"fuelled", "fueled"},
        {"levelled", "leveled"},
        {"counselling", "counseling"},
        {"counsellor", "counselor"},
        {"jewellery", "jewelry"},
        {"marvellous", "marvelous"},
        {"signalled", "signaled"},
        {"quarrelled", "quarreled"},
        {"dialled", "dialed"},
        {"dialling", "dialing"},
        {"totalled", "totaled"},
        {"channelled", "channeled"},
        {"woollen", "woolen"},
        {"snorkelling", "snorkeling"},
        {"enrol", "enroll"},
        {"enrolment", "enrollment"},
        {"fulfil", "fulfill"},
        {"fulfilment", "fulfillment"},
        {"skilful", "skillful"},
        {"skilfully", "skillfully"},
        {"instalment", "installment"},
        {"wilful", "willful"},
        {"grey", "gray"},
        {"greyish", "grayish"},
        {"cheque", "check"},
        {"cheques", "checks"},
        {"tyre", "tire"},
        {"tyres", "tires"},
        {"pyjamas", "pajamas"},
        {"aluminium", "aluminum"},
        {"mum", "mom"},
        {"mums", "moms"},
        {"programme", "program"},
        {"programmes", "programs"},
        {"practise", "practice"},
        {"practised", "practiced"},
        {"practises", "practices"},
        {"practising", "practicing"},
        {"licence", "license"},
        {"licences", "licenses"},
        {"defence", "defense"},
        {"offence", "offense"},
        {"pretence", "pretense"},
        {"plough", "plow"},
        {"sceptical", "skeptical"},
        {"sceptic", "skeptic"},
        {"moustache", "mustache"},
        {"aeroplane", "airplane"},
        {"aeroplanes", "airplanes"},
        {"cosy", "cozy"},
        {"mould", "mold"},
        {"mouldy", "moldy"},
        {"ageing", "aging"},
        {"judgement", "judgment"},
        {"judgements", "judgments"},
        {"acknowledgement", "acknowledgment"},
        {"whilst", "while"},
        {"catalogue", "catalog"},
        {"catalogues", "catalogs"},
        {"analogue", "analog"},
        {"yoghurt", "yogurt"},
        {"paediatric", "pediatric"},
        {"anaemia", "anemia"},
        {"encyclopaedia", "encyclopedia"},
        {"anaesthetic", "anesthetic"},
        {"orthopaedic", "orthopedic"},
        {"sulphur", "sulfur"},
        {"draught", "draft"},
        {"kerb", "curb"},
        {"speciality", "specialty"},
        {"maths", "math"},
        {"learnt", "learned"},
        {"spelt", "spelled"},
        {"spoilt", "spoiled"},
        {"manoeuvre", "maneuver"},
        {"storeys", "stories"},
        {"analyse", "analyze"},
        {"analysed", "analyzed"},
        {"analysing", "analyzing"},
        {"paralysed", "paralyzed"},
    };
    return map;
}

// -our / -or: colour, favourite, neighbourhood, ...
const QString kOurStems =
    QStringLiteral("col|fav|flav|hon|hum|lab|neighb|behavi|harb|rum|od|sav|endeav|vap|arm|parl|"
                   "cand|vig|splend|clam|ard|ferv|rig|tum");
const QString kOurEndings =
    QStringLiteral("|s|ed|ing|ful|fully|ite|ites|able|ably|hood|hoods|less|y|ist|ists|er|ers");
// -ise / -ize, for stems whose -ize form is the American one (unlike
// exercise, advertise, surprise, promise, ...).
const QString kIseStems = QStringLiteral(
    "real|organ|recogn|apolog|critic|emphas|memor|special|summar|priorit|final|custom|minim|"
    "maxim|standard|categor|character|sympath|social|personal|visual|util|optim|familiar|author|"
    "modern|stabil|normal|mobil|energ|hospital|econom|jeopard|scrutin|agon|fantas|patron|harmon|"
    "idol|legal|global|civil|colon|fertil|steril|vandal|terror|public|capital|privat|rational|"
    "revolution|synchron|theor|dramat|neutral|central|ideal|initial|item|computer|digit|monopol|"
    "subsid|symbol|trivial|commercial|sensit|random|equal|immun|sanit|general|"
    "local|vocal|moral|motor|mesmer|pressur|glamor");
const QString kIseEndings = QStringLiteral("e|es|ed|ing|ation|ations|er|ers|able");
// -re / -er.
const QString kReStems = QStringLiteral(
    "cent|theat|met|lit|kilomet|centimet|millimet|fib|calib|spect|somb|lust|meag|sab");
const QString kReEndings = QStringLiteral("|s|d");

const QRegularExpression& britishOur() {
    static const QRegularExpression re(QStringLiteral("^(%1)our(%2)$").arg(kOurStems, kOurEndings));
    return re;
}
const QRegularExpression& americanOr() {
    static const QRegularExpression re(QStringLiteral("^(%1)or(%2)$").arg(kOurStems, kOurEndings));
    return re;
}
const QRegularExpression& britishIse() {
    static const QRegularExpression re(QStringLiteral("^(%1)is(%2)$").arg(kIseStems, kIseEndings));
    return re;
}
const QRegularExpression& americanIze() {
    static const QRegularExpression re(QStringLiteral("^(%1)iz(%2)$").arg(kIseStems, kIseEndings));
    return re;
}
const QRegularExpression& britishRe() {
    static const QRegularExpression re(QStringLiteral("^(%1)re(%2)$").arg(kReStems, kReEndings));
    return re;
}
const QRegularExpression& americanEr() {
    static const QRegularExpression re(QStringLiteral("^(%1)er(%2)$").arg(kReStems, kReEndings));
    return re;
}

bool inDictionary(const QSet<QString>& dictionary, QString word) {
    if (dictionary.contains(word))
        return true;
    while (word.startsWith(QLatin1Char('\'')))
        word.remove(0, 1);
    while (word.endsWith(QLatin1Char('\'')))
        word.chop(1);
    return !word.isEmpty() && dictionary.contains(word);
}

// A word of a note stands in the sentence as itself or inflected:
// "bake" for "baking", "study" for "studied".
bool standsIn(const QString& noteWord, const QStringList& sentenceWords) {
    QString stem = noteWord;
    if (stem.size() > 3 && (stem.endsWith(QLatin1Char('e')) || stem.endsWith(QLatin1Char('y'))))
        stem.chop(1);
    for (const QString& w : sentenceWords) {
        if (w == noteWord || (stem.size() > 2 && w.startsWith(stem) && w.size() <= stem.size() + 4))
            return true;
    }
    return false;
}

struct Checker {
    const QSet<QString>& dictionary;
    QStringList problems;

    void add(const QString& origin, const QString& problem) {
        problems << QStringLiteral("%1: %2").arg(origin, problem);
    }

    // British forms in `text`, and a complaint when it also holds American ones.
    void spelling(const QString& origin, const QString& text, bool americanOnly) {
        QStringList british, american;
        for (const QString& w : wordsOf(text)) {
            const QString us = americanSpelling(w);
            if (!us.isEmpty())
                british << QStringLiteral("%1 (%2)").arg(w, us);
            else if (isAmericanForm(w))
                american << w;
        }
        if (!british.isEmpty() && !american.isEmpty())
            add(origin, QStringLiteral("mixes British (%1) and American (%2) spelling in \"%3\"")
                            .arg(british.join(QStringLiteral(", ")),
                                 american.join(QStringLiteral(", ")), text));
        else if (americanOnly && !british.isEmpty())
            add(origin, QStringLiteral("British spelling %1 in \"%2\"")
                            .arg(british.join(QStringLiteral(", ")), text));
    }

    // A sentence the learner says aloud.
    void spoken(const QString& origin, const QString& sentence) {
        QStringList unknown;
        for (const QString& w : wordsOf(sentence)) {
            if (!inDictionary(dictionary, w))
                unknown << w;
        }
        if (!unknown.isEmpty())
            add(origin, QStringLiteral("the recognizer cannot say %1 in \"%2\"")
                            .arg(unknown.join(QStringLiteral(", ")), sentence));
        const QChar first = sentence.at(0);
        const QChar last = sentence.back();
        if (!first.isUpper() || !(last == u'.' || last == u'?' || last == u'!'))
            add(origin, QStringLiteral("\"%1\" does not start with a capital letter and end with "
                                       ". ? or !")
                            .arg(sentence));
        spelling(origin, sentence, true);
    }
};

} // namespace

LengthRange sentenceLength(const QString& level) {
    if (level == QLatin1String("beginner"))
        return {4, 10};
    if (level == QLatin1String("intermediate"))
        return {8, 16};
    return {12, 26};
}

QSet<QString> readPronouncingDictionary(const QString& file) {
    QSet<QString> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        qsizetype end = line.indexOf(' ');
        if (end <= 0)
            continue;
        const qsizetype variant = line.indexOf('(');
        if (variant > 0 && variant < end)
            end = variant;
        out.insert(QString::fromUtf8(line.left(end)).toLower());
    }
    return out;
}

QString americanSpelling(const QString& word) {
    const QString irregular = irregularSpellings().value(word);
    if (!irregular.isEmpty())
        return irregular;
    if (const auto m = britishOur().match(word); m.hasMatch())
        return m.captured(1) + QStringLiteral("or") + m.captured(2);
    if (const auto m = britishIse().match(word); m.hasMatch())
        return m.captured(1) + QStringLiteral("iz") + m.captured(2);
    if (const auto m = britishRe().match(word); m.hasMatch())
        return m.captured(1) + QStringLiteral("er") + m.captured(2);
    return QString();
}

bool isAmericanForm(const QString& word) {
    static const QSet<QString> irregular = [] {
        QSet<QString> s;
        for (const QString& us : irregularSpellings())
            s.insert(us);
        // Also ordinary British words; only their British partner marks a mix.
        for (const char* common :
             {"check", "checks", "tire", "tires", "while", "draft", "curb", "learned", "practice",
              "practices", "program", "programs", "stories", "license", "licenses"})
            s.remove(QLatin1String(common));
        return s;
    }();
    // A meter is also the British word for a measuring device.
    static const QSet<QString> ambiguousEr{"meter", "meters"};
    return irregular.contains(word) || americanOr().match(word).hasMatch() ||
           americanIze().match(word).hasMatch() ||
           (americanEr().match(word).hasMatch() && !ambiguousEr.contains(word));
}

QStringList contentProblems(const Content& content, const QSet<QString>& dictionary) {
    Checker c{dictionary, {}};
    for (const BankSentence& s : content.sentences()) {
        c.spoken(s.origin, s.sentence);
        const QStringList words = wordsOf(s.sentence);
        const LengthRange range = sentenceLength(s.level);
        if (words.size() < range.minWords || words.size() > range.maxWords)
            c.add(s.origin, QStringLiteral("%1 words; %2 sentences have %3 to %4: \"%5\"")
                                .arg(words.size())
                                .arg(s.level)
                                .arg(range.minWords)
                                .arg(range.maxWords)
                                .arg(s.sentence));
        c.spelling(s.origin, s.grammar, true);
        for (const auto* notes : {&s.vocab, &s.boosters}) {
            for (const WordNote& n : *notes) {
                c.spelling(s.origin, n.meaning, true);
                for (const QString& w : wordsOf(n.word)) {
                    if (!standsIn(w, words)) {
                        c.add(s.origin, QStringLiteral("the note word \"%1\" is not in \"%2\"")
                                            .arg(n.word, s.sentence));
                        break;
                    }
                }
            }
        }
    }
    for (const Trap& t : content.traps()) {
        c.spoken(t.origin, t.right);
        for (const QString& s : t.sentences)
            c.spoken(t.origin, s);
        for (const QString* text : {&t.title, &t.rule, &t.wrong})
            c.spelling(t.origin, *text, true);
    }
    for (const StoryTask& t : content.storyTasks())
        c.spelling(t.origin, t.task, true);
    // The benchmark is never edited (scores must stay comparable between
    // checks); it is held only to the rule that no sentence mixes spellings.
    for (const QString& level : Content::levels()) {
        for (const QString& s : content.benchmark(level))
            c.spelling(QStringLiteral("benchmark.txt [%1]").arg(level), s, false);
    }
    return c.problems;
}

} // namespace velorin::server
