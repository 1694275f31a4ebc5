#include "word_marks.h"
#include "word_diff.h"

#include <QRegularExpression>
#include <QVariantMap>
#include <vector>

namespace {

// A normalized word and the blank-separated piece of the text it came from
// ("train-station" gives two words of one piece).
struct Word {
    QString word;
    int piece = 0;
};

struct Text {
    QStringList pieces;
    std::vector<Word> words;
};

Text split(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    Text out;
    const QStringList raw = text.split(blanks, Qt::SkipEmptyParts);
    for (const QString& piece : raw) {
        const QStringList words = word_diff_detail::_normalize(piece);
        if (words.isEmpty()) {
            // Punctuation standing alone ("—") stays with the word before it.
            if (!out.pieces.isEmpty())
                out.pieces.last() += QLatin1Char(' ') + piece;
            continue;
        }
        for (const QString& w : words)
            out.words.push_back({w, int(out.pieces.size())});
        out.pieces.append(piece);
    }
    return out;
}

enum class Step { Match, Substitute, Miss, Add };

struct Move {
    Step step;
    int target = -1; // word index
    int spoken = -1;
};

// Places the diff's entries between the two word lists: the diff lists only
// what differs, in order, so the matching words around each entry are found
// by a search that may back off where equal words make a greedy match wrong.
class Aligner {
public:
    Aligner(const Text& t, const Text& s, const QList<WordDiff>& d)
        : m_t(t.words), m_s(s.words), m_d(d),
          m_failed(size_t(m_t.size() + 1) * (m_s.size() + 1) * size_t(d.size() + 1)) {}

    bool run() { return walk(0, 0, 0); }
    const std::vector<Move>& moves() const { return m_moves; }

private:
    bool walk(size_t i, size_t j, qsizetype k) {
        if (i == m_t.size() && j == m_s.size() && k == m_d.size())
            return true;
        const size_t key = (i * (m_s.size() + 1) + j) * size_t(m_d.size() + 1) + size_t(k);
        if (m_failed[key])
            return false;
        const bool canT = i < m_t.size();
        const bool canS = j < m_s.size();
        if (canT && canS && m_t[i].word == m_s[j].word &&
            tryMove({Step::Match, int(i), int(j)}, i + 1, j + 1, k))
            return true;
        if (k < m_d.size()) {
            const WordDiff& e = m_d.at(k);
            if (e.isSubstitution()) {
                if (canT && canS && m_t[i].word == *e.target && m_s[j].word == *e.spoken &&
                    tryMove({Step::Substitute, int(i), int(j)}, i + 1, j + 1, k + 1))
                    return true;
            } else if (e.target) {
                if (canT && m_t[i].word == *e.target &&
                    tryMove({Step::Miss, int(i), -1}, i + 1, j, k + 1))
                    return true;
            } else if (canS && m_s[j].word == e.spoken.value_or(QString()) &&
                       tryMove({Step::Add, -1, int(j)}, i, j + 1, k + 1)) {
                return true;
            }
        }
        m_failed[key] = true;
        return false;
    }

    bool tryMove(Move move, size_t i, size_t j, qsizetype k) {
        m_moves.push_back(move);
        if (walk(i, j, k))
            return true;
        m_moves.pop_back();
        return false;
    }

    const std::vector<Word>& m_t;
    const std::vector<Word>& m_s;
    const QList<WordDiff>& m_d;
    std::vector<bool> m_failed;
    std::vector<Move> m_moves;
};

} // namespace

QList<WordMark> markWords(const QString& target, const QString& spoken) {
    const Text t = split(target);
    const Text s = split(spoken);
    if (t.words.empty())
        return {};
    const QList<WordDiff> diffs = diffWords(target, spoken);
    Aligner aligner(t, s, diffs);
    if (!aligner.run()) {
        // Cannot happen for a diff of these very texts; unmarked words are
        // still better than none.
        QList<WordMark> plain;
        for (const QString& piece : t.pieces)
            plain.append({piece, WordMark::Same, {}});
        return plain;
    }

    QList<WordMark> out;
    int openPiece = -1; // the target piece the last target mark shows
    qsizetype openMark = -1;
    int openSpoken = -1; // the spoken piece of the last extra mark
    // Per target piece: what was said for each of its words, and whether
    // every word was said as written or none was said at all.
    QStringList said;
    bool allSame = true;
    bool allMissing = true;
    const auto closePiece = [&] {
        if (openMark < 0)
            return;
        WordMark& m = out[openMark];
        m.kind = allSame ? WordMark::Same : allMissing ? WordMark::Missing : WordMark::Different;
        if (m.kind == WordMark::Different)
            m.said = said.join(QLatin1Char(' '));
        openMark = -1;
    };
    for (const Move& move : aligner.moves()) {
        if (move.step == Step::Add) {
            const int piece = s.words[size_t(move.spoken)].piece;
            if (piece != openSpoken || out.isEmpty() || out.last().kind != WordMark::Extra) {
                out.append({s.pieces.at(piece), WordMark::Extra, {}});
                openSpoken = piece;
            }
            continue;
        }
        const int piece = t.words[size_t(move.target)].piece;
        if (piece != openPiece) {
            closePiece();
            out.append({t.pieces.at(piece), WordMark::Same, {}});
            openMark = out.size() - 1;
            openPiece = piece;
            said.clear();
            allSame = true;
            allMissing = true;
        }
        openSpoken = -1;
        switch (move.step) {
        case Step::Match:
            said.append(t.words[size_t(move.target)].word);
            allMissing = false;
            break;
        case Step::Substitute:
            said.append(s.words[size_t(move.spoken)].word);
            allSame = false;
            allMissing = false;
            break;
        case Step::Miss:
            allSame = false;
            break;
        case Step::Add:
            break;
        }
    }
    closePiece();
    return out;
}

QString markReading(const WordMark& mark) {
    switch (mark.kind) {
    case WordMark::Same:
        return mark.text;
    case WordMark::Missing:
        return QStringLiteral("%1, missing").arg(mark.text);
    case WordMark::Different:
        return QStringLiteral("%1, you said %2").arg(mark.text, mark.said);
    case WordMark::Extra:
        return QStringLiteral("%1, extra").arg(mark.text);
    }
    return mark.text;
}

QVariantList marksToVariant(const QList<WordMark>& marks) {
    static const char* const kinds[] = {"same", "missing", "different", "extra"};
    QVariantList out;
    out.reserve(marks.size());
    for (const WordMark& m : marks)
        out.append(QVariantMap{{QStringLiteral("text"), m.text},
                               {QStringLiteral("kind"), QString::fromLatin1(kinds[m.kind])},
                               {QStringLiteral("said"), m.said},
                               {QStringLiteral("reading"), markReading(m)}});
    return out;
}
