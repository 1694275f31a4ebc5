#include "audio_frontend.h"

#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velorin::server {

namespace {

constexpr int kRate = 16000;
constexpr size_t kFrame = 160; // 10 ms

std::vector<double> frameLevels(const std::vector<int16_t>& pcm) {
    std::vector<double> out(pcm.size() / kFrame);
    for (size_t f = 0; f < out.size(); ++f) {
        double sum = 0;
        for (size_t i = 0; i < kFrame; ++i) {
            const double s = pcm[f * kFrame + i];
            sum += s * s;
        }
        out[f] = std::sqrt(sum / kFrame);
    }
    return out;
}

} // namespace

HighPass::HighPass(double cutoffHz) {
    const double k = std::tan(M_PI * cutoffHz / kRate);
    const double q = M_SQRT1_2;
    const double norm = 1 / (1 + k / q + k * k);
    m_b0 = norm;
    m_b1 = -2 * norm;
    m_b2 = norm;
    m_a1 = 2 * (k * k - 1) * norm;
    m_a2 = (1 - k / q + k * k) * norm;
}

void HighPass::run(int16_t* pcm, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const double x = pcm[i];
        const double y = m_b0 * x + m_b1 * m_x1 + m_b2 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        pcm[i] = int16_t(std::clamp(y, -32768.0, 32767.0));
    }
}

std::vector<int16_t> resampleTo16k(const std::vector<int16_t>& samples, int sampleRate) {
    if (sampleRate == kRate || samples.empty())
        return samples;
    int err = 0;
    std::unique_ptr<SpeexResamplerState, void (*)(SpeexResamplerState*)> st(
        speex_resampler_init(1, spx_uint32_t(sampleRate), kRate, 5, &err), speex_resampler_destroy);
    if (!st || err != RESAMPLER_ERR_SUCCESS)
        return {};
    std::vector<int16_t> out(size_t(double(samples.size()) * kRate / sampleRate) + 64);
    spx_uint32_t inLen = spx_uint32_t(samples.size());
    spx_uint32_t outLen = spx_uint32_t(out.size());
    speex_resampler_process_int(st.get(), 0, samples.data(), &inLen, out.data(), &outLen);
    out.resize(outLen);
    return out;
}

std::vector<int16_t> prepareForRecognition(std::vector<int16_t> pcm) {
    if (pcm.size() < kFrame)
        return pcm;
    HighPass(80).run(pcm.data(), pcm.size());

    // Suppression costs clean speech some of its detail, so it runs only
    // where noise is near enough to the speech to matter.
    std::vector<double> ranked = frameLevels(pcm);
    std::sort(ranked.begin(), ranked.end());
    const double snrDb = ranked.empty()
                             ? 100.0
                             : 20 * std::log10(std::max(1.0, ranked[ranked.size() * 9 / 10]) /
                                               std::max(1.0, ranked[ranked.size() / 10]));
    std::unique_ptr<SpeexPreprocessState, void (*)(SpeexPreprocessState*)> st(
        snrDb < 30 ? speex_preprocess_state_init(int(kFrame), kRate) : nullptr,
        speex_preprocess_state_destroy);
    if (st) {
        int on = 1, off = 0, suppressDb = -20;
        speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
        speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_VAD, &off);
        speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_DEREVERB, &off);
        for (size_t at = 0; at + kFrame <= pcm.size(); at += kFrame)
            speex_preprocess_run(st.get(), pcm.data() + at);
    }

    // Level: the loud tenth of the frames (speech) is brought to about
    // -16 dBFS, up to +30 dB, never clipping.
    std::vector<double> levels = frameLevels(pcm);
    if (levels.empty())
        return pcm;
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted[sorted.size() * 9 / 10];
    int16_t peak = 0;
    for (const int16_t s : pcm)
        peak = std::max<int16_t>(peak, int16_t(std::min(32767, std::abs(int(s)))));
    if (loud > 1 && peak > 0) {
        const double gain = std::min({5200.0 / loud, 31.6, 32000.0 / peak});
        if (gain > 1.05 || gain < 0.95) {
            for (int16_t& s : pcm)
                s = int16_t(std::clamp(double(s) * gain, -32768.0, 32767.0));
            for (double& l : levels)
                l *= gain;
        }
    }

    // Trim: speech is well above the quietest tenth of the frames.
    const double noise = sorted[sorted.size() / 10] * (loud > 1 ? 5200.0 / loud : 1.0);
    const double threshold = std::max({noise * 3.0, 5200.0 * 0.05, 100.0});
    size_t first = 0, last = levels.size();
    while (first < last && levels[first] <= threshold)
        ++first;
    while (last > first && levels[last - 1] <= threshold)
        --last;
    if (first >= last)
        return pcm;                // nothing stands out: leave it to the recognizer
    constexpr size_t kMargin = 25; // 250 ms
    const size_t from = (first > kMargin ? first - kMargin : 0) * kFrame;
    const size_t to = std::min(pcm.size(), (last + kMargin) * kFrame);
    return std::vector<int16_t>(pcm.begin() + long(from), pcm.begin() + long(to));
}

} // namespace velorin::server
