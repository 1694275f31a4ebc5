#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velorin::server {

// Type checks of uploaded files by their leading bytes; the file name and the
// declared content type are the client's word and are not trusted.
bool looksLikeWav(std::string_view bytes);
// "image/jpeg", "image/png", "image/gif", "image/webp", "image/heic", or empty.
QString imageType(std::string_view bytes);

struct WavAudio {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    std::vector<int16_t> samples; // mono, 16-bit, at sampleRate
    qint64 durationMs() const {
        return sampleRate > 0 ? qint64(samples.size()) * 1000 / sampleRate : 0;
    }
};

// What a WAV header says, read without decoding the samples, so a file can
// be refused before it costs memory or time.
struct WavFormat {
    int format = 0; // 1: integer PCM
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    qint64 frames = 0; // sample frames present in the file
    size_t dataOffset = 0;
    qint64 durationMs() const { return sampleRate > 0 ? frames * 1000 / sampleRate : 0; }
};
std::optional<WavFormat> wavFormat(std::string_view bytes);

// Reads PCM WAV (8, 16, 24 or 32-bit integer, any channel count; mixed down
// to mono 16-bit). Returns nothing for anything else or a damaged file.
std::optional<WavAudio> parseWav(std::string_view bytes);

} // namespace velorin::server
