#pragma once

#include "audio_recorder.h"
#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class TranscriptionStream;

// One spoken take, from the first sample to the transcript: the microphone,
// its level, stop, transcription and abandon. While the learner speaks the
// audio streams to the server, which decodes as it arrives, so the result is
// there soon after the last word; when the stream cannot be used the WAV file
// is uploaded instead and nothing is lost. Each speaking screen owns one.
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
    // why); nothing is left behind then. A kept recording is removed first.
    QCoro::Task<bool> start(QString target = {}, Use use = Transcribed);
    // Finishes the recording without transcribing: its path (empty when
    // nothing was recorded) and length. The file stays until discard().
    QCoro::Task<RecordingInfo> stop();
    // Finishes the recording and has it transcribed. Nothing when nothing was
    // recorded or the take was abandoned meanwhile; a failed upload throws
    // (the recording stays for another try). The recording stays until
    // discard() or the next start().
    QCoro::Task<std::optional<Transcription>> finish();
    // The microphone goes off, the stream is closed, the recording is removed
    // and nothing is uploaded; a finish() under way gives nothing.
    void abandon();
    // Removes the kept recording; an assessment still on its way for it is
    // no longer wanted.
    void discard();
    // Removes the kept recording only: what the server still has to say
    // about the take (its sounds, its melody) keeps coming.
    void removeRecording();

    bool recording() const { return m_state == Recording; }
    // Opening, recording or transcribing.
    bool active() const { return m_state != Idle; }
    double level() const;
    QString recordingPath() const { return m_path; }
    QString startError() const { return m_startError; }
    // What the server has heard so far while the learner speaks.
    QString partial() const;
    // The last transcription said its sound-by-sound assessment comes later.
    bool soundsPending() const;
    // The same for the verdict on how it was said.
    bool prosodyPending() const;

signals:
    void partialChanged();
    // The assessment that followed the last transcription; nothing when the
    // server had none after all.
    void soundsArrived(std::optional<Pronunciation> sounds);
    // The verdict on how the last transcription was said, when it came later.
    void prosodyArrived(std::optional<Prosody> prosody);

private:
    enum State { Idle, Starting, Recording, Transcribing };
    void listen(bool on);
    void closeStream();
    QCoro::Task<RecordingInfo> stopRecorder();

    QString m_prefix;
    QString m_target;
    State m_state = Idle;
    quint64 m_serial = 0;
    QString m_path;
    QString m_startError;
    std::unique_ptr<TranscriptionStream> m_stream;
};
