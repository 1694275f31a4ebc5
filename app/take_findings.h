#pragma once

#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <optional>

class MicCapture;

// What the server judged of a take besides its words: the sounds of its weak
// words and how it was said. Each may come with the transcript or a moment
// after it on the take's stream; a screen hands the transcript over with
// begin() and reads both here, whenever they are in. Parts that arrive after
// clear() or for an earlier take are dropped.
class TakeFindings : public QObject {
    Q_OBJECT

public:
    explicit TakeFindings(MicCapture* take, QObject* parent = nullptr);

    // The findings of `heard`, the take's transcript; what it left for later
    // is awaited.
    void begin(const Transcription& heard);
    // Nothing of the last take is wanted any more.
    void clear();

    const std::optional<Pronunciation>& sounds() const { return m_sounds; }
    const std::optional<Prosody>& prosody() const { return m_prosody; }
    bool soundsWaiting() const { return m_soundsWaiting; }
    bool prosodyWaiting() const { return m_prosodyWaiting; }

    // Completes when the verdict on how it was said is in, or at once when
    // none is awaited; after `limit` it stops waiting (the verdict is
    // dropped when it comes later still).
    QCoro::Task<> prosodyIn(std::chrono::milliseconds limit);

signals:
    void soundsArrived();
    void prosodyArrived();

private:
    bool m_soundsWaiting = false;
    bool m_prosodyWaiting = false;
    std::optional<Pronunciation> m_sounds;
    std::optional<Prosody> m_prosody;
    MicCapture* m_take = nullptr;
};
