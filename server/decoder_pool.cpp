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

// The queue lengths are the server's to set (Admission::limit); until
// then nobody queues past the decoders and no take streams.
DecoderPool::DecoderPool(QString modelDir, int size)
    : m_modelDir(std::move(modelDir)), m_max(std::max(1, size)), m_admission(m_max, m_max, m_max) {}

DecoderPool::~DecoderPool() = default;

DecoderPool::Lease& DecoderPool::Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        if (m_pool && m_d)
            m_pool->giveBack(std::move(m_d));
        m_pool = std::exchange(o.m_pool, nullptr);
        m_place = std::move(o.m_place);
        m_d = std::move(o.m_d);
    }
    return *this;
}

DecoderPool::Lease::~Lease() {
    if (m_pool && m_d)
        m_pool->giveBack(std::move(m_d));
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

DecoderPool::Lease DecoderPool::acquire(const std::function<bool()>& cancelled) {
    return lend(m_admission.enter(cancelled));
}

DecoderPool::Lease DecoderPool::tryAcquire(const void* who, bool urgent,
                                           std::function<void()> wake) {
    std::optional<Admission::Place> place = m_admission.tryEnter(who, urgent, std::move(wake));
    return place ? lend(std::move(*place)) : Lease();
}

DecoderPool::Lease DecoderPool::lend(Admission::Place place) {
    {
        std::unique_lock lock(m_mutex);
        // A place never waits for a decoder long: there are as many places
        // as decoders, so one is free or may be built, unless warmUp() is
        // building the last one right now.
        m_returned.wait(lock, [this] { return !m_free.empty() || m_created < m_max; });
        if (!m_free.empty()) {
            auto d = std::move(m_free.back());
            m_free.pop_back();
            return Lease(this, std::move(place), std::move(d));
        }
        ++m_created; // built here; counted back on failure
    }
    auto d = build();
    if (!d) {
        {
            std::lock_guard lock(m_mutex);
            --m_created;
        }
        m_returned.notify_all();
        return {}; // the place goes on to the next
    }
    return Lease(this, std::move(place), std::move(d));
}

int DecoderPool::inUse() const {
    std::lock_guard lock(m_mutex);
    return m_created - int(m_free.size());
}

void DecoderPool::warmUp() {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_created >= m_max)
                return;
            ++m_created;
        }
        auto d = build();
        const bool built = d != nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (built)
                m_free.push_back(std::move(d));
            else
                --m_created;
        }
        m_returned.notify_all();
        if (!built)
            return;
    }
}

void DecoderPool::giveBack(std::unique_ptr<SphinxDecoder> d) {
    {
        std::lock_guard lock(m_mutex);
        if (d->grown > kMostLearnt)
            --m_created; // dropped: the next who needs one builds it afresh
        else
            m_free.push_back(std::move(d));
    }
    m_returned.notify_all();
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
