#pragma once

#include "pronunciation.h"
#include "uploads.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorin::server {

struct AppContext;

// The longest target a take may carry: a sentence, with room to spare.
inline constexpr int kLongestTarget = 500;

// The sentences a take leans towards and is assessed against: the target
// sent with it alone (what the learner was asked to say), or without one
// what the learner was handed lately. 400 for a target over the limit; a
// blank one counts as none.
QStringList takeContext(AppContext& app, const QString& user, const std::optional<QString>& target);

// The reply to a take: "text" (in the spelling of the sentence it was, when
// it was one), "durationMs", "pauseCount", and "fallback" (why) when the
// built-in recognizer stood in for the transcription server.
QJsonObject transcriptReply(QString text, const QStringList& context, const WavAudio& audio,
                            const QString& fallback = {});

struct Heard;
// The 503 of a take no recognizer heard.
QString unheardMessage(const Heard& heard);

} // namespace velorin::server
