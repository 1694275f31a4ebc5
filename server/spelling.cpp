#include "spelling.h"

#include <QHash>

namespace velorin::server {

namespace {

// British and American stems; their inflections are made below.
const char* const kStems[][2] = {
    {"colour", "color"},
    {"favour", "favor"},
    {"flavour", "flavor"},
    {"honour", "honor"},
    {"humour", "humor"},
    {"labour", "labor"},
    {"neighbour", "neighbor"},
    {"rumour", "rumor"},
    {"behaviour", "behavior"},
    {"harbour", "harbor"},
    {"vapour", "vapor"},
    {"odour", "odor"},
    {"armour", "armor"},
    {"parlour", "parlor"},
    {"endeavour", "endeavor"},
    {"centre", "center"},
    {"theatre", "theater"},
    {"metre", "meter"},
    {"litre", "liter"},
    {"fibre", "fiber"},
    {"sombre", "somber"},
    {"realise", "realize"},
    {"organise", "organize"},
    {"recognise", "recognize"},
    {"apologise", "apologize"},
    {"criticise", "criticize"},
    {"emphasise", "emphasize"},
    {"memorise", "memorize"},
    {"prioritise", "prioritize"},
    {"specialise", "specialize"},
    {"summarise", "summarize"},
    {"sympathise", "sympathize"},
    {"finalise", "finalize"},
    {"minimise", "minimize"},
    {"maximise", "maximize"},
    {"utilise", "utilize"},
    {"visualise", "visualize"},
    {"categorise", "categorize"},
    {"customise", "customize"},
    {"familiarise", "familiarize"},
    {"fantasise", "fantasize"},
    {"standardise", "standardize"},
    {"socialise", "socialize"},
    {"authorise", "authorize"},
    {"characterise", "characterize"},
    {"energise", "energize"},
    {"modernise", "modernize"},
    {"moisturise", "moisturize"},
    {"normalise", "normalize"},
    {"optimise", "optimize"},
    {"personalise", "personalize"},
    {"stabilise", "stabilize"},
    {"symbolise", "symbolize"},
    {"globalise", "globalize"},
    {"harmonise", "harmonize"},
    {"mobilise", "mobilize"},
    {"civilise", "civilize"},
    {"analyse", "analyze"},
    {"paralyse", "paralyze"},
    {"catalogue", "catalog"},
    {"dialogue", "dialog"},
    {"analogue", "analog"},
    {"licence", "license"},
    {"defence", "defense"},
    {"offence", "offense"},
    {"pretence", "pretense"},
    {"grey", "gray"},
    {"programme", "program"},
    {"mould", "mold"},
    {"plough", "plow"},
    {"sceptic", "skeptic"},
    {"aluminium", "aluminum"},
    {"manoeuvre", "maneuver"},
    {"pyjama", "pajama"},
    {"cosy", "cozy"},
    {"artefact", "artifact"},
    {"yoghurt", "yogurt"},
    {"moustache", "mustache"},
    {"draught", "draft"},
    {"doughnut", "donut"},
    {"tyre", "tire"},
    {"kerb", "curb"},
    {"enrol", "enroll"},
    {"fulfil", "fulfill"},
};

// Whole words whose doubled or dropped letters the suffix rule cannot make.
const char* const kWords[][2] = {
    {"jewellery", "jewelry"},
    {"ageing", "aging"},
    {"judgement", "judgment"},
    {"acknowledgement", "acknowledgment"},
    {"skilful", "skillful"},
    {"wilful", "willful"},
    {"instalment", "installment"},
    {"enrolment", "enrollment"},
    {"fulfilment", "fulfillment"},
    {"practise", "practice"},
    {"practised", "practiced"},
    {"practising", "practicing"},
    {"practises", "practices"},
    {"whisky", "whiskey"},
    {"sulphur", "sulfur"},
    {"axe", "ax"},
    {"mum", "mom"},
    {"mums", "moms"},
};

// Verbs that double their final l before -ed, -ing, -er in British spelling.
const char* const kDoubleL[] = {
    "travel",  "cancel",  "label", "model", "fuel",     "level",   "signal", "dial", "total",
    "channel", "counsel", "equal", "jewel", "marvel",   "quarrel", "tunnel", "duel", "shovel",
    "snorkel", "pedal",   "panel", "rival", "tranquil", "worship", "kidnap"};

const char* const kSuffixes[] = {"",     "s",     "d",      "ed",   "es",   "ing",  "er",   "ers",
                                 "ful",  "fully", "less",   "able", "ably", "ite",  "ites", "al",
                                 "ally", "ation", "ations", "ism",  "ist",  "ists", "hood", "hoods",
                                 "ly",   "y",     "ry",     "ic",   "ical"};

QString withSuffix(const QString& stem, const QString& suffix) {
    if (suffix.isEmpty())
        return stem;
    const bool vowel = QStringLiteral("aeiouy").contains(suffix.front());
    if (vowel && stem.endsWith(QLatin1Char('e')))
        return stem.chopped(1) + suffix;
    return stem + suffix;
}

const QHash<QString, QString>& toAmerican() {
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const auto& pair : kStems) {
            const QString gb = QString::fromLatin1(pair[0]);
            const QString us = QString::fromLatin1(pair[1]);
            for (const char* s : kSuffixes) {
                const QString suffix = QString::fromLatin1(s);
                const QString a = withSuffix(gb, suffix);
                const QString b = withSuffix(us, suffix);
                if (a != b)
                    m.insert(a, b);
            }
        }
        for (const char* w : kDoubleL) {
            const QString stem = QString::fromLatin1(w);
            const QString last = stem.right(1);
            for (const char* s : {"ed", "ing", "er", "ers"})
                m.insert(stem + last + QLatin1String(s), stem + QLatin1String(s));
        }
        for (const auto& pair : kWords)
            m.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return m;
    }();
    return map;
}

const char* const kOnes[] = {"zero",    "one",     "two",       "three",    "four",
                             "five",    "six",     "seven",     "eight",    "nine",
                             "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                             "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const char* const kTens[] = {"",      "",      "twenty",  "thirty", "forty",
                             "fifty", "sixty", "seventy", "eighty", "ninety"};

// Lower case, without the punctuation around a word; an apostrophe inside
// stays ("don't").
QString bare(const QString& token) {
    QString out;
    for (const QChar c : token.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('\''))
            out += c;
    }
    while (out.startsWith(QLatin1Char('\'')))
        out.remove(0, 1);
    while (out.endsWith(QLatin1Char('\'')))
        out.chop(1);
    return out;
}

bool allDigits(const QString& s) {
    if (s.isEmpty() || s.size() > 4)
        return false;
    for (const QChar c : s) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

} // namespace

QString americanSpelling(const QString& word) {
    return toAmerican().value(word, word);
}

QStringList numberWords(int n) {
    if (n < 0 || n > 9999)
        return {};
    QStringList out;
    if (n >= 1000) {
        out << numberWords(n / 1000) << QStringLiteral("thousand");
        n %= 1000;
        if (n == 0)
            return out;
    }
    if (n >= 100) {
        out << QString::fromLatin1(kOnes[n / 100]) << QStringLiteral("hundred");
        n %= 100;
        if (n == 0)
            return out;
    }
    if (n < 20) {
        if (n > 0 || out.isEmpty())
            out << QString::fromLatin1(kOnes[n]);
        return out;
    }
    out << QString::fromLatin1(kTens[n / 10]);
    if (n % 10)
        out << QString::fromLatin1(kOnes[n % 10]);
    return out;
}

QStringList recognizerWords(const QString& text) {
    QString spaced = text;
    spaced.replace(QLatin1Char('-'), QLatin1Char(' '));
    QStringList out;
    for (const QString& token : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString w = bare(token);
        if (w.isEmpty())
            continue;
        if (allDigits(w))
            out << numberWords(w.toInt());
        else
            out << americanSpelling(w);
    }
    return out;
}

QString respellLike(const QString& spoken, const QString& target) {
    QHash<QString, QString> written; // American form → the target's form
    QList<std::pair<QStringList, QString>> numbers;
    QString spaced = target;
    spaced.replace(QLatin1Char('-'), QLatin1Char(' '));
    for (const QString& token : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString w = bare(token);
        if (allDigits(w))
            numbers.append({numberWords(w.toInt()), w});
        else if (!w.isEmpty())
            written.insert(americanSpelling(w), w);
    }
    QStringList tokens = spoken.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList out;
    for (qsizetype i = 0; i < tokens.size();) {
        bool replaced = false;
        for (const auto& [words, digits] : numbers) {
            if (i + words.size() > tokens.size())
                continue;
            bool same = true;
            for (qsizetype k = 0; k < words.size() && same; ++k)
                same = bare(tokens[i + k]) == words[k];
            if (same) {
                out << digits;
                i += words.size();
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        const QString w = bare(tokens[i]);
        const auto it = written.constFind(americanSpelling(w));
        out << (it != written.constEnd() && *it != w ? *it : tokens[i]);
        ++i;
    }
    return out.join(QLatin1Char(' '));
}

} // namespace velorin::server
