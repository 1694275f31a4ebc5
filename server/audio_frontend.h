#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velorin::server {

// Second-order Butterworth high-pass at 16 kHz; also takes out any DC
// offset. Keeps its state, so a recording may pass through in pieces.
class HighPass {
public:
    explicit HighPass(double cutoffHz);
    void run(int16_t* pcm, size_t n);

private:
    double m_b0, m_b1, m_b2, m_a1, m_a2;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
};

// A recording at any rate as 16 kHz samples, resampled by speexdsp's
// resampler (untouched when it is 16 kHz already).
std::vector<int16_t> resampleTo16k(const std::vector<int16_t>& samples, int sampleRate);

// What the recognizer hears of a 16 kHz recording made in a real room: no
// DC offset or rumble below 80 Hz, noise suppressed, speech brought to one
// level however quiet the microphone, and the silence before the first and
// after the last sound left out (with a short margin).
std::vector<int16_t> prepareForRecognition(std::vector<int16_t> pcm);

} // namespace velorin::server
