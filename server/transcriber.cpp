#include "transcriber.h"

#include "api_error.h"
#include "audio_frontend.h"
#include "decoder_pool.h"
#include "leaning_model.h"
#include "sphinx_decode.h"

#include <algorithm>
#include <thread>

namespace velorin::server {

QString PocketSphinxTranscriber::defaultModelDir() {
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

PocketSphinxTranscriber::PocketSphinxTranscriber(QString modelDir)
    : m_pool(std::make_unique<DecoderPool>(std::move(modelDir),
                                           std::max(2, int(std::thread::hardware_concurrency())))) {
}

PocketSphinxTranscriber::~PocketSphinxTranscriber() = default;

bool PocketSphinxTranscriber::available() const {
    return m_pool->available();
}

int PocketSphinxTranscriber::parallelism() const {
    return m_pool->size();
}

int PocketSphinxTranscriber::decodersInUse() const {
    return m_pool->inUse();
}

void PocketSphinxTranscriber::setVocabulary(const QStringList& words) {
    m_pool->setVocabulary(words);
}

void PocketSphinxTranscriber::warmUp() {
    m_pool->warmUp();
}

Admission& PocketSphinxTranscriber::admission() {
    return m_pool->admission();
}

namespace {

// A recording decoded whole on `dec`, leaning towards `context`.
Heard decode(DecoderPool::Lease& dec, const WavAudio& audio, const QStringList& context,
             const Transcriber::Cancelled& cancelled, bool assess) {
    if (!dec)
        return {};
    const std::vector<int16_t> pcm =
        prepareForRecognition(resampleTo16k(audio.samples, audio.sampleRate));
    std::optional<QString> leaned;
    if (!context.isEmpty() && loadSentences(*dec, context) &&
        ps_set_search(dec->ps, kContextSearch) == 0)
        leaned = decodeWhole(*dec, pcm, cancelled);
    Heard h;
    h.text = settleWords(*dec, leaned, context, pcm, cancelled);
    if (assess && h.text && !(cancelled && cancelled()))
        h.assessment = assessHeard(*dec, *h.text, context, pcm);
    return h;
}

} // namespace

std::optional<QString> PocketSphinxTranscriber::transcribe(const WavAudio& audio,
                                                           const std::string&,
                                                           const QStringList& context,
                                                           const Cancelled& cancelled,
                                                           std::optional<Assessment>* assessment) {
    DecoderPool::Lease dec = m_pool->acquire(cancelled);
    Heard h = decode(dec, audio, context, cancelled, assessment != nullptr);
    if (assessment)
        *assessment = std::move(h.assessment);
    return h.text;
}

Heard PocketSphinxTranscriber::hear(const WavAudio& audio, const std::string&,
                                    const QStringList& context, const Cancelled& cancelled,
                                    bool assess, Admission::Place place) {
    DecoderPool::Lease dec = m_pool->lend(std::move(place));
    return decode(dec, audio, context, cancelled, assess);
}

std::optional<Assessment> PocketSphinxTranscriber::assess(const WavAudio& audio,
                                                          const QString& heard,
                                                          const QStringList& context,
                                                          const Cancelled& cancelled) {
    if (context.isEmpty() || (cancelled && cancelled()))
        return std::nullopt;
    DecoderPool::Lease dec;
    try {
        dec = m_pool->acquire(cancelled);
    } catch (const ApiError&) {
        return std::nullopt; // the words stand without their sounds
    }
    if (!dec)
        return std::nullopt;
    return assessHeard(*dec, heard, context,
                       prepareForRecognition(resampleTo16k(audio.samples, audio.sampleRate)));
}

std::unique_ptr<LiveTake> PocketSphinxTranscriber::openStream(const QStringList& context,
                                                              bool assess) {
    if (!available())
        return nullptr;
    return liveDecode(*m_pool, context, assess);
}

} // namespace velorin::server
