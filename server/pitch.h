#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velorin::server {

// The voice's pitch and loudness of a recording, one frame every
// kPitchStepMs from its start.
inline constexpr int kPitchStepMs = 10;

struct PitchTrack {
    std::vector<double> hz;          // 0 where the frame is unvoiced
    std::vector<double> db;          // frame level, dB below full scale (<= 0)
    std::vector<double> periodicity; // 0..1: how clearly the frame repeats itself
    size_t size() const { return hz.size(); }
};

// A YIN pitch tracker over 16 kHz mono samples, run at 8 kHz (a difference
// function of a 40 ms window, 60..400 Hz), with a voicing decision from
// periodicity and level; lone voiced frames are dropped and a frame an
// octave away from its neighbours' line is moved back onto it.
PitchTrack trackPitch(const int16_t* samples, size_t count);
inline PitchTrack trackPitch(const std::vector<int16_t>& pcm) {
    return trackPitch(pcm.data(), pcm.size());
}

// Semitones of `hz` above `reference` (negative below).
double semitones(double hz, double reference);

// The median of the voiced frames' pitch; nothing when none is voiced.
std::optional<double> medianPitch(const PitchTrack& t);

} // namespace velorin::server
