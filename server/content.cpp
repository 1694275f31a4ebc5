#include "content.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <stdexcept>

namespace velorin::server {

namespace {

QString looseKey(const QString& text) {
    static const QRegularExpression nonWord(QStringLiteral("[^a-z0-9']+"));
    return text.toLower().replace(nonWord, QStringLiteral(" ")).trimmed();
}

std::vector<WordNote> readNotes(const QJsonValue& v) {
    std::vector<WordNote> out;
    for (const QJsonValue& pair : v.toArray()) {
        const QJsonArray p = pair.toArray();
        out.push_back(WordNote{p.at(0).toString(), p.at(1).toString()});
    }
    return out;
}

QJsonArray notesJson(const std::vector<WordNote>& notes) {
    QJsonArray out;
    for (const WordNote& n : notes)
        out.append(
            QJsonObject{{QStringLiteral("word"), n.word}, {QStringLiteral("meaning"), n.meaning}});
    return out;
}

} // namespace

Content::Content() {
    QFile f(QStringLiteral(":/velorin-server/content.json"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("built-in content is missing");
    QJsonParseError err;
    const QJsonObject root = QJsonDocument::fromJson(f.readAll(), &err).object();
    if (err.error != QJsonParseError::NoError)
        throw std::runtime_error("built-in content is damaged: " + err.errorString().toStdString());

    for (const QJsonValue& v : root.value(QStringLiteral("topics")).toArray()) {
        const QJsonObject o = v.toObject();
        m_topics.push_back(TopicInfo{o.value(QStringLiteral("id")).toInt(),
                                     o.value(QStringLiteral("title")).toString(),
                                     o.value(QStringLiteral("description")).toString(),
                                     o.value(QStringLiteral("grammarFocus")).toString(),
                                     o.value(QStringLiteral("icon")).toString()});
    }
    for (const QJsonValue& v : root.value(QStringLiteral("sentences")).toArray()) {
        const QJsonObject o = v.toObject();
        BankSentence s;
        s.topicId = o.value(QStringLiteral("topic")).toInt();
        s.level = o.value(QStringLiteral("level")).toString();
        s.style = o.value(QStringLiteral("style")).toString();
        s.sentence = o.value(QStringLiteral("s")).toString();
        s.grammar = o.value(QStringLiteral("g")).toString();
        s.vocab = readNotes(o.value(QStringLiteral("v")));
        s.boosters = readNotes(o.value(QStringLiteral("b")));
        m_sentences.push_back(std::move(s));
    }
    for (const QJsonValue& v : root.value(QStringLiteral("traps")).toArray()) {
        const QJsonObject o = v.toObject();
        Trap t{o.value(QStringLiteral("key")).toString(),
               o.value(QStringLiteral("title")).toString(),
               o.value(QStringLiteral("rule")).toString(),
               o.value(QStringLiteral("wrong")).toString(),
               o.value(QStringLiteral("right")).toString(),
               {}};
        for (const QJsonValue& s : o.value(QStringLiteral("sentences")).toArray())
            t.sentences << s.toString();
        m_traps.push_back(std::move(t));
    }
    const QJsonObject bench = root.value(QStringLiteral("benchmark")).toObject();
    for (auto it = bench.begin(); it != bench.end(); ++it) {
        QStringList list;
        for (const QJsonValue& s : it.value().toArray())
            list << s.toString();
        m_benchmark.insert(it.key(), list);
    }
    for (const QJsonValue& s : root.value(QStringLiteral("storyTasks")).toArray())
        m_storyTasks << s.toString();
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
        if (!style.isEmpty() && s.style == style)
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

bool Content::isLevel(const QString& level) {
    return level == QLatin1String("beginner") || level == QLatin1String("intermediate") ||
           level == QLatin1String("advanced");
}

bool Content::isStyle(const QString& style) {
    static const QStringList styles{QStringLiteral("friendly"), QStringLiteral("business"),
                                    QStringLiteral("casual"), QStringLiteral("travel"),
                                    QStringLiteral("formal")};
    return styles.contains(style);
}

QJsonObject sentenceJson(const BankSentence& s) {
    return QJsonObject{{QStringLiteral("sentence"), s.sentence},
                       {QStringLiteral("grammar"), s.grammar},
                       {QStringLiteral("vocab"), notesJson(s.vocab)},
                       {QStringLiteral("boosters"), notesJson(s.boosters)}};
}

} // namespace velorin::server
