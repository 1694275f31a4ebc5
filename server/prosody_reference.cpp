#include "prosody_reference.h"

#include "audio_frontend.h"
#include "g2p.h"

#include <QRegularExpression>
#include <QtEndian>

#include <espeak-ng/speak_lib.h>

#include <deque>
#include <map>
#include <mutex>

namespace velorin::server {

namespace {

struct Synthesis {
    std::vector<int16_t> samples;
    std::vector<std::pair<int, int>> words; // character position (0-based), start ms
};

// The reading under way; set only while the espeak-ng lock is held.
Synthesis* current = nullptr;

int collect(short* wav, int count, espeak_EVENT* events) {
    if (!current)
        return 1; // stop: nobody is listening
    if (wav && count > 0)
        current->samples.insert(current->samples.end(), wav, wav + count);
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_WORD)
            current->words.emplace_back(e->text_position - 1, e->audio_position);
    return 0; // go on
}

std::optional<Synthesis> synthesise(const QString& text, int* rate) {
    const EspeakLock espeak = lockEspeak();
    if (!espeak.ready)
        return std::nullopt;
    espeak_SetSynthCallback(collect);
    // The voice may have been left elsewhere by a reading before.
    espeak_SetVoiceByName("en-us");
    espeak_SetParameter(espeakRATE, 160, 0);
    Synthesis out;
    current = &out;
    const QByteArray utf8 = text.toUtf8();
    const espeak_ERROR said = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0,
                                           POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    current = nullptr;
    if (said != EE_OK)
        return std::nullopt;
    *rate = espeak.sampleRate;
    return out;
}

ReferenceReading read(const QString& text) {
    int rate = 0;
    const std::optional<Synthesis> said = synthesise(text, &rate);
    if (!said || said->samples.empty() || rate <= 0)
        return {};
    ReferenceReading r;
    r.samples = resampleTo16k(said->samples, rate);
    r.line = voiceLine(r.samples);
    // Each word event names a character of the text: the token holding it.
    QList<std::pair<qsizetype, qsizetype>> tokens; // start, end
    const QRegularExpression word(QStringLiteral("\\S+"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        tokens.append({m.capturedStart(), m.capturedEnd()});
    }
    const int lastMs = int(r.samples.size() / 16);
    for (const auto& [position, ms] : said->words) {
        int index = -1;
        for (int i = 0; i < tokens.size(); ++i)
            if (position >= tokens[i].first && position < tokens[i].second)
                index = i;
        if (index < 0)
            continue;
        if (!r.words.empty() && r.words.back().index == index)
            continue; // "25" is read as two words
        TimedWord w;
        w.index = index;
        w.word = text.mid(tokens[index].first, tokens[index].second - tokens[index].first);
        w.startMs = std::clamp(ms, 0, lastMs);
        r.words.push_back(w);
    }
    // A word ends where its sound does, before the next one starts.
    auto loud = [&r](int ms) {
        const size_t at = size_t(ms) * 16;
        int peak = 0;
        for (size_t i = at; i < std::min(r.samples.size(), at + 160); ++i)
            peak = std::max(peak, std::abs(int(r.samples[i])));
        return peak > 300;
    };
    for (size_t i = 0; i < r.words.size(); ++i) {
        int end = i + 1 < r.words.size() ? r.words[i + 1].startMs : lastMs;
        while (end - 10 > r.words[i].startMs && !loud(end - 10))
            end -= 10;
        r.words[i].endMs = end;
    }
    return r;
}

} // namespace

std::shared_ptr<const ReferenceReading> referenceReading(const QString& text) {
    constexpr size_t kKept = 64;
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const ReferenceReading>> kept;
    static std::deque<QString> order;
    const QString key = text.simplified();
    if (key.isEmpty())
        return nullptr;
    {
        std::lock_guard lock(mutex);
        if (const auto it = kept.find(key); it != kept.end())
            return it->second;
    }
    auto made = std::make_shared<const ReferenceReading>(read(key));
    if (made->samples.empty())
        return nullptr;
    std::lock_guard lock(mutex);
    if (kept.emplace(key, made).second) {
        order.push_back(key);
        if (order.size() > kKept) {
            kept.erase(order.front());
            order.pop_front();
        }
    }
    return made;
}

QByteArray wavFile(const std::vector<int16_t>& samples) {
    const quint32 bytes = quint32(samples.size() * 2);
    QByteArray out;
    out.reserve(int(44 + bytes));
    auto u32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto u16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out.append("RIFF");
    u32(36 + bytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);         // PCM
    u16(1);         // mono
    u32(16000);     // rate
    u32(16000 * 2); // bytes a second
    u16(2);         // bytes a frame
    u16(16);        // bits
    out.append("data");
    u32(bytes);
    for (const int16_t s : samples)
        u16(quint16(s));
    return out;
}

} // namespace velorin::server
