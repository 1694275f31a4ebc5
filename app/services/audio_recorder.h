#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

struct RecordingInfo {
    QString path;
    qint64 durationMs = 0;
};

struct AudioInput {
    QString id;
    QString name;
};

// One recording, as AudioRecorder::start() hands it out: every piece of PCM
// that goes into its file is also told through pcm(), in order, the last one
// before stop() completes, so a listener gets exactly what the file gets.
class Recording : public QObject {
    Q_OBJECT

public:
    explicit Recording(QString path) : m_path(std::move(path)) {}
    QString path() const { return m_path; }

signals:
    // 16 kHz mono 16-bit PCM, as it is recorded.
    void pcm(const QByteArray& samples);

private:
    QString m_path;
};

// Records the microphone to a 16 kHz mono 16-bit PCM WAV file, from the input
// the learner chose or else whatever the system's default is at the time.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // True when a microphone exists and may be used.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts recording to `path`; the recording tells its PCM as it comes.
    virtual QCoro::Task<std::shared_ptr<Recording>> start(QString path) = 0;
    // Finishes the file (header sizes written) and returns what was recorded.
    virtual QCoro::Task<RecordingInfo> stop() = 0;
    virtual bool isRecording() const = 0;

    // The microphones present now; the system default is not among them.
    virtual QList<AudioInput> inputs() const = 0;

    // Listening without recording, for a level meter. level() is the peak of
    // the latest few tens of milliseconds, 0..1, while listening or recording.
    virtual void startMonitor() = 0;
    virtual void stopMonitor() = 0;
    virtual double level() const = 0;

    // An empty id follows the system default. The name is what a fallback
    // notice calls the input when it is already gone.
    void setInput(const QString& id, const QString& name = {});
    QString input() const { return m_inputId; }

    // Told with the lost input's name when the chosen one disappeared and
    // recording went back to the system default.
    std::function<void(const QString& lostName)> onFallback;
    // Told when microphones came or went; one listener per owner.
    void listen(const void* owner, std::function<void()> changed);
    void unlisten(const void* owner);

protected:
    // Implementations call this when the system's list of inputs changed, and
    // before opening a device, so a vanished choice falls back first.
    void inputsChanged();
    // Falls back when the chosen input is gone; true when it did.
    bool checkChosenInput();
    // The device implementations should open, resolved from the choice.
    virtual void inputChosen() {}
    // Implementations hand out the recording made here from start(), give
    // each piece they write to its file to recorded(), and end it in stop()
    // once the last piece is written.
    std::shared_ptr<Recording> beginRecording(const QString& path);
    void recorded(const QByteArray& pcm);
    void endRecording() { m_recording.reset(); }

private:
    QString m_inputId;
    QString m_inputName;
    QList<std::pair<const void*, std::function<void()>>> m_listeners;
    std::shared_ptr<Recording> m_recording;
};
