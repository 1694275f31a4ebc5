#pragma once

#include "audio_recorder.h"
#include "records.h"
#include "transcription_stream.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

class TakeFindings;

// What became of a take once the learner stopped.
struct TakeOutcome {
    enum Kind {
        Heard,   // words were heard: `findings`
        Silent,  // transcribed, but no words in it: `findings` with an empty text
        Nothing, // nothing was recorded, or the take was abandoned meanwhile
        Failed   // it could not be transcribed: `failure`; the recording stays
    };
    Kind kind = Nothing;
    std::shared_ptr<TakeFindings> findings;
    QString failure;
};

// One spoken take, from the first sample to the transcript: the microphone,
// its level, stop, transcription and abandon. While the learner speaks the
// recording's audio streams to the server, which decodes as it arrives, so
// the result is there soon after the last word; when the stream cannot be
// used the WAV file is uploaded instead and nothing is lost. What the server
// says of the take after its transcript comes to the take's findings, which
// outlive the next take. A screen runs its takes through a SpeakingTurn.
class MicCapture : public QObject {
    Q_OBJECT

public:
    enum Use {
        Transcribed, // the take will be transcribed (streamed while speaking)
        PlaybackOnly // a microphone test: the file only
    };

    // `prefix` names the private temporary WAV: "{prefix}-{ms since epoch}.wav".
    explicit MicCapture(QString prefix, QObject* parent = nullptr);
    ~MicCapture() override;

    // Opens the microphone. `target` is what the learner was asked to say,
    // when there is something; the server hears the take against it. False
    // when the microphone was refused or did not open (startError() says
    // why; it is empty when a take was already under way or this one was
    // abandoned); nothing is left behind then. A kept recording is removed
    // first.
    QCoro::Task<bool> start(QString target = {}, Use use = Transcribed);
    // Finishes the recording without transcribing: its path (empty when
    // nothing was recorded) and length. The file stays until discard().
    QCoro::Task<RecordingInfo> stop();
    // Finishes the recording and has it transcribed. The recording stays
    // until discard() or the next start().
    QCoro::Task<TakeOutcome> finish();
    // The microphone goes off, the stream is closed, the recording is removed
    // and nothing is uploaded; a finish() under way gives Nothing.
    void abandon();
    // Removes the kept recording.
    void discard();

    bool recording() const { return m_state == Speaking; }
    // Opening, recording or transcribing.
    bool active() const { return m_state != Idle; }
    double level() const;
    QString recordingPath() const { return m_path; }
    QString startError() const { return m_startError; }
    // What the server has heard so far while the learner speaks.
    QString partial() const;

signals:
    void partialChanged();

private:
    enum State { Idle, Opening, Speaking, Transcribing };
    QCoro::Task<RecordingInfo> stopRecorder();

    QString m_prefix;
    QString m_target;
    State m_state = Idle;
    quint64 m_serial = 0;
    QString m_path;
    QString m_startError;
    TranscriptionStreamHandle m_stream;
    // The recording under way; its PCM goes to the stream.
    std::shared_ptr<Recording> m_recording;
};
