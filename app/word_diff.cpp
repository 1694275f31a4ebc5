#include "word_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A normalized word inside WordList::chars. The hash lets the table fill
// reject most unequal pairs with one integer compare.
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

    const char* data(const Word& w) const { return chars.data() + w.offset; }
    size_t size() const { return words.size(); }
};

// Buffers reused across calls on the same thread; the scorer runs once per
// attempt on the UI thread and on the backend's worker threads.
struct Scratch {
    WordList target;
    WordList spoken;
    std::vector<uint32_t> table;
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
    out.chars.clear();
    out.words.clear();
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        char16_t c = p[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (!isWordChar(c)) {
            ++i;
            continue;
        }
        Word w{uint32_t(out.chars.size()), 0, 2166136261u};
        while (i < n) {
            c = p[i];
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + 32);
            if (!isWordChar(c))
                break;
            out.chars.push_back(char(c));
            w.hash = (w.hash ^ uint32_t(c)) * 16777619u;
            ++i;
        }
        w.length = uint32_t(out.chars.size()) - w.offset;
        out.words.push_back(w);
    }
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

// Fills the (n+1)·(m+1) edit-distance table row by row and returns its last
// cell, the word edit distance.
uint32_t fillTable(const WordList& t, const WordList& s, std::vector<uint32_t>& table) {
    const size_t n = t.size();
    const size_t m = s.size();
    const size_t cols = m + 1;
    const size_t cells = (n + 1) * cols;
    if (table.size() < cells)
        table.resize(cells);
    uint32_t* d = table.data();
    for (size_t j = 0; j <= m; ++j)
        d[j] = uint32_t(j);
    for (size_t i = 1; i <= n; ++i) {
        uint32_t* row = d + i * cols;
        const uint32_t* prev = row - cols;
        const Word& tw = t.words[i - 1];
        row[0] = uint32_t(i);
        for (size_t j = 1; j <= m; ++j) {
            const uint32_t sub = prev[j - 1] + (sameWord(t, tw, s, s.words[j - 1]) ? 0 : 1);
            const uint32_t del = prev[j] + 1;
            const uint32_t ins = row[j - 1] + 1;
            row[j] = std::min({sub, del, ins});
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
    const WordList& t = s.target;
    const WordList& sp = s.spoken;
    const uint32_t distance = fillTable(t, sp, s.table);

    // Walking back from the end, every step either matches (cost 0) or emits
    // one entry (cost 1), so there are exactly `distance` entries; filling the
    // list from its end keeps sentence order without a reverse.
    QList<WordDiff> out(static_cast<qsizetype>(distance));
    qsizetype slot = out.size();
    const size_t cols = sp.size() + 1;
    const uint32_t* d = s.table.data();
    auto at = [&](size_t i, size_t j) { return d[i * cols + j]; };
    size_t i = t.size();
    size_t j = sp.size();
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && sameWord(t, t.words[i - 1], sp, sp.words[j - 1]) &&
            at(i, j) == at(i - 1, j - 1)) {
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

double wordAccuracy(QStringView target, QStringView spoken) {
    Scratch& s = scratch();
    normalizeInto(target, s.target, s.lowered);
    const size_t n = s.target.size();
    if (n == 0)
        return 0.0;
    normalizeInto(spoken, s.spoken, s.lowered);
    const uint32_t edits = fillTable(s.target, s.spoken, s.table);
    releaseIfHuge(s.table);
    if (edits >= n)
        return 0.0;
    // Rounded in integer tenths so that exact halves (1 of 80 words is 1.25)
    // round up instead of falling to whichever side binary floating point
    // happens to land on.
    const uint64_t kept = n - edits;
    const uint64_t tenths = (2000 * kept + n) / (2 * n);
    return double(tenths) / 10.0;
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
