#pragma once

#include "admission.h"
#include "pronunciation.h"
#include "uploads.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velorin::server {

class DecoderPool;

// A take decoded while it is spoken: 16 kHz mono samples go in as they
// arrive, and the search is finished when the speaker stops. Destroying it
// abandons the take and frees the recognizer at once. Its calls may block
// for as long as decoding takes, so they are made from decoding work,
// never from a thread serving sockets, and one at a time.
class LiveTake {
public:
    virtual ~LiveTake() = default;
    // True when the stream can decode now. When it needs a recognizer that
    // is busy it returns false without waiting and calls `wake` (from any
    // thread; it must only post work) once it is worth asking again; what
    // is fed meanwhile is kept. `urgent`: the speaker has stopped and waits.
    virtual bool ready(bool urgent, std::function<void()> wake) {
        (void)urgent;
        (void)wake;
        return true;
    }
    // Polled by long work (finish(), assess()): true once nobody waits for
    // the result, which is then not worth finishing.
    void setCancelled(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }
    virtual void feed(const int16_t* samples, size_t count) = 0;
    // The best guess so far, for a live caption.
    virtual QString partial() = 0;
    // Finishes the search: the recognised words, or nothing when
    // recognition failed.
    virtual std::optional<QString> finish() = 0;
    // After finish(): how each sound came out, when the words were one of
    // the sentences the take leant towards (or one word of one).
    virtual std::optional<Assessment> assess() = 0;
    // Every sample fed so far.
    virtual const std::vector<int16_t>& samples() const = 0;
    // False when partial() has nothing to say until the end: the take is
    // only heard at finish().
    virtual bool live() const { return true; }
    // After finish(): why the built-in recognizer heard the take instead of
    // the configured engine; empty when it did not have to.
    virtual QString fallback() const { return {}; }
    // Makes a finish() in progress on another thread give up soon (the
    // learner hung up); safe from any thread.
    virtual void cancel() {}

protected:
    bool cancelled() const { return m_cancelled && m_cancelled(); }

private:
    std::function<bool()> m_cancelled;
};

// What a recognizer made of one recording.
struct Heard {
    std::optional<QString> text; // nothing when recognition failed or was cancelled
    std::optional<Assessment> assessment;
    // Why the built-in recognizer stood in for the configured engine, or,
    // when text is empty, why no recognizer heard it; never a secret.
    QString fallback;
    QString failure;
};

// Turns recorded speech into words. Implementations are called from many
// threads at once.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    using Cancelled = std::function<bool()>;
    // The recognised words, or nothing when recognition failed or was
    // cancelled. `wav` is the file as uploaded, `audio` its decoded samples;
    // `context` the sentences the speaker was asked to say, which the
    // recognizer may lean towards; `cancelled` is polled while decoding.
    // When the speaker said one of the context sentences (or one word of
    // one) and the recognizer can tell, `assessment` (when given) receives
    // how each of its sounds came out. Waits for a place of admission()
    // (503 as Admission::enter).
    virtual std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav,
                                              const QStringList& context,
                                              const Cancelled& cancelled,
                                              std::optional<Assessment>* assessment) = 0;
    // transcribe() on `place`, a place of admission() the caller holds, with
    // what became of the take: the assessment when `assess`, and whether
    // another recognizer had to stand in.
    virtual Heard hear(const WavAudio& audio, const std::string& wav, const QStringList& context,
                       const Cancelled& cancelled, bool assess, Admission::Place place) {
        (void)place; // held while the recognizer hears the take
        Heard h;
        h.text = transcribe(audio, wav, context, cancelled, assess ? &h.assessment : nullptr);
        return h;
    }
    // The one gate to this recognizer's places: uploads and streamed takes
    // alike wait there for what decodes them.
    virtual Admission& admission() = 0;
    // A take decoded as it arrives, leaning towards `context`; null when
    // this recognizer cannot decode live. It may have no decoder yet: see
    // LiveTake::ready().
    virtual std::unique_ptr<LiveTake> openStream(const QStringList& context, bool assess) {
        (void)context;
        (void)assess;
        return nullptr;
    }
    // True when openStream() can decode live.
    virtual bool streams() const { return false; }
    // What serves transcription, for the health answer.
    virtual QString engine() const = 0;
    // How many transcriptions are worth running at once.
    virtual int parallelism() const = 0;
    // Gets ready ahead of the first recording (loads models); may take
    // seconds, so it is called from a thread of its own.
    virtual void warmUp() {}
};

// PocketSphinx with the en-us model: a recording is decoded leaning towards
// the sentences the speaker was asked to say; when it was something else,
// the general model decodes it again.
class PocketSphinxTranscriber : public Transcriber {
public:
    explicit PocketSphinxTranscriber(QString modelDir = defaultModelDir());
    ~PocketSphinxTranscriber() override;
    std::optional<QString> transcribe(const WavAudio& audio, const std::string& wav,
                                      const QStringList& context, const Cancelled& cancelled,
                                      std::optional<Assessment>* assessment) override;
    Heard hear(const WavAudio& audio, const std::string& wav, const QStringList& context,
               const Cancelled& cancelled, bool assess, Admission::Place place) override;
    Admission& admission() override;
    std::unique_ptr<LiveTake> openStream(const QStringList& context, bool assess) override;
    bool streams() const override { return available(); }
    // Words the learner may be asked to say (the built-in content): they
    // can always be heard, whatever the context. Set before the first
    // transcription.
    void setVocabulary(const QStringList& words);
    // Builds the decoders, one after another.
    void warmUp() override;
    // How the sounds of a recording someone else transcribed came out, when
    // `heard` is one of the context sentences (or one word of one); nothing
    // as well when no decoder is free for it.
    std::optional<Assessment> assess(const WavAudio& audio, const QString& heard,
                                     const QStringList& context, const Cancelled& cancelled);
    QString engine() const override {
        return available() ? QStringLiteral("pocketsphinx") : QStringLiteral("unavailable");
    }
    int parallelism() const override;
    // Decoders serving a take now.
    int decodersInUse() const;
    static QString defaultModelDir();
    // False when the model files are missing.
    bool available() const;

private:
    std::unique_ptr<DecoderPool> m_pool;
};

} // namespace velorin::server
