#pragma once

#include <cstdint>
#include <vector>

namespace velorin::server {

// A recording at any rate as 16 kHz samples, resampled by speexdsp's
// resampler (untouched when it is 16 kHz already).
std::vector<int16_t> resampleTo16k(const std::vector<int16_t>& samples, int sampleRate);

// What the recognizer hears of a 16 kHz recording made in a real room: no
// DC offset or rumble below 80 Hz, noise suppressed, speech brought to one
// level however quiet the microphone, and the silence before the first and
// after the last sound left out (with a short margin).
std::vector<int16_t> prepareForRecognition(std::vector<int16_t> pcm);

} // namespace velorin::server
