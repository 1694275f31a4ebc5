#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace velorin::server {

struct WordNote {
    QString word;
    QString meaning;
};

struct TopicInfo {
    int id = 0;
    QString title;
    QString description;
    QString grammarFocus;
    QString icon;
};

struct BankSentence {
    int topicId = 0;
    QString level;
    QString style;
    QString sentence;
    QString grammar;
    std::vector<WordNote> vocab;
    std::vector<WordNote> boosters;
    QString origin; // file and line, for messages about the entry
};

struct Trap {
    QString key;
    QString title;
    QString rule;
    QString wrong;
    QString right;
    QStringList sentences; // practice sentences that use the right form
    QString origin;
};

struct StoryTask {
    QString level;
    QString task;
    QString origin;
};

// A content file that cannot be used; the message names the file and line.
class ContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The built-in content that lets the server coach without a language model,
// read from the text files of one directory (see content/README.md). Either
// everything loads or the constructor throws ContentError: a half-loaded set
// would hand out gaps that nobody notices.
class Content {
public:
    // The copy built into the server.
    Content();
    explicit Content(const QString& directory);
    // The index points into the sentence list.
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

    const std::vector<TopicInfo>& topics() const { return m_topics; }
    const TopicInfo* topic(int id) const;
    const std::vector<BankSentence>& sentences() const { return m_sentences; }
    // Sentences of a topic and level, those written for `style` first.
    std::vector<const BankSentence*> pick(int topicId, const QString& level,
                                          const QString& style) const;
    // The bank entry whose text is `sentence`, compared loosely.
    const BankSentence* find(const QString& sentence) const;
    const std::vector<Trap>& traps() const { return m_traps; }
    const Trap* trap(const QString& key) const;
    QStringList benchmark(const QString& level) const;
    const std::vector<StoryTask>& storyTasks() const { return m_storyTasks; }
    QStringList storyTasks(const QString& level) const;

    static bool isLevel(const QString& level);
    static bool isStyle(const QString& style);
    static const QStringList& levels();
    static const QStringList& styles();

private:
    void load(const QString& directory);

    std::vector<TopicInfo> m_topics;
    std::vector<BankSentence> m_sentences;
    std::vector<Trap> m_traps;
    std::vector<StoryTask> m_storyTasks;
    QHash<QString, QStringList> m_benchmark;
    QHash<QString, const BankSentence*> m_byText;
};

QJsonObject sentenceJson(const BankSentence& s);

} // namespace velorin::server
