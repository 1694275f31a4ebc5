#include "speaking_turn.h"
#include "take_findings.h"

#include <QPointer>

SpeakingTurn::SpeakingTurn(QString prefix, QObject* parent)
    : QObject(parent), m_take(new MicCapture(std::move(prefix), this)) {
    connect(m_take, &MicCapture::partialChanged, this, &SpeakingTurn::partialChanged);
}

void SpeakingTurn::keep(std::shared_ptr<TakeFindings> findings) {
    if (m_findings)
        m_findings->disconnect(this);
    m_findings = std::move(findings);
    if (!m_findings)
        return;
    connect(m_findings.get(), &TakeFindings::soundsArrived, this, &SpeakingTurn::soundsArrived);
    connect(m_findings.get(), &TakeFindings::prosodyArrived, this, &SpeakingTurn::prosodyArrived);
}

QCoro::Task<bool> SpeakingTurn::start(QString target, std::function<bool()> wanted) {
    if (m_take->active())
        co_return false;
    keep(nullptr);
    QPointer<SpeakingTurn> self(this);
    const bool started = co_await m_take->start(std::move(target));
    if (!self || !started)
        co_return false;
    if (wanted && !wanted()) {
        m_take->abandon();
        co_return false;
    }
    co_return true;
}

QCoro::Task<SpeakingTurn::Outcome> SpeakingTurn::finish() {
    QPointer<SpeakingTurn> self(this);
    TakeOutcome outcome = co_await m_take->finish();
    if (!self)
        co_return TakeOutcome::Nothing;
    if (outcome.kind == TakeOutcome::Failed)
        qInfo().noquote() << "Transcription failed:" << outcome.failure;
    if (outcome.kind == TakeOutcome::Silent)
        m_take->discard();
    keep(std::move(outcome.findings));
    co_return outcome.kind;
}

void SpeakingTurn::abandon() {
    m_take->abandon();
}

void SpeakingTurn::discard() {
    keep(nullptr);
    m_take->discard();
}

QString SpeakingTurn::recordingPath() const {
    return m_take->recording() ? QString() : m_take->recordingPath();
}

const std::optional<Pronunciation>& SpeakingTurn::sounds() const {
    static const std::optional<Pronunciation> none;
    return m_findings ? m_findings->sounds() : none;
}

const std::optional<Prosody>& SpeakingTurn::prosody() const {
    static const std::optional<Prosody> none;
    return m_findings ? m_findings->prosody() : none;
}

QCoro::Task<> SpeakingTurn::prosodyIn(std::chrono::milliseconds limit) {
    // Held for the wait: the turn may let it go meanwhile.
    const std::shared_ptr<TakeFindings> findings = m_findings;
    if (findings)
        co_await findings->prosodyIn(limit);
}
