#include "word_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A normalized word inside WordList::chars. The hash makes giving equal words
// the same id (assignIds) cheap.
struct Word {
    uint32_t offset;
    uint32_t length;
    uint32_t hash;
};

// Words are kept as ASCII bytes in one buffer: after normalization only
// a-z, 0-9 and the apostrophe remain, so nothing is lost and no string is
// allocated per word.
struct WordList {
    std::string chars;
    std::vector<Word> words;
    std::vector<uint32_t> ids; // equal words, equal ids (see assignIds)

    const char* data(const Word& w) const { return chars.data() + w.offset; }
    size_t size() const { return words.size(); }
};

// Buffers reused across calls on the same thread; the scorer runs once per
// attempt on the UI thread and on the backend's worker threads.
struct Scratch {
    WordList target;
    WordList spoken;
    std::vector<uint32_t> table;
    std::vector<uint32_t> idSlots;
    QString lowered;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// A table this large came from an unusually long text; keeping it would pin
// that memory for the life of the thread.
constexpr size_t kTableKeepLimit = size_t(1) << 20;

inline bool isWordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'\'';
}

void splitLowered(QStringView text, WordList& out) {
    out.words.clear();
    // No normalized text is longer than its source; writing through a raw
    // pointer keeps the per-character loop free of capacity checks.
    out.chars.resize(size_t(text.size()));
    char* const base = out.chars.data();
    char* dst = base;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        char16_t c = *p;
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (!isWordChar(c)) {
            ++p;
            continue;
        }
        Word w{uint32_t(dst - base), 0, 2166136261u};
        do {
            *dst++ = char(c);
            w.hash = (w.hash ^ uint32_t(c)) * 16777619u;
            if (++p == end)
                break;
            c = *p;
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + 32);
        } while (isWordChar(c));
        w.length = uint32_t(dst - base) - w.offset;
        out.words.push_back(w);
    }
    out.chars.resize(size_t(dst - base));
}

void normalizeInto(QStringView text, WordList& out, QString& loweredBuffer) {
    // Only text outside ASCII needs full Unicode lower-casing (some letters
    // lower-case into ASCII, or into several characters); ASCII is lowered
    // inline while splitting.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        splitLowered(text, out);
        return;
    }
    loweredBuffer = text.toString().toLower();
    splitLowered(loweredBuffer, out);
}

inline bool sameWord(const WordList& a, const Word& x, const WordList& b, const Word& y) {
    return x.hash == y.hash && x.length == y.length &&
           std::memcmp(a.data(x), b.data(y), x.length) == 0;
}

// Gives every word an id such that equal words share an id, so the table
// fill compares one integer per cell. Ids of the target go to t.ids, of the
// spoken text to s.ids.
void assignIds(WordList& t, WordList& s, std::vector<uint32_t>& buckets) {
    // Open addressing over indices into t then s; a bucket holds index+1.
    const size_t total = t.size() + s.size();
    size_t capacity = 16;
    while (capacity < 2 * total)
        capacity *= 2;
    buckets.assign(capacity, 0);
    auto word = [&](uint32_t index) -> std::pair<const WordList*, const Word*> {
        return index < t.size() ? std::pair{&t, &t.words[index]}
                                : std::pair{&s, &s.words[index - t.size()]};
    };
    uint32_t index = 0;
    for (WordList* list : {&t, &s}) {
        list->ids.resize(list->size());
        for (size_t k = 0; k < list->size(); ++k, ++index) {
            const Word& w = list->words[k];
            size_t slot = w.hash & (capacity - 1);
            while (buckets[slot] != 0) {
                const auto [otherList, other] = word(buckets[slot] - 1);
                if (sameWord(*list, w, *otherList, *other))
                    break;
                slot = (slot + 1) & (capacity - 1);
            }
            if (buckets[slot] == 0)
                buckets[slot] = index + 1;
            list->ids[k] = buckets[slot];
        }
    }
}

// Number of words the two lists end with in common. Walking back from the
// end, equal last words are always a match, so a shared ending adds nothing to
// the script and the table can stop short of it.
size_t commonEnding(const WordList& t, const WordList& s) {
    size_t k = 0;
    while (k < t.size() && k < s.size() && t.ids[t.size() - 1 - k] == s.ids[s.size() - 1 - k])
        ++k;
    return k;
}

// Fills the (n+1)·(m+1) edit-distance table of the first n target and m
// spoken words row by row and returns its last cell, their word edit
// distance.
uint32_t fillTable(const WordList& t, size_t n, const WordList& s, size_t m,
                   std::vector<uint32_t>& table) {
    const size_t cols = m + 1;
    const size_t cells = (n + 1) * cols;
    if (table.size() < cells)
        table.resize(cells);
    uint32_t* d = table.data();
    for (size_t j = 0; j <= m; ++j)
        d[j] = uint32_t(j);
    const uint32_t* sids = s.ids.data();
    for (size_t i = 1; i <= n; ++i) {
        uint32_t* row = d + i * cols;
        const uint32_t* prev = row - cols;
        const uint32_t tid = t.ids[i - 1];
        uint32_t left = uint32_t(i);
        row[0] = left;
        for (size_t j = 1; j <= m; ++j) {
            // Substitution and deletion do not depend on this row, so only the
            // insertion term sits on the loop-carried chain.
            const uint32_t sub = prev[j - 1] + uint32_t(tid != sids[j - 1]);
            const uint32_t del = prev[j] + 1;
            const uint32_t best = sub < del ? sub : del;
            left = best < left + 1 ? best : left + 1;
            row[j] = left;
        }
    }
    return d[cells - 1];
}

QString wordText(const WordList& list, size_t index) {
    const Word& w = list.words[index];
    return QString::fromLatin1(list.data(w), qsizetype(w.length));
}

// The word at `index` preceded by the word before it, joined by one blank.
QString phrase(const WordList& list, size_t index) {
    if (index == 0)
        return wordText(list, 0);
    const Word& a = list.words[index - 1];
    const Word& b = list.words[index];
    QString out(qsizetype(a.length + 1 + b.length), Qt::Uninitialized);
    QChar* dst = out.data();
    for (uint32_t k = 0; k < a.length; ++k)
        *dst++ = QLatin1Char(list.data(a)[k]);
    *dst++ = QLatin1Char(' ');
    for (uint32_t k = 0; k < b.length; ++k)
        *dst++ = QLatin1Char(list.data(b)[k]);
    return out;
}

void releaseIfHuge(std::vector<uint32_t>& table) {
    if (table.size() > kTableKeepLimit)
        std::vector<uint32_t>().swap(table);
}

} // namespace

QList<WordDiff> diffWords(QStringView target, QStringView spoken) {
    Scratch& s = scratch();
    normalizeInto(target, s.target, s.lowered);
    normalizeInto(spoken, s.spoken, s.lowered);
    assignIds(s.target, s.spoken, s.idSlots);
    const WordList& t = s.target;
    const WordList& sp = s.spoken;
    const size_t shared = commonEnding(t, sp);
    const size_t n = t.size() - shared;
    const size_t m = sp.size() - shared;
    const uint32_t distance = fillTable(t, n, sp, m, s.table);

    // Walking back from the end, every step either matches (cost 0) or emits
    // one entry (cost 1), so there are exactly `distance` entries; filling the
    // list from its end keeps sentence order without a reverse.
    QList<WordDiff> out(static_cast<qsizetype>(distance));
    qsizetype slot = out.size();
    const size_t cols = m + 1;
    const uint32_t* d = s.table.data();
    auto at = [&](size_t i, size_t j) { return d[i * cols + j]; };
    size_t i = n;
    size_t j = m;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && t.ids[i - 1] == sp.ids[j - 1] && at(i, j) == at(i - 1, j - 1)) {
            --i;
            --j;
            continue;
        }
        WordDiff& e = out[--slot];
        if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
            e.spoken = wordText(sp, j - 1);
            e.spokenPhrase = phrase(sp, j - 1);
            e.target = wordText(t, i - 1);
            e.targetPhrase = phrase(t, i - 1);
            --i;
            --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            e.target = wordText(t, i - 1);
            e.targetPhrase = phrase(t, i - 1);
            --i;
        } else {
            e.spoken = wordText(sp, j - 1);
            e.spokenPhrase = phrase(sp, j - 1);
            --j;
        }
    }
    Q_ASSERT(slot == 0);
    releaseIfHuge(s.table);
    return out;
}

namespace {

// 100·(1 − e/n) limited to 0..100 and rounded to 1/steps (halves away from
// zero), returned in those steps. Integer arithmetic, so that exact halves
// (1 of 80 words kept is 1.25) round up instead of falling to whichever side
// binary floating point happens to land on.
uint64_t accuracySteps(QStringView target, QStringView spoken, uint64_t steps) {
    Scratch& s = scratch();
    normalizeInto(target, s.target, s.lowered);
    const uint64_t n = s.target.size();
    if (n == 0)
        return 0;
    normalizeInto(spoken, s.spoken, s.lowered);
    assignIds(s.target, s.spoken, s.idSlots);
    const size_t shared = commonEnding(s.target, s.spoken);
    const uint64_t edits =
        fillTable(s.target, n - shared, s.spoken, s.spoken.size() - shared, s.table);
    releaseIfHuge(s.table);
    if (edits >= n)
        return 0;
    const uint64_t kept = n - edits;
    return (2 * 100 * steps * kept + n) / (2 * n);
}

} // namespace

double wordAccuracy(QStringView target, QStringView spoken) {
    return double(accuracySteps(target, spoken, 10)) / 10.0;
}

int wordAccuracyPercent(QStringView target, QStringView spoken) {
    return int(accuracySteps(target, spoken, 1));
}

namespace word_diff_detail {
QStringList _normalize(QStringView text) {
    WordList list;
    QString lowered;
    normalizeInto(text, list, lowered);
    QStringList out;
    out.reserve(qsizetype(list.size()));
    for (size_t k = 0; k < list.size(); ++k)
        out.append(wordText(list, k));
    return out;
}
} // namespace word_diff_detail
