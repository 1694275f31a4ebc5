#include "transcriber.h"

#include "api_error.h"
#include "request_log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <httplib.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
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

struct PocketSphinxTranscriber::Decoder {
    ps_decoder_t* ps = nullptr;
    cmd_ln_t* config = nullptr;
    ~Decoder() {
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
    return dec;
}

void PocketSphinxTranscriber::release(std::unique_ptr<Decoder> d) {
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(d));
    }
    m_freed.notify_one();
}

namespace {

// The model is trained on 16 kHz audio; other rates are resampled linearly,
// which is plenty for speech recognition at this quality.
std::vector<int16_t> to16k(const WavAudio& audio) {
    if (audio.sampleRate == 16000)
        return audio.samples;
    const double ratio = double(audio.sampleRate) / 16000.0;
    const size_t n = size_t(double(audio.samples.size()) / ratio);
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double pos = double(i) * ratio;
        const size_t j = size_t(pos);
        const double frac = pos - double(j);
        const double a = audio.samples[std::min(j, audio.samples.size() - 1)];
        const double b = audio.samples[std::min(j + 1, audio.samples.size() - 1)];
        out[i] = int16_t(a + (b - a) * frac);
    }
    return out;
}

} // namespace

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

std::optional<QString> PocketSphinxTranscriber::transcribe(const WavAudio& audio,
                                                           const std::string&,
                                                           const Cancelled& cancelled) {
    auto dec = acquire();
    if (!dec)
        return std::nullopt;
    const std::vector<int16_t> pcm = to16k(audio);
    std::optional<QString> out;
    if (ps_start_utt(dec->ps) >= 0) {
        // Fed in quarter seconds so a client that hangs up stops the work
        // within one of them.
        constexpr size_t kChunk = 4000;
        bool stopped = false;
        for (size_t at = 0; at < pcm.size(); at += kChunk) {
            if (cancelled && cancelled()) {
                stopped = true;
                break;
            }
            ps_process_raw(dec->ps, pcm.data() + at, std::min(kChunk, pcm.size() - at), FALSE,
                           FALSE);
        }
        if (ps_end_utt(dec->ps) >= 0 && !stopped) {
            int32 score = 0;
            const char* hyp = ps_get_hyp(dec->ps, &score);
            out = hyp ? QString::fromUtf8(hyp).simplified() : QString();
        }
    }
    release(std::move(dec));
    return out;
}

std::optional<QString> HttpTranscriber::transcribe(const WavAudio&, const std::string& wav,
                                                   const Cancelled&) {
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
