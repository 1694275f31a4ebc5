#pragma once

#include "language_model.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velorin::server {

class Content;
class ProgressRules;
struct TopicInfo;

// A conversation partner's next line, with what it makes of the learner's.
struct ConversationLine {
    QString reply;
    QString correction; // empty when there is nothing to correct
    QString upgrade;    // empty when the learner's line was natural already
};

// How well a told story hangs together, 0 to 100.
struct StoryScore {
    double score = 0;
    QString feedback;
    QString improved; // the story retold; empty without a model
    QStringList connectors;
};

struct Weakness {
    QString title;
    QString detail;
};

struct Insights {
    bool ready = false; // false until there are enough attempts to judge
    std::vector<Weakness> weaknesses;
    QString drillFocus;
};

// Everything the server asks of a language model: the prompts, the checks
// of what comes back, and what the rules say instead when there is no model
// or its answer is of no use. Handlers parse the request, ask the coach and
// shape the reply; none of them talks to the model.
class Coach {
public:
    // `model` may be null: every answer then comes from the rules, and what
    // only a model can do is refused (503).
    Coach(std::unique_ptr<LanguageModel> model, const Content& content, ProgressRules& progress);
    ~Coach();

    bool hasModel() const { return m_model != nullptr; }

    // Sentence objects ("sentence", "grammar", "vocab", "boosters") the
    // model wrote, checked one by one; malformed ones are dropped. Empty
    // when there is no model or nothing usable came back: the caller falls
    // back on the built-in sentences.
    QJsonArray topicSentences(const TopicInfo& topic, const QString& level, const QString& style,
                              int count);
    QJsonArray drillSentences(const QString& level, const QString& focus);
    QJsonArray wordSentences(const QString& level, const QStringList& words, int count);

    // The partner's next line in the role `scenario` gives it; `history`
    // holds the earlier turns ("user" and "assistant"). 503 without a
    // reachable model, 502 when its answer is unusable.
    ConversationLine converse(const QString& scenario, const std::vector<ChatMessage>& history,
                              const QString& userText);
    // A storytelling task for the level: the model's, or a built-in one.
    QString storyTask(const QString& level);
    // A storytelling task about a picture (a photo, or a frame of a video):
    // only a model can look at it.
    QString pictureTask(bool fromVideo, const std::string& image);
    // The model's rating when it gives a usable one, completed by the rules.
    StoryScore evaluateStory(const QString& task, const QString& story);
    // Length, linking words, sentences and staying on the task.
    static StoryScore storyByRules(const QString& task, const QString& story);

    // Up to three weaknesses and what to drill, from the learner's attempts.
    Insights insights(const QString& userId);
    // A short report on the learner's week; nothing when they did not
    // practise in it.
    std::optional<QString> weeklyReport(const QString& userId, qint64 now);

private:
    QJsonArray sentences(const QString& instruction, int count);
    // The model's answer as a JSON object; nothing without a model or a
    // usable answer.
    std::optional<QJsonObject> askJson(const QString& system, const QString& user);
    // What only a model can answer: its JSON, which must hold a text under
    // `key`. 503 without a model (naming `what` needs one) or when it cannot
    // be reached, 502 when its answer is of no use.
    QJsonObject demand(const std::vector<ChatMessage>& messages, const char* key, const char* what,
                       const QByteArray& imageBase64 = {});

    std::unique_ptr<LanguageModel> m_model;
    const Content& m_content;
    ProgressRules& m_progress;
};

} // namespace velorin::server
