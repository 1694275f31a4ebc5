#pragma once

#include "mic_capture.h"
#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TakeFindings;

// A screen's speaking turn: it opens the microphone for a take, tells what
// is heard meanwhile and how loud, and when the learner stops hands back
// what became of the take. The findings of the last take heard stay here,
// with a signal when a part of them that came late is in, until the next
// take or discard(). A screen that wants an earlier take's late parts keeps
// its findings().
class SpeakingTurn : public QObject {
    Q_OBJECT

public:
    using Outcome = TakeOutcome::Kind;

    // `prefix` names the take's temporary recording.
    explicit SpeakingTurn(QString prefix, QObject* parent = nullptr);

    // Opens the microphone for a take of `target`. False when a take is
    // already under way, when the microphone could not be opened
    // (startError() then says why), or when `wanted` no longer holds once it
    // opened (the take is abandoned then). The last take's findings go.
    QCoro::Task<bool> start(QString target = {}, std::function<bool()> wanted = {});
    // The learner stopped. Heard: findings() has what was heard. Silent: no
    // words, and the recording is gone. Nothing: nothing was recorded, or the
    // take was abandoned meanwhile. Failed: the recording stays for another
    // try until discard() or the next start.
    QCoro::Task<Outcome> finish();
    // The microphone goes off and nothing of the take under way is kept.
    void abandon();
    // The recording goes, and what is still to come of the last take is no
    // longer wanted here.
    void discard();
    // The recording goes; the late parts keep coming.
    void dropRecording() { m_take->discard(); }

    bool recording() const { return m_take->recording(); }
    bool active() const { return m_take->active(); }
    double level() const { return m_take->level(); }
    QString partial() const { return m_take->partial(); }
    QString startError() const { return m_take->startError(); }
    // The take's recording once the learner stopped; empty when none is kept.
    QString recordingPath() const;

    // The last take heard; null before one is and after discard().
    const std::shared_ptr<TakeFindings>& findings() const { return m_findings; }
    const std::optional<Pronunciation>& sounds() const;
    const std::optional<Prosody>& prosody() const;
    // Completes when the last take's verdict on how it was said is in or
    // none is awaited, or after `limit` (a later verdict is then dropped).
    QCoro::Task<> prosodyIn(std::chrono::milliseconds limit);

signals:
    void partialChanged();
    void soundsArrived();
    void prosodyArrived();

private:
    void keep(std::shared_ptr<TakeFindings> findings);

    MicCapture* m_take;
    std::shared_ptr<TakeFindings> m_findings;
};
