#include "transcription_reply.h"

#include "api_error.h"
#include "context_model.h"
#include "pause_count.h"
#include "routes.h"
#include "spelling.h"
#include "transcriber.h"

namespace velorin::server {

QStringList takeContext(AppContext& app, const QString& user,
                        const std::optional<QString>& target) {
    const QString sentence = target ? target->simplified() : QString();
    if (sentence.size() > kLongestTarget)
        throw badRequest(
            QStringLiteral("target must be at most %1 characters").arg(kLongestTarget));
    if (!sentence.isEmpty())
        return {sentence};
    return app.rules->recentTargets(user, app.config.now());
}

QJsonObject transcriptReply(QString text, const QStringList& context, const WavAudio& audio,
                            const QString& fallback) {
    // Said as one of the learner's sentences: written the way it writes its
    // words ("colour", "7").
    const int target = closestSentence(text, context, 0.5);
    if (target >= 0)
        text = respellLike(text, context[target]);
    QJsonObject out{{QStringLiteral("text"), text},
                    {QStringLiteral("durationMs"), audio.durationMs()},
                    {QStringLiteral("pauseCount"), countPauses(audio)}};
    if (!fallback.isEmpty())
        out.insert(QStringLiteral("fallback"), fallback);
    return out;
}

QString unheardMessage(const Heard& heard) {
    return heard.failure.isEmpty()
               ? QStringLiteral("speech recognition is not available")
               : QStringLiteral("speech recognition is not available: ") + heard.failure;
}

} // namespace velorin::server
