#include "pause_count.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

} // namespace velorin::server
