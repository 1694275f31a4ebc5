#pragma once

#include "uploads.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velorin::server {

// Turns recorded speech into words. Implementations are called from many
// threads at once.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    // The recognised words, or nothing when recognition failed. `wav` is the
    // file as uploaded, `audio` its decoded samples.
    virtual std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav) = 0;
    // What serves transcription, for the health answer.
    virtual QString engine() const = 0;
};

// PocketSphinx with the en-us model; decoders are pooled since one decoder
// serves one utterance at a time. Their number is capped (each holds tens of
// megabytes and a core): further requests wait for a free one.
class PocketSphinxTranscriber : public Transcriber {
public:
    explicit PocketSphinxTranscriber(QString modelDir = defaultModelDir());
    ~PocketSphinxTranscriber() override;
    std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav) override;
    QString engine() const override {
        return available() ? QStringLiteral("pocketsphinx") : QStringLiteral("unavailable");
    }
    static QString defaultModelDir();
    // False when the model files are missing.
    bool available() const;

private:
    struct Decoder;
    std::unique_ptr<Decoder> acquire();
    std::unique_ptr<Decoder> build();
    void release(std::unique_ptr<Decoder> d);

    QString m_modelDir;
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
    std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav) override;
    QString engine() const override { return QStringLiteral("http"); }

private:
    QString m_url;
};

// Silences of at least `minPauseMs` between the first and the last sound of
// the recording, found from the signal's short-time energy.
int countPauses(const WavAudio& audio, int minPauseMs = 300);

} // namespace velorin::server
