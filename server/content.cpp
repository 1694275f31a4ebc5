#include "content.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>

namespace velorin::server {

namespace {

QString looseKey(const QString& text) {
    static const QRegularExpression nonWord(QStringLiteral("[^a-z0-9']+"));
    return text.toLower().replace(nonWord, QStringLiteral(" ")).trimmed();
}

QJsonArray notesJson(const std::vector<WordNote>& notes) {
    QJsonArray out;
    for (const WordNote& n : notes)
        out.append(
            QJsonObject{{QStringLiteral("word"), n.word}, {QStringLiteral("meaning"), n.meaning}});
    return out;
}

struct Line {
    int number = 0;
    QString text;
};

// One content file: its meaningful lines (comments and blank lines dropped)
// and the way to complain about one of them.
class ContentFile {
public:
    ContentFile(const QString& directory, const QString& name) : m_name(name) {
        QFile f(QDir(directory).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            throw ContentError(QStringLiteral("content file %1 cannot be read from %2")
                                   .arg(name, directory)
                                   .toStdString());
        const QByteArray bytes = f.readAll();
        const QString text = QString::fromUtf8(bytes);
        if (text.toUtf8() != bytes)
            throw ContentError(
                QStringLiteral("content file %1 is not valid UTF-8").arg(name).toStdString());
        int number = 0;
        for (const QString& raw : text.split(QLatin1Char('\n'))) {
            ++number;
            const QString t = raw.trimmed();
            if (!t.isEmpty() && !t.startsWith(QLatin1Char('#')))
                m_lines.push_back(Line{number, t});
        }
    }

    const QString& name() const { return m_name; }
    const std::vector<Line>& lines() const { return m_lines; }
    QString where(int line) const { return QStringLiteral("%1 line %2").arg(m_name).arg(line); }
    [[noreturn]] void fail(int line, const QString& problem) const {
        throw ContentError(QStringLiteral("content file %1, line %2: %3")
                               .arg(m_name)
                               .arg(line)
                               .arg(problem)
                               .toStdString());
    }
    [[noreturn]] void fail(const QString& problem) const {
        throw ContentError(
            QStringLiteral("content file %1: %2").arg(m_name, problem).toStdString());
    }

private:
    QString m_name;
    std::vector<Line> m_lines;
};

// "[a b]" gives {"a", "b"}; anything else gives nothing.
std::optional<QStringList> sectionHeader(const QString& line) {
    if (!line.startsWith(QLatin1Char('[')) || !line.endsWith(QLatin1Char(']')))
        return std::nullopt;
    return line.mid(1, line.size() - 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// "key: value" with a known key.
std::optional<std::pair<QString, QString>> field(const QString& line) {
    static const QRegularExpression re(QStringLiteral("^([A-Za-z]+):\\s*(.*)$"));
    const auto m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return std::make_pair(m.captured(1), m.captured(2).trimmed());
}

// "phrase = meaning" or a bare "phrase".
std::pair<QString, QString> splitItem(const QString& item) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {item.trimmed(), QString()};
    return {item.left(eq).trimmed(), item.mid(eq + 1).trimmed()};
}

using Glossary = QHash<QString, QString>;

Glossary readGlossary(const ContentFile& file) {
    Glossary out;
    for (const Line& l : file.lines()) {
        const auto [word, meaning] = splitItem(l.text);
        if (!l.text.contains(QLatin1Char('=')) || word.isEmpty() || meaning.isEmpty())
            file.fail(l.number, QStringLiteral("expected \"word = meaning\""));
        if (out.contains(word.toLower()))
            file.fail(l.number, QStringLiteral("\"%1\" is defined twice").arg(word));
        out.insert(word.toLower(), meaning);
    }
    return out;
}

struct PendingNote {
    QString word;
    QString meaning; // empty: look it up
};

struct PendingSentence {
    BankSentence s;
    int line = 0;
    std::vector<PendingNote> vocab, boosters;
};

std::vector<PendingNote> readItems(const ContentFile& file, int line, const QString& field,
                                   const QString& what, Glossary& local) {
    std::vector<PendingNote> out;
    for (const QString& item : field.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (item.trimmed().isEmpty())
            continue;
        auto [word, meaning] = splitItem(item);
        if (word.isEmpty())
            file.fail(line, QStringLiteral("a %1 entry has no word").arg(what));
        if (item.contains(QLatin1Char('=')) && meaning.isEmpty())
            file.fail(line, QStringLiteral("the %1 \"%2\" has an empty meaning").arg(what, word));
        if (!meaning.isEmpty() && !local.contains(word.toLower()))
            local.insert(word.toLower(), meaning);
        out.push_back(PendingNote{word, meaning});
    }
    if (out.empty())
        file.fail(line, QStringLiteral("no %1").arg(what));
    return out;
}

std::vector<WordNote> resolve(const ContentFile& file, int line, const QString& what,
                              const std::vector<PendingNote>& items, const Glossary& local,
                              const Glossary& shared) {
    std::vector<WordNote> out;
    for (const PendingNote& p : items) {
        QString meaning = p.meaning;
        // The shared glossary gives the general sense of a bare word; a sense
        // written for another sentence of the file may not fit this one.
        if (meaning.isEmpty())
            meaning = shared.value(p.word.toLower(), local.value(p.word.toLower()));
        if (meaning.isEmpty())
            file.fail(line, QStringLiteral("the %1 \"%2\" has no meaning here or in glossary.txt")
                                .arg(what, p.word));
        out.push_back(WordNote{p.word, meaning});
    }
    return out;
}

TopicInfo readTopic(const ContentFile& file, const Glossary& shared,
                    std::vector<BankSentence>& sentences) {
    TopicInfo topic;
    QHash<QString, QString> header;
    QString level, style;
    Glossary local;
    std::vector<PendingSentence> pending;
    for (const Line& l : file.lines()) {
        if (const auto section = sectionHeader(l.text)) {
            if (section->size() != 2 || !Content::isLevel(section->at(0)) ||
                !Content::isStyle(section->at(1)))
                file.fail(l.number, QStringLiteral("a section is [level style], for example "
                                                   "[beginner friendly]"));
            level = section->at(0);
            style = section->at(1);
            continue;
        }
        if (level.isEmpty()) {
            const auto f = field(l.text);
            static const QStringList keys{"id", "title", "description", "grammarFocus", "icon"};
            if (!f || !keys.contains(f->first))
                file.fail(l.number, QStringLiteral("expected one of %1 before the first section")
                                        .arg(keys.join(QStringLiteral(", "))));
            if (header.contains(f->first))
                file.fail(l.number, QStringLiteral("%1 is given twice").arg(f->first));
            if (f->second.isEmpty())
                file.fail(l.number, QStringLiteral("%1 is empty").arg(f->first));
            header.insert(f->first, f->second);
            continue;
        }
        const QStringList parts = l.text.split(QLatin1Char('|'));
        if (parts.size() != 4)
            file.fail(l.number, QStringLiteral("expected \"sentence | grammar note | vocabulary | "
                                               "boosters\", found %1 fields")
                                    .arg(parts.size()));
        PendingSentence p;
        p.line = l.number;
        p.s.level = level;
        p.s.style = style;
        p.s.sentence = parts.at(0).trimmed();
        p.s.grammar = parts.at(1).trimmed();
        p.s.origin = file.where(l.number);
        if (p.s.sentence.isEmpty())
            file.fail(l.number, QStringLiteral("empty sentence"));
        if (p.s.grammar.isEmpty())
            file.fail(l.number, QStringLiteral("empty grammar note"));
        p.vocab = readItems(file, l.number, parts.at(2), QStringLiteral("vocabulary"), local);
        p.boosters = readItems(file, l.number, parts.at(3), QStringLiteral("booster"), local);
        pending.push_back(std::move(p));
    }
    for (const char* key : {"id", "title", "description", "grammarFocus", "icon"}) {
        if (!header.contains(QLatin1String(key)))
            file.fail(QStringLiteral("%1 is missing").arg(QLatin1String(key)));
    }
    bool numeric = false;
    topic.id = header.value(QStringLiteral("id")).toInt(&numeric);
    if (!numeric || topic.id < 1 || topic.id >= 90)
        file.fail(QStringLiteral("id must be a whole number from 1 to 89"));
    topic.title = header.value(QStringLiteral("title"));
    topic.description = header.value(QStringLiteral("description"));
    topic.grammarFocus = header.value(QStringLiteral("grammarFocus"));
    topic.icon = header.value(QStringLiteral("icon"));
    for (const QString& lv : Content::levels()) {
        if (std::none_of(pending.begin(), pending.end(),
                         [&](const PendingSentence& p) { return p.s.level == lv; }))
            file.fail(QStringLiteral("no %1 sentences").arg(lv));
    }
    for (PendingSentence& p : pending) {
        p.s.topicId = topic.id;
        p.s.vocab = resolve(file, p.line, QStringLiteral("vocabulary"), p.vocab, local, shared);
        p.s.boosters = resolve(file, p.line, QStringLiteral("booster"), p.boosters, local, shared);
        sentences.push_back(std::move(p.s));
    }
    return topic;
}

std::vector<Trap> readTraps(const ContentFile& file) {
    std::vector<Trap> out;
    std::vector<int> starts;
    for (const Line& l : file.lines()) {
        if (const auto section = sectionHeader(l.text)) {
            if (section->size() != 1)
                file.fail(l.number, QStringLiteral("a trap starts with [its-key]"));
            out.push_back(Trap{section->at(0), {}, {}, {}, {}, {}, file.where(l.number)});
            starts.push_back(l.number);
            continue;
        }
        if (out.empty())
            file.fail(l.number, QStringLiteral("a trap starts with [its-key]"));
        const auto f = field(l.text);
        Trap& t = out.back();
        QString* slot = nullptr;
        if (f && f->first == QLatin1String("title"))
            slot = &t.title;
        else if (f && f->first == QLatin1String("rule"))
            slot = &t.rule;
        else if (f && f->first == QLatin1String("wrong"))
            slot = &t.wrong;
        else if (f && f->first == QLatin1String("right"))
            slot = &t.right;
        if (f && f->first == QLatin1String("say")) {
            if (f->second.isEmpty())
                file.fail(l.number, QStringLiteral("empty sentence"));
            t.sentences << f->second;
        } else if (slot) {
            if (!slot->isEmpty())
                file.fail(l.number, QStringLiteral("%1 is given twice").arg(f->first));
            if (f->second.isEmpty())
                file.fail(l.number, QStringLiteral("%1 is empty").arg(f->first));
            *slot = f->second;
        } else {
            file.fail(l.number, QStringLiteral("expected title:, rule:, wrong:, right: or say:"));
        }
    }
    QSet<QString> keys;
    for (size_t i = 0; i < out.size(); ++i) {
        const Trap& t = out[i];
        if (keys.contains(t.key))
            file.fail(starts[i], QStringLiteral("the trap %1 is defined twice").arg(t.key));
        keys.insert(t.key);
        if (t.title.isEmpty() || t.rule.isEmpty() || t.wrong.isEmpty() || t.right.isEmpty())
            file.fail(starts[i],
                      QStringLiteral("the trap %1 needs title, rule, wrong and right").arg(t.key));
        if (t.sentences.size() < 3)
            file.fail(starts[i],
                      QStringLiteral("the trap %1 needs at least 3 say: sentences").arg(t.key));
    }
    if (out.empty())
        file.fail(QStringLiteral("no traps"));
    return out;
}

// Files made of [level] sections with one text a line.
void readByLevel(const ContentFile& file,
                 const std::function<void(const QString& level, const Line& line)>& take) {
    QString level;
    QHash<QString, int> counts;
    for (const Line& l : file.lines()) {
        if (const auto section = sectionHeader(l.text)) {
            if (section->size() != 1 || !Content::isLevel(section->at(0)))
                file.fail(l.number, QStringLiteral("a section is [beginner], [intermediate] or "
                                                   "[advanced]"));
            level = section->at(0);
            continue;
        }
        if (level.isEmpty())
            file.fail(l.number, QStringLiteral("text before the first [level] section"));
        ++counts[level];
        take(level, l);
    }
    for (const QString& lv : Content::levels()) {
        if (counts.value(lv) == 0)
            file.fail(QStringLiteral("nothing for %1").arg(lv));
    }
}

} // namespace

Content::Content() : Content(QStringLiteral(":/velorin-server/content")) {}

Content::Content(const QString& directory) {
    load(directory);
}

void Content::load(const QString& directory) {
    const ContentFile glossaryFile(directory, QStringLiteral("glossary.txt"));
    const Glossary shared = readGlossary(glossaryFile);

    const QStringList topicFiles =
        QDir(directory).entryList({QStringLiteral("topic-*.txt")}, QDir::Files, QDir::Name);
    if (topicFiles.isEmpty())
        throw ContentError(
            QStringLiteral("no topic-*.txt content files in %1").arg(directory).toStdString());
    QHash<QString, QString> seen; // loose text -> where it was first
    for (const QString& name : topicFiles) {
        const ContentFile file(directory, name);
        const size_t first = m_sentences.size();
        TopicInfo t = readTopic(file, shared, m_sentences);
        if (topic(t.id))
            file.fail(QStringLiteral("topic id %1 is used by another file too").arg(t.id));
        m_topics.push_back(std::move(t));
        for (size_t i = first; i < m_sentences.size(); ++i) {
            const BankSentence& s = m_sentences[i];
            const QString key = looseKey(s.sentence);
            if (seen.contains(key))
                throw ContentError(QStringLiteral("content file %1: \"%2\" is already in %3")
                                       .arg(s.origin, s.sentence, seen.value(key))
                                       .toStdString());
            seen.insert(key, s.origin);
        }
    }
    std::sort(m_topics.begin(), m_topics.end(),
              [](const TopicInfo& a, const TopicInfo& b) { return a.id < b.id; });

    m_traps = readTraps(ContentFile(directory, QStringLiteral("traps.txt")));

    const ContentFile stories(directory, QStringLiteral("story-tasks.txt"));
    QSet<QString> storySeen;
    readByLevel(stories, [&](const QString& level, const Line& l) {
        if (storySeen.contains(looseKey(l.text)))
            stories.fail(l.number, QStringLiteral("this task is already in the file"));
        storySeen.insert(looseKey(l.text));
        m_storyTasks.push_back(StoryTask{level, l.text, stories.where(l.number)});
    });

    const ContentFile bench(directory, QStringLiteral("benchmark.txt"));
    readByLevel(bench, [&](const QString& level, const Line& l) { m_benchmark[level] << l.text; });

    // Pointers into m_sentences stay valid: it does not change after loading.
    for (const BankSentence& s : m_sentences)
        m_byText.insert(looseKey(s.sentence), &s);
}

const TopicInfo* Content::topic(int id) const {
    for (const TopicInfo& t : m_topics) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

std::vector<const BankSentence*> Content::pick(int topicId, const QString& level,
                                               const QString& style) const {
    std::vector<const BankSentence*> styled, general;
    for (const BankSentence& s : m_sentences) {
        if (s.topicId != topicId || s.level != level)
            continue;
        if (s.style == style)
            styled.push_back(&s);
        else
            general.push_back(&s);
    }
    styled.insert(styled.end(), general.begin(), general.end());
    return styled;
}

const BankSentence* Content::find(const QString& sentence) const {
    return m_byText.value(looseKey(sentence), nullptr);
}

const Trap* Content::trap(const QString& key) const {
    for (const Trap& t : m_traps) {
        if (t.key == key)
            return &t;
    }
    return nullptr;
}

QStringList Content::benchmark(const QString& level) const {
    return m_benchmark.value(level);
}

QStringList Content::storyTasks(const QString& level) const {
    QStringList out;
    for (const StoryTask& t : m_storyTasks) {
        if (t.level == level)
            out << t.task;
    }
    return out;
}

const QStringList& Content::levels() {
    static const QStringList list{QStringLiteral("beginner"), QStringLiteral("intermediate"),
                                  QStringLiteral("advanced")};
    return list;
}

const QStringList& Content::styles() {
    static const QStringList list{QStringLiteral("friendly"), QStringLiteral("business"),
                                  QStringLiteral("casual"), QStringLiteral("travel"),
                                  QStringLiteral("formal")};
    return list;
}

bool Content::isLevel(const QString& level) {
    return levels().contains(level);
}

bool Content::isStyle(const QString& style) {
    return styles().contains(style);
}

QJsonObject sentenceJson(const BankSentence& s) {
    return QJsonObject{{QStringLiteral("sentence"), s.sentence},
                       {QStringLiteral("grammar"), s.grammar},
                       {QStringLiteral("vocab"), notesJson(s.vocab)},
                       {QStringLiteral("boosters"), notesJson(s.boosters)}};
}

} // namespace velorin::server
