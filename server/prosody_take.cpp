#include "prosody_take.h"

#include "g2p.h"
#include "prosody_reference.h"

namespace velorin::server {

bool prosodyEnabled() {
    static const bool on = qgetenv("VELORIN_PROSODY").trimmed().toLower() != "off";
    return on;
}

ProsodyTake::Target ProsodyTake::prepare(const QString& text) {
    if (text.trimmed().isEmpty())
        return {};
    return {planSentence(text, espeakNames), referenceReading(text)};
}

ProsodyTake::ProsodyTake(const QString& target) : m_target(target.simplified()) {
    if (prosodyEnabled() && !m_target.isEmpty())
        m_prepared = std::async(std::launch::async, &ProsodyTake::prepare, m_target);
}

ProsodyTake::~ProsodyTake() {
    if (m_prepared.valid())
        m_prepared.wait();
}

std::optional<QJsonObject> ProsodyTake::judge(const std::vector<int16_t>& samples,
                                              const QString& heard,
                                              const std::optional<Assessment>& assessment) {
    if (!prosodyEnabled() || samples.empty())
        return std::nullopt;
    ProsodyInput in;
    in.samples = samples;
    in.transcript = heard;
    // Without a target of its own, a take that was one of the learner's
    // recent sentences is judged against it.
    const bool sameSentence =
        assessment && (m_target.isEmpty() || assessment->target.simplified() == m_target);
    Target target;
    if (!m_target.isEmpty()) {
        in.target = m_target;
        target = m_prepared.valid() ? m_prepared.get() : prepare(m_target);
    } else if (sameSentence) {
        in.target = assessment->target;
        target = prepare(in.target);
    }
    in.plan = target.plan;
    if (sameSentence)
        in.words = assessment->timings;
    const Prosody p = judgeProsody(in, target.reading.get());
    return prosodyJson(p);
}

} // namespace velorin::server
