#include "decoder_pool.h"

#include "alignment.h"
#include "g2p.h"
#include "leaning_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <thread>

namespace velorin::server {

namespace {

// A decoder that has learnt this many words (names, mostly) since it was
// built is built afresh: its dictionary, models and lexicons only grow.
constexpr int kMostLearnt = 2000;
// How many frames (10 ms each) of the model's mean a live utterance's
// running mean starts with: about half a second of speech outweighs it.
constexpr int kLivePriorFrames = 50;

std::vector<float> parseMeans(const char* text) {
    std::vector<float> out;
    if (!text)
        return out;
    for (const QString& v : QString::fromLatin1(text).split(QLatin1Char(','))) {
        bool ok = false;
        const float f = v.toFloat(&ok);
        if (!ok)
            return {};
        out.push_back(f);
    }
    return out;
}

} // namespace

SphinxDecoder::~SphinxDecoder() {
    if (ps)
        ps_free(ps);
    if (config)
        cmd_ln_free_r(config);
}

QStringList SphinxDecoder::phonesOf(const QString& word) const {
    const QByteArray utf8 = word.toUtf8();
    if (char* known = ps_lookup_word(ps, utf8.constData())) {
        const QStringList out =
            QString::fromUtf8(known).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ckd_free(known);
        return out;
    }
    return guessPhones(word);
}

std::vector<QStringList> SphinxDecoder::pronunciationsOf(const QString& word) const {
    std::vector<QStringList> out;
    const QStringList first = phonesOf(word);
    if (first.isEmpty())
        return out;
    out.push_back(first);
    for (int n = 2;; ++n) {
        const QByteArray alternative = (word + QStringLiteral("(%1)").arg(n)).toUtf8();
        char* known = ps_lookup_word(ps, alternative.constData());
        if (!known)
            break;
        out.push_back(QString::fromUtf8(known).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        ckd_free(known);
    }
    return out;
}

void SphinxDecoder::startWhole(bool fresh) {
    // The front end's noise estimate would carry over from whatever this
    // decoder heard last: a recording starts from none, so it decodes the
    // same on any decoder.
    if (fresh)
        ps_start_stream(ps);
    // Once a decoder has decoded live, the library keeps it live: set back.
    ps_get_feat(ps)->cmn = CMN_BATCH;
}

void SphinxDecoder::startLive() {
    ps_start_stream(ps);
    feat_t* feat = ps_get_feat(ps);
    feat->cmn = CMN_LIVE;
    cmn_t* cmn = feat->cmn_struct;
    if (!cmn || cmnStart.size() != size_t(cmn->veclen))
        return;
    // From the model's mean, not whatever the previous utterance on this
    // decoder left: a take is decoded the same whichever decoder it gets.
    for (int32 i = 0; i < cmn->veclen; ++i) {
        cmn->cmn_mean[i] = mfcc_t(cmnStart[size_t(i)]);
        cmn->sum[i] = mfcc_t(cmnStart[size_t(i)] * kLivePriorFrames);
    }
    cmn->nframe = kLivePriorFrames;
}

void SphinxDecoder::updateLive() {
    if (cmn_t* cmn = ps_get_feat(ps)->cmn_struct)
        cmn_live_update(cmn);
}

DecoderPool::DecoderPool(QString modelDir, int size)
    : m_modelDir(std::move(modelDir)), m_max(std::max(1, size)) {}

DecoderPool::~DecoderPool() = default;

DecoderPool::Lease& DecoderPool::Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        if (m_pool && m_d)
            m_pool->release(std::move(m_d));
        m_pool = std::exchange(o.m_pool, nullptr);
        m_d = std::move(o.m_d);
    }
    return *this;
}

DecoderPool::Lease::~Lease() {
    if (m_pool && m_d)
        m_pool->release(std::move(m_d));
}

bool DecoderPool::available() const {
    const QDir d(m_modelDir);
    return QFileInfo::exists(d.filePath(QStringLiteral("en-us/mdef"))) &&
           QFileInfo::exists(d.filePath(QStringLiteral("en-us.lm.bin"))) &&
           QFileInfo::exists(d.filePath(QStringLiteral("cmudict-en-us.dict")));
}

void DecoderPool::setVocabulary(const QStringList& words) {
    QSet<QString> seen;
    QStringList out;
    for (const QString& w : words) {
        if (!seen.contains(w)) {
            seen.insert(w);
            out << w;
        }
    }
    m_vocabulary = out;
}

DecoderPool::Lease DecoderPool::make() {
    auto d = build();
    if (!d) {
        std::optional<Waiter> next;
        {
            std::lock_guard lock(m_mutex);
            --m_created;
            next = nextWaiter(); // may build one in turn
        }
        if (next && next->wake)
            next->wake();
        return {};
    }
    return Lease(this, std::move(d));
}

DecoderPool::Lease DecoderPool::acquire() {
    bool handed = false;
    const void* const me = &handed;
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (auto kept = m_kept.find(me); kept != m_kept.end()) {
                auto d = std::move(kept->second);
                m_kept.erase(kept);
                return Lease(this, std::move(d));
            }
            if (!m_free.empty() || m_created < m_max) {
                m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                               [me](const Waiter& w) { return w.who == me; }),
                                m_waiters.end());
                if (m_free.empty())
                    break;
                auto d = std::move(m_free.back());
                m_free.pop_back();
                return Lease(this, std::move(d));
            }
            if (std::none_of(m_waiters.begin(), m_waiters.end(),
                             [me](const Waiter& w) { return w.who == me; }))
                m_waiters.push_back(Waiter{me, true, [this] { m_freed.notify_all(); }});
            m_freed.wait(lock);
        }
        ++m_created; // this thread builds one; the slot is given back on failure
    }
    return make();
}

DecoderPool::Lease DecoderPool::tryAcquire(const void* who, bool urgent,
                                           std::function<void()> wake) {
    {
        std::lock_guard lock(m_mutex);
        if (auto kept = m_kept.find(who); who && kept != m_kept.end()) {
            auto d = std::move(kept->second);
            m_kept.erase(kept);
            return Lease(this, std::move(d));
        }
        // A decoder is only free while nobody waits: one given back goes to
        // the queue first.
        if (!m_free.empty()) {
            auto d = std::move(m_free.back());
            m_free.pop_back();
            return Lease(this, std::move(d));
        }
        if (m_created >= m_max) {
            if (!who)
                return {};
            auto waiting = std::find_if(m_waiters.begin(), m_waiters.end(),
                                        [who](const Waiter& w) { return w.who == who; });
            if (waiting != m_waiters.end()) {
                waiting->urgent = waiting->urgent || urgent;
                waiting->wake = std::move(wake);
            } else {
                m_waiters.push_back(Waiter{who, urgent, std::move(wake)});
            }
            return {};
        }
        m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                       [who](const Waiter& w) { return who && w.who == who; }),
                        m_waiters.end());
        ++m_created;
    }
    return make();
}

int DecoderPool::inUse() const {
    std::lock_guard lock(m_mutex);
    return m_created - int(m_free.size());
}

void DecoderPool::forget(const void* who) {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        m_waiters.erase(std::remove_if(m_waiters.begin(), m_waiters.end(),
                                       [who](const Waiter& w) { return w.who == who; }),
                        m_waiters.end());
        auto kept = m_kept.find(who);
        if (kept == m_kept.end())
            return;
        auto d = std::move(kept->second);
        m_kept.erase(kept);
        wake = handOn(std::move(d));
    }
    if (wake)
        wake();
}

std::optional<DecoderPool::Waiter> DecoderPool::nextWaiter() {
    if (m_waiters.empty())
        return std::nullopt;
    auto next =
        std::find_if(m_waiters.begin(), m_waiters.end(), [](const Waiter& w) { return w.urgent; });
    if (next == m_waiters.end())
        next = m_waiters.begin();
    Waiter out = std::move(*next);
    m_waiters.erase(next);
    return out;
}

std::function<void()> DecoderPool::handOn(std::unique_ptr<SphinxDecoder> d) {
    std::optional<Waiter> next = nextWaiter();
    if (!next) {
        m_free.push_back(std::move(d));
        return {};
    }
    m_kept.emplace(next->who, std::move(d));
    return std::move(next->wake);
}

void DecoderPool::warmUp() {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_created >= m_max)
                return;
            ++m_created;
        }
        Lease d = make();
        if (!d)
            return;
    }
}

void DecoderPool::release(std::unique_ptr<SphinxDecoder> d) {
    std::function<void()> wake;
    if (d->grown > kMostLearnt) {
        d.reset(); // the next who needs one builds it afresh
        std::lock_guard lock(m_mutex);
        --m_created;
        if (std::optional<Waiter> next = nextWaiter())
            wake = std::move(next->wake);
    } else {
        std::lock_guard lock(m_mutex);
        wake = handOn(std::move(d));
    }
    if (wake)
        wake();
}

std::unique_ptr<SphinxDecoder> DecoderPool::build() {
    if (!available())
        return nullptr;
    // The library's log is one global file: a `-logfn` per decoder would
    // have two threads building decoders close the same FILE twice. It is
    // switched off once, and decoders are built one at a time, since their
    // set-up touches more of the library's globals.
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    static std::mutex building;
    std::lock_guard lock(building);
    const QDir dir(m_modelDir);
    const QByteArray hmm = QFile::encodeName(dir.filePath(QStringLiteral("en-us")));
    const QByteArray lm = QFile::encodeName(dir.filePath(QStringLiteral("en-us.lm.bin")));
    const QByteArray dict = QFile::encodeName(dir.filePath(QStringLiteral("cmudict-en-us.dict")));
    auto dec = std::make_unique<SphinxDecoder>();
    // Started without a language model, so that the phone words join the
    // dictionary before any model is mapped onto it.
    dec->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                              dict.constData(), nullptr);
    if (!dec->config)
        return nullptr;
    dec->ps = ps_init(dec->config);
    if (!dec->ps)
        return nullptr;
    dec->cmnStart = parseMeans(cmd_ln_str_r(dec->config, "-cmninit"));
    const std::vector<std::pair<std::string, std::string>> phones = phoneWords();
    for (const auto& [word, phone] : phones) {
        if (ps_add_word(dec->ps, word.c_str(), phone.c_str(), FALSE) < 0)
            return nullptr;
    }
    logmath_t* math = ps_get_logmath(dec->ps);
    ngram_model_t* general = ngram_model_read(dec->config, lm.constData(), NGRAM_AUTO, math);
    if (!general)
        return nullptr;
    const bool ready = ps_set_lm(dec->ps, kGeneralSearch, general) == 0;
    ngram_model_free(general);
    if (!ready)
        return nullptr;
    if (m_backgroundArpa.empty()) {
        // From the search's view of the model: every dictionary word.
        if (ngram_model_t* searched = ps_get_lm(dec->ps, kGeneralSearch))
            m_backgroundArpa = backgroundArpa(searched, math, m_vocabulary);
    }
    addLeaningSearch(*dec, m_backgroundArpa);
    ps_set_search(dec->ps, kGeneralSearch);
    return dec;
}

} // namespace velorin::server
