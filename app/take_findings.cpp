#include "take_findings.h"
#include "mic_capture.h"

#include <QPointer>
#include <qcorosignal.h>

TakeFindings::TakeFindings(MicCapture* take, QObject* parent) : QObject(parent) {
    connect(take, &MicCapture::soundsArrived, this, [this](std::optional<Pronunciation> sounds) {
        if (!std::exchange(m_soundsWaiting, false))
            return;
        m_sounds = std::move(sounds);
        emit soundsArrived();
    });
    connect(take, &MicCapture::prosodyArrived, this, [this](std::optional<Prosody> prosody) {
        if (!std::exchange(m_prosodyWaiting, false))
            return;
        m_prosody = std::move(prosody);
        emit prosodyArrived();
    });
    m_take = take;
}

void TakeFindings::begin(const Transcription& heard) {
    m_sounds = heard.pronunciation;
    m_prosody = heard.prosody;
    m_soundsWaiting = !heard.pronunciation && m_take->soundsPending();
    m_prosodyWaiting = !heard.prosody && m_take->prosodyPending();
}

void TakeFindings::clear() {
    m_soundsWaiting = false;
    m_prosodyWaiting = false;
    m_sounds.reset();
    m_prosody.reset();
}

QCoro::Task<> TakeFindings::prosodyIn(std::chrono::milliseconds limit) {
    if (!m_prosodyWaiting)
        co_return;
    QPointer<TakeFindings> self(this);
    const bool arrived = (co_await qCoro(this, &TakeFindings::prosodyArrived, limit)).has_value();
    if (self && !arrived)
        m_prosodyWaiting = false;
}
