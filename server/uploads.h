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

// Reads PCM WAV (8, 16, 24 or 32-bit integer, any channel count; mixed down
// to mono 16-bit). Returns nothing for anything else or a damaged file.
std::optional<WavAudio> parseWav(std::string_view bytes);

} // namespace velorin::server
