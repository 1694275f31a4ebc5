#pragma once

#include "admission.h"

#include <QString>
#include <QStringList>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velorin::server {

inline constexpr const char* kGeneralSearch = "_default";
inline constexpr const char* kContextSearch = "context";

// One PocketSphinx decoder: one acoustic model and one dictionary for all
// of its searches, the general language model, the leaning model (common
// words and the sentences loaded now), and the phone words that grammars
// aligning a recording sound by sound are written in.
struct SphinxDecoder {
    SphinxDecoder() = default;
    SphinxDecoder(const SphinxDecoder&) = delete;
    SphinxDecoder& operator=(const SphinxDecoder&) = delete;
    ~SphinxDecoder();

    // The word's phones: this decoder's dictionary, else letter-to-sound
    // rules; empty when neither can tell.
    QStringList phonesOf(const QString& word) const;
    // Every pronunciation of the word in this decoder's dictionary, first
    // first ("read", then "read(2)"...), else the letter-to-sound rules'.
    std::vector<QStringList> pronunciationsOf(const QString& word) const;
    // Before an utterance decoded all at once: normalised over its whole
    // length, as the acoustic model was trained. `fresh`: the front end's
    // noise estimate starts anew instead of going on from the utterance
    // before (several decodes of one recording share it).
    void startWhole(bool fresh = true);
    // Before an utterance decoded as it arrives: normalised by a running
    // mean that starts from the model's and follows the speaker quickly.
    void startLive();
    // While live: lets the running mean catch up with what was heard.
    void updateLive();

    ps_decoder_t* ps = nullptr;
    cmd_ln_t* config = nullptr;
    ngram_model_t* lean = nullptr; // owned by the context search
    QStringList loaded;            // the sentences in `lean` now
    int grown = 0;                 // words the decoder learnt since it was built
    std::vector<float> cmnStart;
};

// Decoders are pooled since one serves one utterance at a time. Their
// number is capped (each holds tens of megabytes and a core): the pool's
// admission hands out a place per decoder, and whoever has a place gets a
// decoder at once, a free one or one built for it.
class DecoderPool {
public:
    DecoderPool(QString modelDir, int size);
    ~DecoderPool();

    class Lease {
    public:
        Lease() = default;
        Lease(DecoderPool* pool, Admission::Place place, std::unique_ptr<SphinxDecoder> d)
            : m_pool(pool), m_place(std::move(place)), m_d(std::move(d)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& o) noexcept;
        // The decoder goes back first, then the place to whoever is next.
        ~Lease();
        explicit operator bool() const { return m_d != nullptr; }
        SphinxDecoder* operator->() const { return m_d.get(); }
        SphinxDecoder& operator*() const { return *m_d; }

    private:
        DecoderPool* m_pool = nullptr;
        Admission::Place m_place;
        std::unique_ptr<SphinxDecoder> m_d;
    };

    // Who may have a decoder, and who waits for one.
    Admission& admission() { return m_admission; }
    // Waits for a decoder as a learner waiting for the result (503 as
    // Admission::enter); an empty lease when none can be built.
    Lease acquire(const std::function<bool()>& cancelled);
    // A decoder on a place the caller holds already.
    Lease lend(Admission::Place place);
    // A decoder when `who` gets a place now (see Admission::tryEnter: it
    // queues otherwise, and `wake` calls it back).
    Lease tryAcquire(const void* who, bool urgent, std::function<void()> wake);
    // `who` no longer wants a decoder.
    void forget(const void* who) { m_admission.forget(who); }
    // Builds every decoder not built yet.
    void warmUp();
    // Words the learner may be asked to say: they can always be heard.
    void setVocabulary(const QStringList& words);
    bool available() const;
    int size() const { return m_max; }
    // Decoders lent out now.
    int inUse() const;

private:
    std::unique_ptr<SphinxDecoder> build();
    void giveBack(std::unique_ptr<SphinxDecoder> d);

    QString m_modelDir;
    QStringList m_vocabulary;
    std::string m_backgroundArpa; // made with the first decoder

    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<SphinxDecoder>> m_free;
    int m_created = 0;
    const int m_max;
    Admission m_admission;
};

} // namespace velorin::server
