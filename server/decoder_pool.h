#pragma once

#include <QString>
#include <QStringList>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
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
// number is capped (each holds tens of megabytes and a core): further
// requests wait for a free one.
class DecoderPool {
public:
    DecoderPool(QString modelDir, int size);
    ~DecoderPool();

    class Lease {
    public:
        Lease() = default;
        Lease(DecoderPool* pool, std::unique_ptr<SphinxDecoder> d)
            : m_pool(pool), m_d(std::move(d)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& o) noexcept;
        ~Lease();
        explicit operator bool() const { return m_d != nullptr; }
        SphinxDecoder* operator->() const { return m_d.get(); }
        SphinxDecoder& operator*() const { return *m_d; }

    private:
        DecoderPool* m_pool = nullptr;
        std::unique_ptr<SphinxDecoder> m_d;
    };

    // Waits for a decoder; an empty lease when none can be built. The
    // caller counts as a learner waiting for a result.
    Lease acquire();
    // A decoder when one is free (or can be built) now, or was handed to
    // `who`. Otherwise, when `who` is given, it joins the queue: the next
    // decoder given back is kept for it and `wake` is called (from the
    // thread giving it back: it must only post work) to come and take it,
    // so nobody waits on a thread. The queue serves those marked `urgent`
    // (a learner waiting for the result) first, then in order; asking again
    // updates the request instead of queueing a second one.
    Lease tryAcquire(const void* who = nullptr, bool urgent = false,
                     std::function<void()> wake = {});
    // `who` no longer wants a decoder; one kept for it goes to the next.
    void forget(const void* who);
    // Builds every decoder not built yet.
    void warmUp();
    // Words the learner may be asked to say: they can always be heard.
    void setVocabulary(const QStringList& words);
    bool available() const;
    int size() const { return m_max; }
    // Decoders leased out, or kept for a waiter, now.
    int inUse() const;

private:
    struct Waiter {
        const void* who;
        bool urgent;
        std::function<void()> wake;
    };

    std::unique_ptr<SphinxDecoder> build();
    Lease make();
    void release(std::unique_ptr<SphinxDecoder> d);
    // The next in the queue, taken out of it (with m_mutex held).
    std::optional<Waiter> nextWaiter();
    // Under m_mutex: `d` is kept for the next waiter (returned to be woken),
    // or, with nobody waiting, goes back to the free ones.
    std::function<void()> handOn(std::unique_ptr<SphinxDecoder> d);

    QString m_modelDir;
    QStringList m_vocabulary;
    std::string m_backgroundArpa; // made with the first decoder

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<SphinxDecoder>> m_free;
    std::deque<Waiter> m_waiters;
    // Decoders given back and kept for a waiter until it comes for them.
    std::map<const void*, std::unique_ptr<SphinxDecoder>> m_kept;
    int m_created = 0;
    const int m_max;
};

} // namespace velorin::server
