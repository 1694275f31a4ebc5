#include "audio_recorder.h"

void AudioRecorder::setInput(const QString& id, const QString& name) {
    m_inputId = id;
    m_inputName = name;
    // The system default needs no look at the devices.
    if (!id.isEmpty())
        for (const AudioInput& in : inputs())
            if (in.id == id)
                m_inputName = in.name;
    if (m_inputName.isEmpty())
        m_inputName = id;
    inputChosen();
}

bool AudioRecorder::checkChosenInput() {
    if (m_inputId.isEmpty())
        return false;
    for (const AudioInput& in : inputs())
        if (in.id == m_inputId)
            return false;
    const QString lost = m_inputName;
    m_inputId.clear();
    m_inputName.clear();
    inputChosen();
    if (onFallback)
        onFallback(lost);
    return true;
}

void AudioRecorder::inputsChanged() {
    checkChosenInput();
    // A listener may unlisten while being told.
    const auto listeners = m_listeners;
    for (const auto& [owner, changed] : listeners)
        changed();
}

void AudioRecorder::listen(const void* owner, std::function<void()> changed) {
    unlisten(owner);
    m_listeners.append({owner, std::move(changed)});
}

void AudioRecorder::unlisten(const void* owner) {
    m_listeners.removeIf([owner](const auto& l) { return l.first == owner; });
}

std::shared_ptr<Recording> AudioRecorder::beginRecording(const QString& path) {
    m_recording = std::make_shared<Recording>(path);
    return m_recording;
}

void AudioRecorder::recorded(const QByteArray& pcm) {
    if (m_recording && !pcm.isEmpty())
        emit m_recording->pcm(pcm);
}
