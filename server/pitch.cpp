#include "pitch.h"

#include <algorithm>
#include <cmath>

namespace velorin::server {

namespace {

constexpr int kRate = 8000; // the tracker's own rate
constexpr int kStep = kRate * kPitchStepMs / 1000;
constexpr int kWindow = kRate * 40 / 1000; // two periods of the lowest voice
constexpr int kLagMin = kRate / 400;       // 400 Hz
constexpr int kLagMax = kRate / 60;        // 60 Hz
constexpr double kDipThreshold = 0.15;     // YIN's absolute threshold
constexpr double kVoicedDip = 0.35;        // above it nothing repeats
constexpr double kQuietDb = -55;           // below it a frame is silence
constexpr double kBelowLoudestDb = 40;     // or this far below the take's loudest
constexpr int kShortestRun = 4;            // voiced frames; fewer are a click
constexpr int kLineFrames = 12;            // each side, for the octave check

// Halves the rate with a [1 2 1] low-pass: nothing of a voice's pitch is
// lost, and the difference function costs a quarter.
std::vector<float> downsample(const int16_t* s, size_t n) {
    std::vector<float> out(n / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t c = 2 * i;
        const float before = c > 0 ? s[c - 1] : s[c];
        const float after = c + 1 < n ? s[c + 1] : s[c];
        out[i] = (before + 2.0f * s[c] + after) / 4.0f;
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    const auto mid = v.begin() + long(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

} // namespace

double semitones(double hz, double reference) {
    return 12.0 * std::log2(hz / reference);
}

std::optional<double> medianPitch(const PitchTrack& t) {
    std::vector<double> voiced;
    for (double f : t.hz)
        if (f > 0)
            voiced.push_back(f);
    if (voiced.empty())
        return std::nullopt;
    return median(std::move(voiced));
}

PitchTrack trackPitch(const int16_t* samples, size_t count) {
    PitchTrack t;
    if (count == 0)
        return t;
    const std::vector<float> x = downsample(samples, count);
    const size_t frames = (count + 2 * size_t(kStep) - 1) / (2 * size_t(kStep));
    t.hz.assign(frames, 0);
    t.db.assign(frames, -120);
    t.periodicity.assign(frames, 0);

    std::vector<float> buf(size_t(kWindow + kLagMax + 1));
    std::vector<double> d(size_t(kLagMax + 1));
    for (size_t f = 0; f < frames; ++f) {
        // The window is centred on the frame's time.
        const long start = long(f) * kStep - kWindow / 2;
        for (size_t i = 0; i < buf.size(); ++i) {
            const long at = start + long(i);
            buf[i] = at >= 0 && size_t(at) < x.size() ? x[size_t(at)] : 0.0f;
        }
        double energy = 0;
        for (int i = 0; i < kWindow; ++i)
            energy += double(buf[size_t(i)]) * buf[size_t(i)];
        const double rms = std::sqrt(energy / kWindow);
        t.db[f] = 20 * std::log10(std::max(rms, 1e-3) / 32768.0);
        if (rms < 1)
            continue;
        // Cumulative-mean-normalised difference function.
        d[0] = 1;
        double running = 0;
        for (int lag = 1; lag <= kLagMax; ++lag) {
            // Four running sums, so the compiler can keep them in one
            // vector register: this loop is nearly all the tracker's time.
            const float* a = buf.data();
            const float* b = buf.data() + lag;
            float part[4] = {0, 0, 0, 0};
            for (int i = 0; i < kWindow; i += 4) {
                for (int k = 0; k < 4; ++k) {
                    const float diff = a[i + k] - b[i + k];
                    part[k] += diff * diff;
                }
            }
            const double sum = double(part[0]) + part[1] + part[2] + part[3];
            running += sum;
            d[size_t(lag)] = running > 0 ? sum * lag / running : 1;
        }
        // The first dip under the threshold, at the bottom of its valley:
        // taking the deepest dip anywhere would pick a multiple of the
        // period, an octave too low.
        int best = -1;
        for (int lag = kLagMin; lag <= kLagMax; ++lag) {
            if (d[size_t(lag)] < kDipThreshold) {
                while (lag + 1 <= kLagMax && d[size_t(lag + 1)] < d[size_t(lag)])
                    ++lag;
                best = lag;
                break;
            }
        }
        if (best < 0) {
            best = kLagMin;
            for (int lag = kLagMin; lag <= kLagMax; ++lag)
                if (d[size_t(lag)] < d[size_t(best)])
                    best = lag;
        }
        const double dip = d[size_t(best)];
        t.periodicity[f] = std::clamp(1.0 - dip, 0.0, 1.0);
        if (dip > kVoicedDip || best == kLagMin || best == kLagMax)
            continue;
        // Parabolic interpolation between the neighbouring lags.
        const double l = d[size_t(best - 1)], c = d[size_t(best)], r = d[size_t(best + 1)];
        const double den = l - 2 * c + r;
        const double shift = den > 0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
        t.hz[f] = double(kRate) / (best + shift);
    }

    // Quiet frames are not voice, however periodic (hum, a fan).
    const double loudest = *std::max_element(t.db.begin(), t.db.end());
    for (size_t f = 0; f < frames; ++f)
        if (t.db[f] < kQuietDb || t.db[f] < loudest - kBelowLoudestDb)
            t.hz[f] = 0;

    // An octave error sits an octave off the line its neighbours draw.
    const std::vector<double> raw = t.hz;
    for (size_t f = 0; f < frames; ++f) {
        if (raw[f] <= 0)
            continue;
        std::vector<double> around;
        const size_t from = f >= size_t(kLineFrames) ? f - size_t(kLineFrames) : 0;
        const size_t to = std::min(frames, f + size_t(kLineFrames) + 1);
        for (size_t g = from; g < to; ++g)
            if (raw[g] > 0)
                around.push_back(raw[g]);
        if (around.size() < 5)
            continue;
        const double line = median(std::move(around));
        const double ratio = raw[f] / line;
        if (ratio > 1.7 && ratio < 2.3)
            t.hz[f] = raw[f] / 2;
        else if (ratio > 1 / 2.3 && ratio < 1 / 1.7)
            t.hz[f] = raw[f] * 2;
    }

    // A voiced run too short to be a syllable is a click or a bit of noise.
    for (size_t f = 0; f < frames;) {
        if (t.hz[f] <= 0) {
            ++f;
            continue;
        }
        size_t end = f;
        while (end < frames && t.hz[end] > 0)
            ++end;
        if (end - f < size_t(kShortestRun))
            std::fill(t.hz.begin() + long(f), t.hz.begin() + long(end), 0.0);
        f = end;
    }
    return t;
}

} // namespace velorin::server
