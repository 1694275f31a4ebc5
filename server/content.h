#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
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
    QString style; // empty: fits every style
    QString sentence;
    QString grammar;
    std::vector<WordNote> vocab;
    std::vector<WordNote> boosters;
};

struct Trap {
    QString key;
    QString title;
    QString rule;
    QString wrong;
    QString right;
    QStringList sentences; // practice sentences that use the right form
};

// The built-in content that lets the server coach without a language model.
class Content {
public:
    Content();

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
    const QStringList& storyTasks() const { return m_storyTasks; }

    static bool isLevel(const QString& level);
    static bool isStyle(const QString& style);

private:
    std::vector<TopicInfo> m_topics;
    std::vector<BankSentence> m_sentences;
    std::vector<Trap> m_traps;
    QStringList m_storyTasks;
    QHash<QString, QStringList> m_benchmark;
    QHash<QString, const BankSentence*> m_byText;
};

QJsonObject sentenceJson(const BankSentence& s);

} // namespace velorin::server
