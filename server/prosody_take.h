#pragma once

#include "pronunciation.h"
#include "prosody.h"

#include <QJsonObject>
#include <QString>

#include <future>
#include <memory>
#include <optional>

namespace velorin::server {

// Whether takes are judged for how they were said. On unless the
// environment sets VELORIN_PROSODY=off, so its cost can be measured beside a
// server without it.
bool prosodyEnabled();

// How one take was said, from its start to its reply. What the target asks
// for and the coach's reading of it are worked out on a thread of their own
// while the take is decoded, so that the end of the take waits only for the
// judging itself.
class ProsodyTake {
public:
    // `target`: what the learner was asked to say, if anything.
    explicit ProsodyTake(const QString& target);
    ~ProsodyTake();
    ProsodyTake(const ProsodyTake&) = delete;
    ProsodyTake& operator=(const ProsodyTake&) = delete;

    // The "prosody" value of the reply: `samples` are the take at 16 kHz,
    // `heard` its transcript, `assessment` (with the words' timings) when
    // the take was one of the sentences it leant towards; without an
    // explicit target that sentence is the target. Nothing when prosody is
    // off or there is no audio.
    std::optional<QJsonObject> judge(const std::vector<int16_t>& samples, const QString& heard,
                                     const std::optional<Assessment>& assessment);

private:
    struct Target {
        SentencePlan plan;
        std::shared_ptr<const ReferenceReading> reading;
    };
    static Target prepare(const QString& text);

    QString m_target;
    std::future<Target> m_prepared;
};

} // namespace velorin::server
