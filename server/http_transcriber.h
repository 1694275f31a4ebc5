#pragma once

#include "outbound_http.h"
#include "transcriber.h"

#include <atomic>
#include <chrono>

namespace velorin::server {

class PocketSphinxTranscriber;

// The two ways of asking a transcription server: the OpenAI-compatible
// POST {url}/v1/audio/transcriptions, and a bare POST of the WAV as
// multipart field "file" to the URL as given, reading "text" back.
enum class AsrApi { OpenAi, Plain };

struct RemoteAsrOptions {
    AsrApi api = AsrApi::OpenAi;
    EngineEndpoint endpoint;
    QString model;
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds timeout{60000};
};

// A recognizer on another machine. The built-in recognizer, when its model
// is installed, aligns each recording against what the engine heard (the
// sound-by-sound assessment) and hears the take itself whenever the engine
// fails; a learner who hangs up cancels the engine's call.
class HttpTranscriber : public Transcriber {
public:
    // `local` may be null (no fallback, no assessment). Throws
    // std::runtime_error for an unusable URL or CA file.
    HttpTranscriber(RemoteAsrOptions options, std::unique_ptr<PocketSphinxTranscriber> local);
    ~HttpTranscriber() override;

    std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav,
                                      const QStringList& context, const Cancelled& cancelled,
                                      std::optional<Assessment>* assessment) override;
    // The place is one of the calls the engine takes at once; the built-in
    // recognizer, standing in, waits for a decoder of its own.
    Heard hear(const WavAudio& audio, const std::string& wav, const QStringList& context,
               const Cancelled& cancelled, bool assess, Admission::Place place) override;
    Admission& admission() override { return m_calls; }
    // The take is buffered and sent whole at its end: no live caption.
    std::unique_ptr<LiveTake> openStream(const QStringList& context, bool assess) override;
    bool streams() const override { return true; }
    QString engine() const override {
        return m_options.api == AsrApi::OpenAi ? QStringLiteral("openai") : QStringLiteral("http");
    }
    int parallelism() const override { return kCalls; }
    void warmUp() override;

    // What the engine heard, or why it gave nothing (in `failure`).
    std::optional<QString> ask(const std::string& wav, const QStringList& context,
                               const Cancelled& cancelled, QString& failure);

private:
    std::string openAiForm(const std::string& wav, const QStringList& context,
                           const char* responseFormat, std::string& boundary) const;

    static constexpr int kCalls = 4;

    RemoteAsrOptions m_options;
    EngineClient m_client;
    std::unique_ptr<PocketSphinxTranscriber> m_local;
    // Calls to the engine at once; queue lengths as the server sets them.
    Admission m_calls{kCalls, kCalls, kCalls};
    // Cleared once the engine refuses "verbose_json": it is asked for
    // "json" from then on.
    std::atomic_bool m_verbose{true};
};

// A WAV file (16-bit PCM, mono) of `samples` at `rate`.
std::string wavFile(const std::vector<int16_t>& samples, int rate);

// The prompt that steers a transcription server towards the learner's
// sentences: the target, or the learner's recent sentences, newest first,
// as many as fit a short prompt.
QString transcriptionPrompt(const QStringList& context);

// The words of an OpenAI-style transcription reply ("text", else the
// segments' texts); nothing when there are none.
std::optional<QString> transcriptText(const QByteArray& reply);

} // namespace velorin::server
