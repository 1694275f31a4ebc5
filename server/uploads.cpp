#include "uploads.h"

#include <algorithm>
#include <cstring>

namespace velorin::server {

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

bool looksLikeWav(std::string_view bytes) {
    return bytes.size() >= 12 && startsWith(bytes, "RIFF") && bytes.substr(8, 4) == "WAVE";
}

QString imageType(std::string_view b) {
    // Shorter than any real image header: a type cannot be told.
    if (b.size() < 16)
        return QString();
    if (startsWith(b, "\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (startsWith(b, std::string_view("\x89PNG\r\n\x1A\n", 8)))
        return QStringLiteral("image/png");
    if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a"))
        return QStringLiteral("image/gif");
    if (b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
        const std::string_view brand = b.substr(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1")
            return QStringLiteral("image/heic");
    }
    return QString();
}

std::optional<WavFormat> wavFormat(std::string_view bytes) {
    if (!looksLikeWav(bytes))
        return std::nullopt;
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t pos = 12;
    WavFormat f;
    bool haveFmt = false;
    while (pos + 8 <= size) {
        const std::string_view id = bytes.substr(pos, 4);
        const uint32_t len = le32(base + pos + 4);
        const size_t body = pos + 8;
        if (id == "fmt ") {
            if (len < 16 || body + 16 > size)
                return std::nullopt;
            f.format = le16(base + body);
            f.channels = le16(base + body + 2);
            f.sampleRate = int(le32(base + body + 4));
            f.bitsPerSample = le16(base + body + 14);
            if (f.format == 0xFFFE && len >= 26 && body + 26 <= size)
                f.format = le16(base + body + 24); // WAVE_FORMAT_EXTENSIBLE sub-format
            haveFmt = true;
        } else if (id == "data") {
            if (!haveFmt || f.format != 1 || f.channels < 1 || f.sampleRate < 1000 ||
                f.sampleRate > 384000)
                return std::nullopt;
            if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 &&
                f.bitsPerSample != 32)
                return std::nullopt;
            // Recorders that stop abruptly leave a length that overshoots the file.
            const size_t avail = std::min<size_t>(len, size - body);
            const size_t frameBytes = size_t(f.bitsPerSample / 8) * size_t(f.channels);
            f.frames = qint64(avail / frameBytes);
            f.dataOffset = body;
            return f;
        }
        pos = body + len + (len & 1);
    }
    return std::nullopt;
}

std::optional<WavAudio> parseWav(std::string_view bytes) {
    const auto f = wavFormat(bytes);
    if (!f)
        return std::nullopt;
    const int bits = f->bitsPerSample;
    const int channels = f->channels;
    WavAudio out;
    out.sampleRate = f->sampleRate;
    out.channels = channels;
    out.bitsPerSample = bits;
    out.samples.resize(size_t(f->frames));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + f->dataOffset;
    for (size_t i = 0; i < out.samples.size(); ++i) {
        int64_t sum = 0;
        for (int ch = 0; ch < channels; ++ch) {
            int32_t v = 0;
            switch (bits) {
            case 8:
                v = (int32_t(p[0]) - 128) << 8;
                break;
            case 16:
                v = int16_t(le16(p));
                break;
            case 24:
                v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >>
                    16;
                break;
            default:
                v = int32_t(le32(p)) >> 16;
                break;
            }
            sum += v;
            p += bits / 8;
        }
        out.samples[i] = int16_t(sum / channels);
    }
    return out;
}

} // namespace velorin::server
