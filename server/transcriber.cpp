#include "transcriber.h"

#include "api_error.h"
#include "audio_frontend.h"
#include "context_model.h"
#include "g2p.h"
#include "request_log.h"
#include "spelling.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryFile>
#include <QUrl>

#include <httplib.h>
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace velorin::server {

int countPauses(const WavAudio& audio, int minPauseMs) {
    if (audio.sampleRate <= 0 || audio.samples.empty())
        return 0;
    const size_t frame = size_t(audio.sampleRate / 100); // 10 ms
    const size_t frames = audio.samples.size() / frame;
    if (frames == 0)
        return 0;
    std::vector<double> energy(frames);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t i = 0; i < frame; ++i) {
            const double s = audio.samples[f * frame + i];
            sum += s * s;
        }
        energy[f] = std::sqrt(sum / double(frame));
    }
    // The quietest tenth of the recording is taken as its noise floor; speech
    // is well above it. An absolute floor keeps digital silence from making
    // every breath count as speech.
    std::vector<double> sorted = energy;
    std::sort(sorted.begin(), sorted.end());
    const double noise = sorted[sorted.size() / 10];
    const double loudest = sorted.back();
    const double threshold = std::max({noise * 3.0, loudest * 0.05, 200.0});
    std::vector<bool> voiced(frames);
    for (size_t f = 0; f < frames; ++f)
        voiced[f] = energy[f] > threshold;
    size_t first = 0, last = frames;
    while (first < frames && !voiced[first])
        ++first;
    while (last > first && !voiced[last - 1])
        --last;
    const size_t minFrames = size_t(std::max(1, minPauseMs / 10));
    int pauses = 0;
    size_t run = 0;
    for (size_t f = first; f < last; ++f) {
        if (!voiced[f]) {
            ++run;
            continue;
        }
        if (run >= minFrames)
            ++pauses;
        run = 0;
    }
    return pauses;
}

namespace {

// The general model's most likely words, plus the content's, are what a
// learner can be heard saying while the decoder leans towards their
// sentences; anything else falls back to the general model.
constexpr int kBackgroundWords = 20000;
// Of the leaning model's probability: the learner's own sentences get the
// rest.
constexpr double kBackgroundWeight = 0.2;
// How far (word edits per word) the leaning decode may be from one of the
// learner's sentences and still be taken; further, it was something else
// and the general model decides.
constexpr double kContextDistance = 0.4;
const char* const kContextSearch = "context";
const char* const kGeneralSearch = "_default";

// The aligner's words are single phones ("ph_th"), so that a grammar can
// spell a sentence out sound by sound.
const char* const kPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                               "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                               "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                               "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

std::string phoneWord(const QString& phone) {
    return "ph_" + phone.toLower().toStdString();
}

ngram_model_t* readArpa(cmd_ln_t* config, logmath_t* math, const std::string& text) {
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("velorin-lm-XXXXXX.arpa")));
    if (!file.open() || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.flush())
        return nullptr;
    const QByteArray path = QFile::encodeName(file.fileName());
    return ngram_model_read(config, path.constData(), NGRAM_ARPA, math);
}

} // namespace

struct PocketSphinxTranscriber::Decoder {
    ps_decoder_t* ps = nullptr;
    cmd_ln_t* config = nullptr;
    // The leaning model: background words and the learner's sentences,
    // owned by the decoder's "context" search.
    ngram_model_t* lean = nullptr;
    QStringList loaded; // the sentences in `lean` now
    // A second decoder on the same acoustic model whose dictionary holds
    // only the phone words: adding those to `ps` would put them into its
    // language models too.
    ps_decoder_t* align = nullptr;
    cmd_ln_t* alignConfig = nullptr;
    ~Decoder() {
        if (align)
            ps_free(align);
        if (alignConfig)
            cmd_ln_free_r(alignConfig);
        if (ps)
            ps_free(ps);
        if (config)
            cmd_ln_free_r(config);
    }
};

QString PocketSphinxTranscriber::defaultModelDir() {
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

PocketSphinxTranscriber::PocketSphinxTranscriber(QString modelDir)
    : m_modelDir(std::move(modelDir)),
      m_max(std::max(2, int(std::thread::hardware_concurrency()))) {}

PocketSphinxTranscriber::~PocketSphinxTranscriber() = default;

bool PocketSphinxTranscriber::available() const {
    const QDir d(m_modelDir);
    return QFileInfo::exists(d.filePath(QStringLiteral("en-us/mdef"))) &&
           QFileInfo::exists(d.filePath(QStringLiteral("en-us.lm.bin"))) &&
           QFileInfo::exists(d.filePath(QStringLiteral("cmudict-en-us.dict")));
}

std::unique_ptr<PocketSphinxTranscriber::Decoder> PocketSphinxTranscriber::acquire() {
    {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [this] { return !m_free.empty() || m_created < m_max; });
        if (!m_free.empty()) {
            auto d = std::move(m_free.back());
            m_free.pop_back();
            return d;
        }
        ++m_created; // this thread builds one; the slot is given back on failure
    }
    auto d = build();
    if (!d) {
        std::lock_guard lock(m_mutex);
        --m_created;
        m_freed.notify_one();
    }
    return d;
}

std::unique_ptr<PocketSphinxTranscriber::Decoder> PocketSphinxTranscriber::build() {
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
    const QDir d(m_modelDir);
    const QByteArray hmm = QFile::encodeName(d.filePath(QStringLiteral("en-us")));
    const QByteArray lm = QFile::encodeName(d.filePath(QStringLiteral("en-us.lm.bin")));
    const QByteArray dict = QFile::encodeName(d.filePath(QStringLiteral("cmudict-en-us.dict")));
    auto dec = std::make_unique<Decoder>();
    dec->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                              lm.constData(), "-dict", dict.constData(), nullptr);
    if (!dec->config)
        return nullptr;
    dec->ps = ps_init(dec->config);
    if (!dec->ps)
        return nullptr;
    {
        QTemporaryFile phones(
            QDir(QDir::tempPath()).filePath(QStringLiteral("velorin-phones-XXXXXX.dict")));
        std::string text;
        for (const char* p : kPhones)
            text += phoneWord(QString::fromLatin1(p)) + " " + p + "\n";
        if (phones.open() &&
            phones.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
            phones.flush()) {
            const QByteArray path = QFile::encodeName(phones.fileName());
            dec->alignConfig = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(),
                                           "-dict", path.constData(), "-bestpath", "no", nullptr);
            if (dec->alignConfig)
                dec->align = ps_init(dec->alignConfig);
        }
    }
    logmath_t* math = ps_get_logmath(dec->ps);
    if (m_backgroundArpa.empty()) {
        ngram_model_t* general = ps_get_lm(dec->ps, kGeneralSearch);
        if (!general)
            return dec;
        std::vector<std::pair<std::string, double>> words;
        const int32 n = int32(ngram_model_get_counts(general)[0]);
        for (int32 wid = 0; wid < n; ++wid) {
            const char* w = ngram_word(general, wid);
            if (!w || w[0] == '<')
                continue;
            words.emplace_back(w, logmath_exp(math, ngram_prob(general, &w, 1)));
        }
        std::sort(words.begin(), words.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        if (words.size() > size_t(kBackgroundWords))
            words.resize(size_t(kBackgroundWords));
        const double rare = words.empty() ? 1e-7 : words.back().second;
        QSet<QString> have;
        for (const auto& w : words)
            have.insert(QString::fromStdString(w.first));
        for (const QString& w : m_vocabulary) {
            if (!have.contains(w)) {
                have.insert(w);
                words.emplace_back(w.toStdString(), rare);
            }
        }
        m_backgroundArpa = contextArpa({}, words, 1.0);
    }
    ngram_model_t* background = readArpa(dec->config, math, m_backgroundArpa);
    ngram_model_t* placeholder = readArpa(dec->config, math, contextArpa({{"the"}}, {}, 0));
    if (!background || !placeholder) {
        if (background)
            ngram_model_free(background);
        if (placeholder)
            ngram_model_free(placeholder);
        return dec;
    }
    ngram_model_t* models[] = {background, placeholder};
    const char* names[] = {"background", "sentences"};
    const float32 weights[] = {float32(kBackgroundWeight), float32(1 - kBackgroundWeight)};
    ngram_model_t* lean =
        ngram_model_set_init(dec->config, models, const_cast<char**>(names), weights, 2);
    if (!lean)
        return dec;
    // The search keeps the model; its lexicon is built once, here, from the
    // background words, so changing the sentences later is cheap.
    if (ps_set_lm(dec->ps, kContextSearch, lean) == 0)
        dec->lean = lean;
    ngram_model_free(lean);
    ps_set_search(dec->ps, kGeneralSearch);
    return dec;
}

bool PocketSphinxTranscriber::loadContext(Decoder& d, const QStringList& context) {
    if (!d.lean)
        return false;
    if (d.loaded == context)
        return true;
    std::vector<QStringList> sentences;
    std::vector<std::pair<std::string, std::string>> unknown;
    QSet<QString> seen;
    for (const QString& s : context) {
        QStringList words = recognizerWords(s);
        for (const QString& w : words) {
            if (seen.contains(w))
                continue;
            seen.insert(w);
            const QByteArray utf8 = w.toUtf8();
            char* known = ps_lookup_word(d.ps, utf8.constData());
            if (known) {
                ckd_free(known);
                continue;
            }
            const QStringList phones = guessPhones(w);
            if (!phones.isEmpty())
                unknown.emplace_back(utf8.toStdString(),
                                     phones.join(QLatin1Char(' ')).toStdString());
        }
        if (!words.isEmpty())
            sentences.push_back(std::move(words));
    }
    if (sentences.empty())
        return false;
    // A name in a model-written sentence: into the dictionary and every
    // search's language model, so both decodes can hear it. The searches
    // rebuild their lexicons once, after the last word (about 0.2 s here).
    for (size_t i = 0; i < unknown.size(); ++i)
        ps_add_word(d.ps, unknown[i].first.c_str(), unknown[i].second.c_str(),
                    i + 1 == unknown.size());
    ngram_model_t* model = readArpa(d.config, ps_get_logmath(d.ps), contextArpa(sentences, {}, 0));
    if (!model)
        return false;
    // The set weighted its models when the search was made; a model added
    // later must be weighted the same way.
    ngram_model_apply_weights(model, cmd_ln_float32_r(d.config, "-lw"),
                              cmd_ln_float32_r(d.config, "-wip"));
    ngram_model_free(ngram_model_set_remove(d.lean, "sentences", TRUE));
    ngram_model_set_add(d.lean, model, "sentences", 1.0f, TRUE);
    const char* names[] = {"background", "sentences"};
    const float32 weights[] = {float32(kBackgroundWeight), float32(1 - kBackgroundWeight)};
    ngram_model_set_interp(d.lean, names, weights);
    d.loaded = context;
    return true;
}

void PocketSphinxTranscriber::setVocabulary(const QStringList& words) {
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

void PocketSphinxTranscriber::warmUp() {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_created >= m_max)
                return;
            ++m_created;
        }
        auto d = build();
        if (!d) {
            std::lock_guard lock(m_mutex);
            --m_created;
            m_freed.notify_one();
            return;
        }
        release(std::move(d));
    }
}

void PocketSphinxTranscriber::release(std::unique_ptr<Decoder> d) {
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(d));
    }
    m_freed.notify_one();
}

TranscriptionQueue::Turn TranscriptionQueue::enter(const Transcriber::Cancelled& cancelled) {
    std::unique_lock lock(m_mutex);
    if (m_running >= m_slots) {
        if (m_waiting >= m_maxWaiting)
            throw ApiError(503, QStringLiteral("speech recognition is busy, try again shortly"), 5);
        ++m_waiting;
        // Polled, so a client that gave up while waiting leaves the queue.
        while (m_running >= m_slots) {
            m_freed.wait_for(lock, std::chrono::milliseconds(200));
            if (m_running >= m_slots && cancelled && cancelled()) {
                --m_waiting;
                throw ApiError(503, QStringLiteral("the client went away"));
            }
        }
        --m_waiting;
    }
    ++m_running;
    return Turn(this);
}

void TranscriptionQueue::leave() {
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_freed.notify_one();
}

int TranscriptionQueue::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

int TranscriptionQueue::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

namespace {

std::optional<QString> decode(ps_decoder_t* ps, const std::vector<int16_t>& pcm,
                              const Transcriber::Cancelled& cancelled) {
    if (ps_start_utt(ps) < 0)
        return std::nullopt;
    // A short recording is decoded in one go, which normalises it over its
    // whole length; a long one in quarter seconds, so that a client that
    // hangs up stops the work within one of them.
    constexpr size_t kWhole = 30 * 16000;
    constexpr size_t kChunk = 4000;
    bool stopped = false;
    if (pcm.size() <= kWhole) {
        ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
    } else {
        for (size_t at = 0; at < pcm.size(); at += kChunk) {
            if (cancelled && cancelled()) {
                stopped = true;
                break;
            }
            ps_process_raw(ps, pcm.data() + at, std::min(kChunk, pcm.size() - at), FALSE, FALSE);
        }
    }
    if (ps_end_utt(ps) < 0 || stopped)
        return std::nullopt;
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    return hyp ? QString::fromUtf8(hyp).simplified() : QString();
}

struct PhoneSegment {
    QString phone;
    double acoustic = 0;
    int frames = 1;
    double perFrame() const { return acoustic / frames; }
};

// A grammar decode of the whole of `pcm`: its phone words in order, and the
// acoustic score of the whole path, silences included.
struct PhoneDecode {
    std::vector<PhoneSegment> phones;
    double acoustic = 0;
};

PhoneDecode alignPhones(ps_decoder_t* ps, const char* name, const std::string& jsgf,
                        const std::vector<int16_t>& pcm) {
    if (ps_set_jsgf_string(ps, name, jsgf.c_str()) < 0 || ps_set_search(ps, name) < 0 ||
        ps_start_utt(ps) < 0)
        return {};
    ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
    if (ps_end_utt(ps) < 0)
        return {};
    PhoneDecode out;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        int32 acoustic = 0, language = 0, backoff = 0;
        ps_seg_prob(seg, &acoustic, &language, &backoff);
        out.acoustic += acoustic;
        const char* word = ps_seg_word(seg);
        if (!word || std::strncmp(word, "ph_", 3) != 0)
            continue;
        int first = 0, last = 0;
        ps_seg_frames(seg, &first, &last);
        out.phones.push_back({QString::fromLatin1(word + 3).toUpper(), double(acoustic),
                              std::max(1, last - first + 1)});
    }
    return out;
}

std::string phoneGrammar(const char* name, const std::vector<QString>& phones) {
    std::string g = std::string("#JSGF V1.0;\ngrammar ") + name + ";\npublic <s> =";
    for (const QString& p : phones)
        g += " " + phoneWord(p);
    return g + ";\n";
}

} // namespace

std::optional<Assessment> PocketSphinxTranscriber::assess(Decoder& d,
                                                          const std::vector<int16_t>& pcm,
                                                          const QString& target) {
    if (!d.align)
        return std::nullopt;
    const std::vector<TargetWord> words = targetWords(target, [&d](const QString& token) {
        QStringList phones;
        for (const QString& w : recognizerWords(token)) {
            char* known = ps_lookup_word(d.ps, w.toUtf8().constData());
            if (!known) {
                const QStringList guessed = guessPhones(w);
                if (guessed.isEmpty())
                    return QStringList();
                phones += guessed;
                continue;
            }
            phones += QString::fromUtf8(known).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            ckd_free(known);
        }
        return phones;
    });
    if (words.empty())
        return std::nullopt;
    // Held to the target's phones, for each phone's score; and free to swap
    // each for a commonly confused one, for the swaps worth checking.
    std::vector<QString> phones;
    std::string swapped = "#JSGF V1.0;\ngrammar swapped;\npublic <s> =";
    for (const TargetWord& w : words) {
        for (const QString& phone : w.phones) {
            phones.push_back(phone);
            const QStringList others = confusablePhones(phone);
            if (others.isEmpty()) {
                swapped += " " + phoneWord(phone);
                continue;
            }
            swapped += " ( " + phoneWord(phone);
            for (const QString& o : others)
                swapped += " | " + phoneWord(o);
            swapped += " )";
        }
    }
    swapped += ";\n";
    const PhoneDecode held = alignPhones(d.align, "held", phoneGrammar("held", phones), pcm);
    const PhoneDecode chosen = alignPhones(d.align, "swapped", swapped, pcm);
    // A decode that lost its way (no full path through the grammar) gives
    // fewer sounds: nothing is said about any of them then.
    if (held.phones.size() != phones.size() || chosen.phones.size() != phones.size())
        return std::nullopt;
    // The free decode's choices are cheap and loose: each swap it made is
    // checked by decoding the sentence again with only that sound swapped,
    // and measured by how much better the whole recording fitted, per frame
    // of the sound. Few recordings have more than a couple of swaps; past
    // these, the rest are not called weak.
    constexpr int kMostChecked = 3;
    int checked = 0;
    std::vector<AlignedPhone> aligned;
    for (size_t i = 0; i < phones.size(); ++i) {
        AlignedPhone a{held.phones[i].perFrame(), chosen.phones[i].phone, 0.0};
        if (a.chosen != phones[i] && checked < kMostChecked) {
            ++checked;
            std::vector<QString> one = phones;
            one[i] = a.chosen;
            const PhoneDecode other = alignPhones(d.align, "one", phoneGrammar("one", one), pcm);
            if (other.phones.size() == phones.size())
                a.margin = (other.acoustic - held.acoustic) / held.phones[i].frames;
        } else if (a.chosen != phones[i]) {
            a.chosen = phones[i];
        }
        aligned.push_back(a);
    }
    return judgeSounds(target, words, aligned);
}

std::optional<QString> PocketSphinxTranscriber::transcribe(const WavAudio& audio,
                                                           const std::string&,
                                                           const QStringList& context,
                                                           const Cancelled& cancelled,
                                                           std::optional<Assessment>* assessment) {
    auto dec = acquire();
    if (!dec)
        return std::nullopt;
    const std::vector<int16_t> pcm =
        prepareForRecognition(resampleTo16k(audio.samples, audio.sampleRate));
    std::optional<QString> out;
    if (!context.isEmpty() && loadContext(*dec, context) &&
        ps_set_search(dec->ps, kContextSearch) == 0) {
        out = decode(dec->ps, pcm, cancelled);
        // Something other than the learner's sentences: the general model
        // hears free speech better than the leaning one.
        if (out && closestSentence(*out, context, kContextDistance) < 0)
            out.reset();
    }
    if (!out && !(cancelled && cancelled())) {
        ps_set_search(dec->ps, kGeneralSearch);
        out = decode(dec->ps, pcm, cancelled);
    }
    ps_set_search(dec->ps, kGeneralSearch);
    // A sentence or a word said, not a long recording: the two extra
    // decodes stay short.
    constexpr size_t kLongestAssessed = 30 * 16000;
    if (assessment && out && pcm.size() <= kLongestAssessed && !(cancelled && cancelled())) {
        QString target;
        const int sentence = closestSentence(*out, context, kContextDistance);
        if (sentence >= 0)
            target = context[sentence];
        else
            target = contextWord(*out, context);
        if (!target.isEmpty())
            *assessment = assess(*dec, pcm, target);
    }
    release(std::move(dec));
    return out;
}

std::optional<QString> HttpTranscriber::transcribe(const WavAudio&, const std::string& wav,
                                                   const QStringList&, const Cancelled&,
                                                   std::optional<Assessment>*) {
    const QUrl url(m_url);
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("http"))
        return std::nullopt;
    httplib::Client cli(url.host().toStdString(), url.port(80));
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(120, 0);
    httplib::MultipartFormDataItems items{{"file", wav, "audio.wav", "audio/wav"}};
    const std::string path = url.path().isEmpty() ? "/" : url.path().toStdString();
    const auto res = cli.Post(path, items);
    if (!res || res->status != 200) {
        logMessage(QStringLiteral("transcription server failed"));
        return std::nullopt;
    }
    const QJsonValue text =
        QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object().value("text");
    if (!text.isString())
        return std::nullopt;
    return text.toString().simplified();
}

} // namespace velorin::server
