#pragma once

#include "records.h"
#include "transcription_stream.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <optional>

// What the server heard of one take: its words, the sounds of its weak
// words and how it was said. The last two may come with the words or a
// moment after them on the take's stream, which stays open for them while
// this object lives; dropping it gives up on what has not come yet. A take
// that follows does not touch it.
class TakeFindings : public QObject {
    Q_OBJECT

public:
    // `stream`, when given, is where what the transcript announced for
    // later arrives.
    explicit TakeFindings(Transcription heard, TranscriptionStreamHandle stream = {},
                          QObject* parent = nullptr);

    const Transcription& heard() const { return m_heard; }
    const std::optional<Pronunciation>& sounds() const { return m_sounds; }
    const std::optional<Prosody>& prosody() const { return m_prosody; }
    bool soundsWaiting() const { return m_soundsWaiting; }
    bool prosodyWaiting() const { return m_prosodyWaiting; }

    // Completes when the verdict on how it was said is in, or at once when
    // none is awaited; after `limit` it stops waiting (the verdict is
    // dropped when it comes later still).
    QCoro::Task<> prosodyIn(std::chrono::milliseconds limit);

signals:
    // Each late part arrives once; nothing when the server had none after all.
    void soundsArrived();
    void prosodyArrived();

private:
    // The stream goes as soon as nothing more is awaited on it.
    void settleIfDone();

    Transcription m_heard;
    std::optional<Pronunciation> m_sounds;
    std::optional<Prosody> m_prosody;
    bool m_soundsWaiting = false;
    bool m_prosodyWaiting = false;
    TranscriptionStreamHandle m_stream;
};
