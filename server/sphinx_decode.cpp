#include "sphinx_decode.h"

#include "alignment.h"
#include "audio_frontend.h"
#include "context_model.h"
#include "leaning_model.h"

#include <algorithm>

namespace velorin::server {

namespace {

// A sentence or a word said, not a long recording: the extra decodes of
// the assessment stay short.
constexpr size_t kLongestAssessed = 30 * 16000;

} // namespace

QString hypothesis(ps_decoder_t* ps) {
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    if (!hyp)
        return {};
    // The phone words are in the dictionary for the aligner's grammars, so
    // the language models know them as they know any word they lack: one
    // may turn up in free speech, and is no word of the speaker's.
    QStringList words;
    for (const QString& w : QString::fromUtf8(hyp).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!isPhoneWord(w.toLatin1().constData()))
            words << w;
    }
    return words.join(QLatin1Char(' '));
}

std::optional<QString> decodeWhole(SphinxDecoder& d, const std::vector<int16_t>& pcm,
                                   const Transcriber::Cancelled& cancelled) {
    d.startWhole();
    if (ps_start_utt(d.ps) < 0)
        return std::nullopt;
    // A short recording is decoded in one go, which normalises it over its
    // whole length; a long one in quarter seconds, so that a client that
    // hangs up stops the work within one of them.
    constexpr size_t kWhole = 30 * 16000;
    constexpr size_t kChunk = 4000;
    bool stopped = false;
    if (pcm.size() <= kWhole) {
        ps_process_raw(d.ps, pcm.data(), pcm.size(), FALSE, TRUE);
    } else {
        for (size_t at = 0; at < pcm.size(); at += kChunk) {
            if (cancelled && cancelled()) {
                stopped = true;
                break;
            }
            ps_process_raw(d.ps, pcm.data() + at, std::min(kChunk, pcm.size() - at), FALSE, FALSE);
        }
    }
    if (ps_end_utt(d.ps) < 0 || stopped)
        return std::nullopt;
    return hypothesis(d.ps);
}

std::optional<QString> settleWords(SphinxDecoder& d, std::optional<QString> leaned,
                                   const QStringList& context, const std::vector<int16_t>& pcm,
                                   const Transcriber::Cancelled& cancelled) {
    if (leaned && closestSentence(*leaned, context, kContextDistance) < 0)
        leaned.reset();
    if (!leaned && !(cancelled && cancelled())) {
        ps_set_search(d.ps, kGeneralSearch);
        leaned = decodeWhole(d, pcm, cancelled);
    }
    ps_set_search(d.ps, kGeneralSearch);
    return leaned;
}

std::optional<Assessment> assessHeard(SphinxDecoder& d, const QString& heard,
                                      const QStringList& context, const std::vector<int16_t>& pcm) {
    if (pcm.size() > kLongestAssessed)
        return std::nullopt;
    const int sentence = closestSentence(heard, context, kContextDistance);
    const QString target = sentence >= 0 ? context[sentence] : contextWord(heard, context);
    if (target.isEmpty())
        return std::nullopt;
    return assessSounds(d, pcm, target);
}

namespace {

// The decoder is fed in blocks of a fixed size whatever the pieces the
// client sends, so a take decodes the same however it was cut up.
constexpr size_t kBlock = 1600; // 100 ms

class LiveDecode : public LiveTake {
public:
    LiveDecode(DecoderPool& pool, QStringList context, bool assess)
        : m_pool(pool), m_context(std::move(context)), m_assess(assess) {}
    ~LiveDecode() override {
        m_pool.forget(this);
        if (!m_d)
            return;
        if (m_started)
            ps_end_utt(m_d->ps); // the decoder must be idle for its next user
        ps_set_search(m_d->ps, kGeneralSearch);
    }

    bool ready(bool urgent, std::function<void()> wake) override {
        if (m_d)
            return true;
        m_d = m_pool.tryAcquire(this, urgent, std::move(wake));
        if (!m_d)
            return false;
        begin();
        return true;
    }

    void feed(const int16_t* samples, size_t count) override {
        m_audio.insert(m_audio.end(), samples, samples + count);
        catchUp();
    }

    QString partial() override { return m_started ? hypothesis(m_d->ps) : QString(); }

    std::optional<QString> finish() override {
        if (!m_d) {
            // Called without ready(): wait for a decoder here.
            m_d = m_pool.acquire([this] { return cancelled(); });
            if (!m_d)
                return std::nullopt;
            begin();
        }
        if (!m_started)
            return std::nullopt;
        catchUp();
        if (cancelled())
            return std::nullopt;
        if (m_audio.size() > m_fed)
            process(m_audio.size() - m_fed);
        m_started = false;
        if (ps_end_utt(m_d->ps) < 0 || cancelled())
            return std::nullopt;
        const std::optional<QString> heard = hypothesis(m_d->ps);
        if (m_context.isEmpty()) {
            ps_set_search(m_d->ps, kGeneralSearch);
            m_heard = heard;
            return heard;
        }
        // A second decode, or an assessment, hears the whole recording the
        // way an uploaded one is heard.
        m_prepared = prepareForRecognition(m_audio);
        m_heard = settleWords(*m_d, heard, m_context, m_prepared, [this] { return cancelled(); });
        return m_heard;
    }

    std::optional<Assessment> assess() override {
        if (!m_assess || !m_heard || m_context.isEmpty() || !m_d || cancelled())
            return std::nullopt;
        return assessHeard(*m_d, *m_heard, m_context, m_prepared);
    }

    const std::vector<int16_t>& samples() const override { return m_audio; }

private:
    // With a decoder at last: the take starts on it, and what arrived
    // meanwhile is decoded at once, faster than it was spoken.
    void begin() {
        const bool leaning = !m_context.isEmpty() && loadSentences(*m_d, m_context) &&
                             ps_set_search(m_d->ps, kContextSearch) == 0;
        if (!leaning) {
            m_context.clear();
            ps_set_search(m_d->ps, kGeneralSearch);
        }
        m_d->startLive();
        m_started = ps_start_utt(m_d->ps) >= 0;
        catchUp();
    }

    // Block by block, so a learner who hangs up during a long backlog (a
    // story that waited for its decoder) stops the work within one block.
    void catchUp() {
        if (!m_d)
            return;
        while (m_audio.size() - m_fed >= kBlock && !cancelled())
            process(kBlock);
    }

    void process(size_t n) {
        std::vector<int16_t> block(m_audio.begin() + long(m_fed),
                                   m_audio.begin() + long(m_fed + n));
        m_fed += n;
        m_filter.run(block.data(), block.size());
        if (m_started) {
            ps_process_raw(m_d->ps, block.data(), block.size(), FALSE, FALSE);
            m_d->updateLive();
        }
    }

    DecoderPool& m_pool;
    DecoderPool::Lease m_d; // none until one is free
    QStringList m_context;
    const bool m_assess;
    bool m_started = false;
    HighPass m_filter{80};
    std::vector<int16_t> m_audio; // the whole take, as received
    size_t m_fed = 0;
    std::vector<int16_t> m_prepared;
    std::optional<QString> m_heard;
};

} // namespace

std::unique_ptr<LiveTake> liveDecode(DecoderPool& pool, const QStringList& context, bool assess) {
    return std::make_unique<LiveDecode>(pool, context, assess);
}

} // namespace velorin::server
