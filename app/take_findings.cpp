#include "take_findings.h"

#include <QPointer>
#include <qcorosignal.h>

TakeFindings::TakeFindings(Transcription heard, TranscriptionStreamHandle stream, QObject* parent)
    : QObject(parent), m_heard(std::move(heard)), m_stream(std::move(stream)) {
    m_sounds = m_heard.pronunciation;
    m_prosody = m_heard.prosody;
    if (m_stream) {
        m_soundsWaiting = !m_sounds && m_stream->soundsPending();
        m_prosodyWaiting = !m_prosody && m_stream->prosodyPending();
        connect(m_stream.get(), &TranscriptionStream::soundsArrived, this,
                [this](std::optional<Pronunciation> sounds) {
                    if (!std::exchange(m_soundsWaiting, false))
                        return;
                    m_sounds = std::move(sounds);
                    settleIfDone();
                    emit soundsArrived();
                });
        connect(m_stream.get(), &TranscriptionStream::prosodyArrived, this,
                [this](std::optional<Prosody> prosody) {
                    if (!std::exchange(m_prosodyWaiting, false))
                        return;
                    m_prosody = std::move(prosody);
                    settleIfDone();
                    emit prosodyArrived();
                });
    }
    settleIfDone();
}

void TakeFindings::settleIfDone() {
    if (!m_soundsWaiting && !m_prosodyWaiting)
        m_stream.reset();
}

QCoro::Task<> TakeFindings::prosodyIn(std::chrono::milliseconds limit) {
    if (!m_prosodyWaiting)
        co_return;
    QPointer<TakeFindings> self(this);
    const bool arrived = (co_await qCoro(this, &TakeFindings::prosodyArrived, limit)).has_value();
    if (self && !arrived) {
        m_prosodyWaiting = false;
        settleIfDone();
    }
}
