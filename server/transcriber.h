#pragma once

#include "pronunciation.h"
#include "uploads.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velorin::server {

// Turns recorded speech into words. Implementations are called from many
// threads at once.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    using Cancelled = std::function<bool()>;
    // The recognised words, or nothing when recognition failed or was
    // cancelled. `wav` is the file as uploaded, `audio` its decoded samples;
    // `context` the sentences the speaker was recently asked to say, which
    // the recognizer may lean towards; `cancelled` is polled while decoding.
    // When the speaker said one of the context sentences (or one word of
    // one) and the recognizer can tell, `assessment` (when given) receives
    // how each of its sounds came out.
    virtual std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav,
                                              const QStringList& context,
                                              const Cancelled& cancelled,
                                              std::optional<Assessment>* assessment) = 0;
    // What serves transcription, for the health answer.
    virtual QString engine() const = 0;
    // How many transcriptions are worth running at once.
    virtual int parallelism() const = 0;
    // Gets ready ahead of the first recording (loads models); may take
    // seconds, so it is called from a thread of its own.
    virtual void warmUp() {}
};

// Admits transcriptions: as many run as the recognizer can serve, a bounded
// number wait for a turn, and further ones are refused at once (503 with
// Retry-After) instead of piling up memory and delay for everyone.
class TranscriptionQueue {
public:
    TranscriptionQueue(int running, int waiting) : m_slots(running), m_maxWaiting(waiting) {}

    class Turn {
    public:
        explicit Turn(TranscriptionQueue* q) : m_q(q) {}
        Turn(Turn&& o) noexcept : m_q(std::exchange(o.m_q, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            if (m_q)
                m_q->leave();
        }

    private:
        TranscriptionQueue* m_q;
    };

    // Waits for a turn; throws ApiError 503 when the queue is full, or when
    // `cancelled` turns true while waiting.
    Turn enter(const Transcriber::Cancelled& cancelled);
    int running() const;
    int waiting() const;

private:
    void leave();

    const int m_slots;
    const int m_maxWaiting;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_running = 0;
    int m_waiting = 0;
};

// PocketSphinx with the en-us model; decoders are pooled since one decoder
// serves one utterance at a time. Their number is capped (each holds tens of
// megabytes and a core): further requests wait for a free one.
class PocketSphinxTranscriber : public Transcriber {
public:
    explicit PocketSphinxTranscriber(QString modelDir = defaultModelDir());
    ~PocketSphinxTranscriber() override;
    std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav,
                                      const QStringList& context, const Cancelled& cancelled,
                                      std::optional<Assessment>* assessment) override;
    // Words the learner may be asked to say (the built-in content): they
    // can always be heard, whatever the context. Set before the first
    // transcription.
    void setVocabulary(const QStringList& words);
    // Builds the decoders, one after another.
    void warmUp() override;
    QString engine() const override {
        return available() ? QStringLiteral("pocketsphinx") : QStringLiteral("unavailable");
    }
    int parallelism() const override { return m_max; }
    static QString defaultModelDir();
    // False when the model files are missing.
    bool available() const;

private:
    struct Decoder;
    std::unique_ptr<Decoder> acquire();
    std::unique_ptr<Decoder> build();
    void release(std::unique_ptr<Decoder> d);
    bool loadContext(Decoder& d, const QStringList& context);
    std::optional<Assessment> assess(Decoder& d, const std::vector<int16_t>& pcm,
                                     const QString& target);

    QString m_modelDir;
    QStringList m_vocabulary;
    std::string m_backgroundArpa; // made with the first decoder
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Decoder>> m_free;
    int m_created = 0;
    const int m_max;
};

// An HTTP recognizer: the WAV goes as multipart field "file" and a JSON
// object with "text" comes back.
class HttpTranscriber : public Transcriber {
public:
    explicit HttpTranscriber(QString url) : m_url(std::move(url)) {}
    std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav,
                                      const QStringList& context, const Cancelled& cancelled,
                                      std::optional<Assessment>* assessment) override;
    QString engine() const override { return QStringLiteral("http"); }
    int parallelism() const override { return 4; }

private:
    QString m_url;
};

// Silences of at least `minPauseMs` between the first and the last sound of
// the recording, found from the signal's short-time energy.
int countPauses(const WavAudio& audio, int minPauseMs = 300);

} // namespace velorin::server
