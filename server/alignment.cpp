#include "alignment.h"

#include "g2p.h"
#include "spelling.h"

#include <QLoggingCategory>

#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <cstring>

namespace velorin::server {

namespace {

// The aligner's words are single phones ("ph_th"), so that a grammar can
// spell a sentence out sound by sound.
const char* const kPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                               "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                               "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                               "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

std::string phoneWord(const QString& phone) {
    return "ph_" + phone.toLower().toStdString();
}

} // namespace

std::vector<std::pair<std::string, std::string>> phoneWords() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* p : kPhones)
        out.emplace_back(phoneWord(QString::fromLatin1(p)), p);
    return out;
}

bool isPhoneWord(const char* word) {
    return std::strncmp(word, "ph_", 3) == 0;
}

namespace {

struct PhoneSegment {
    QString phone;
    double acoustic = 0;
    int frames = 1;
    int first = 0; // its first frame
    double perFrame() const { return acoustic / frames; }
};

// A grammar decode of the whole of `pcm`: its phone words in order, and the
// acoustic score of the whole path, silences included.
struct PhoneDecode {
    std::vector<PhoneSegment> phones;
    double acoustic = 0;
};

// The recording's cepstra as a whole decode of it computes them, normalised
// over its whole length: a stretch of it is then decoded as it sounded within
// the recording, not as if it were all there was.
class Cepstra {
public:
    Cepstra(SphinxDecoder& d, const std::vector<int16_t>& pcm) {
        fe_t* fe = ps_get_fe(d.ps);
        fe_start_stream(fe);
        fe_start_utt(fe);
        if (fe_process_utt(fe, pcm.data(), pcm.size(), &m_frames, &m_count) < 0)
            m_count = 0;
        // A last part frame is left out, as a whole decode leaves it.
        std::vector<mfcc_t> rest(size_t(fe_get_output_size(fe)));
        int32 restFrames = 0;
        fe_end_utt(fe, rest.data(), &restFrames);
        feat_t* feat = ps_get_feat(d.ps);
        if (m_count > 0 && feat->cmn_struct)
            cmn(feat->cmn_struct, m_frames, feat->varnorm, m_count);
    }
    ~Cepstra() {
        if (m_frames)
            fe_free_2d(m_frames);
    }
    Cepstra(const Cepstra&) = delete;
    Cepstra& operator=(const Cepstra&) = delete;
    int count() const { return m_count; }
    mfcc_t** from(int frame) const { return m_frames + frame; }

private:
    mfcc_t** m_frames = nullptr;
    int32 m_count = 0;
};

// A grammar decode, fed by `feed` between the start and the end of the
// utterance.
template <typename Feed>
PhoneDecode alignPhones(SphinxDecoder& d, const char* name, const std::string& jsgf, Feed feed) {
    ps_decoder_t* ps = d.ps;
    // Grammar searches share the decoder's settings, but need no lattice.
    cmd_ln_set_boolean_r(d.config, "-bestpath", FALSE);
    const int made = ps_set_jsgf_string(ps, name, jsgf.c_str());
    cmd_ln_set_boolean_r(d.config, "-bestpath", TRUE);
    if (made < 0 || ps_set_search(ps, name) < 0)
        return {};
    d.startWhole(false);
    if (ps_start_utt(ps) < 0)
        return {};
    feed(ps);
    if (ps_end_utt(ps) < 0)
        return {};
    PhoneDecode out;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        int32 acoustic = 0, language = 0, backoff = 0;
        ps_seg_prob(seg, &acoustic, &language, &backoff);
        out.acoustic += acoustic;
        const char* word = ps_seg_word(seg);
        if (!word || !isPhoneWord(word))
            continue;
        int first = 0, last = 0;
        ps_seg_frames(seg, &first, &last);
        out.phones.push_back({QString::fromLatin1(word + 3).toUpper(), double(acoustic),
                              std::max(1, last - first + 1), first});
    }
    return out;
}

PhoneDecode alignPhones(SphinxDecoder& d, const char* name, const std::string& jsgf,
                        const std::vector<int16_t>& pcm) {
    return alignPhones(d, name, jsgf, [&pcm](ps_decoder_t* ps) {
        ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
    });
}

// A stretch of frames of `cep`, already normalised.
PhoneDecode alignPhones(SphinxDecoder& d, const char* name, const std::string& jsgf,
                        const Cepstra& cep, int from, int to) {
    feat_t* feat = ps_get_feat(d.ps);
    return alignPhones(d, name, jsgf, [&](ps_decoder_t* ps) {
        feat->cmn = CMN_NONE;
        ps_process_cep(ps, cep.from(from), to - from, FALSE, TRUE);
        feat->cmn = CMN_BATCH;
    });
}

// One sound of a grammar: the phones it may be heard as; an empty one
// lets it be left out.
using Slot = QStringList;
// A word's pronunciations, each a run of sounds.
using WordSlots = std::vector<std::vector<Slot>>;

std::string slotJsgf(const Slot& phones) {
    std::string alternatives;
    bool optional = false;
    for (const QString& p : phones) {
        if (p.isEmpty()) {
            optional = true;
            continue;
        }
        alternatives += (alternatives.empty() ? "" : " | ") + phoneWord(p);
    }
    if (alternatives.empty())
        return {};
    return optional ? " [ " + alternatives + " ]" : " ( " + alternatives + " )";
}

std::string grammar(const char* name, const std::vector<WordSlots>& words) {
    std::string g = std::string("#JSGF V1.0;\ngrammar ") + name + ";\npublic <s> =";
    for (const WordSlots& w : words) {
        // A word with no sounds (no neighbour at an edge) is left out.
        std::string variants;
        for (const std::vector<Slot>& v : w) {
            std::string sounds;
            for (const Slot& s : v)
                sounds += slotJsgf(s);
            if (!sounds.empty())
                variants += (variants.empty() ? "" : " |") + sounds;
        }
        if (!variants.empty())
            g += " (" + variants + " )";
    }
    return g + ";\n";
}

// Which pronunciation of each word a decode took, and for each of its
// sounds the decoded phone (-1: left out). The grammar's path is not
// reported, so it is found again from the phones.
struct Parse {
    std::vector<size_t> variant;
    std::vector<std::vector<int>> at;
};

bool parseWords(const std::vector<WordSlots>& words, const std::vector<PhoneSegment>& phones,
                size_t w, size_t pos, Parse& out);

bool parseSlots(const std::vector<WordSlots>& words, const std::vector<PhoneSegment>& phones,
                size_t w, size_t s, size_t pos, Parse& out) {
    const std::vector<Slot>& sounds = words[w][out.variant[w]];
    if (s == sounds.size())
        return parseWords(words, phones, w + 1, pos, out);
    if (pos < phones.size() && sounds[s].contains(phones[pos].phone)) {
        out.at[w][s] = int(pos);
        if (parseSlots(words, phones, w, s + 1, pos + 1, out))
            return true;
    }
    if (sounds[s].contains(QString())) {
        out.at[w][s] = -1;
        return parseSlots(words, phones, w, s + 1, pos, out);
    }
    return false;
}

bool parseWords(const std::vector<WordSlots>& words, const std::vector<PhoneSegment>& phones,
                size_t w, size_t pos, Parse& out) {
    if (w == words.size())
        return pos == phones.size();
    for (size_t v = 0; v < words[w].size(); ++v) {
        out.variant[w] = v;
        out.at[w].assign(words[w][v].size(), -1);
        if (parseSlots(words, phones, w, 0, pos, out))
            return true;
    }
    return false;
}

std::optional<Parse> parse(const std::vector<WordSlots>& words,
                           const std::vector<PhoneSegment>& phones) {
    Parse out{std::vector<size_t>(words.size()), std::vector<std::vector<int>>(words.size())};
    if (!parseWords(words, phones, 0, 0, out))
        return std::nullopt;
    return out;
}

// Where each word's sounds lie, from the decode that placed them (10 ms
// frames).
std::vector<TimedWord> wordTimings(const std::vector<TargetWord>& words, const Parse& taken,
                                   const std::vector<PhoneSegment>& phones) {
    std::vector<TimedWord> out;
    for (size_t w = 0; w < words.size(); ++w) {
        TimedWord t{words[w].index, words[w].word, 0, 0, {}};
        for (const int at : taken.at[w]) {
            if (at < 0)
                continue;
            const PhoneSegment& p = phones[size_t(at)];
            t.phones.push_back({p.phone, p.first * 10, (p.first + p.frames) * 10});
        }
        if (t.phones.empty())
            continue;
        t.startMs = t.phones.front().startMs;
        t.endMs = t.phones.back().endMs;
        out.push_back(std::move(t));
    }
    return out;
}

} // namespace

Q_LOGGING_CATEGORY(soundsLog, "velorin.sounds", QtWarningMsg)

std::optional<Assessment> assessSounds(SphinxDecoder& d, const std::vector<int16_t>& pcm,
                                       const QString& target) {
    std::vector<TargetWord> words = targetWords(target, [&d](const QString& token) {
        // A token the recognizer writes as several words ("twenty five")
        // has their pronunciations in turn; a few of the combinations do.
        constexpr size_t kMostVariants = 4;
        std::vector<QStringList> out{{}};
        for (const QString& w : recognizerWords(token)) {
            const std::vector<QStringList> known = d.pronunciationsOf(w);
            if (known.empty())
                return std::vector<QStringList>();
            std::vector<QStringList> longer;
            for (const QStringList& before : out) {
                for (const QStringList& p : known) {
                    if (longer.size() < kMostVariants)
                        longer.push_back(before + p);
                }
            }
            out = std::move(longer);
        }
        return out;
    });
    if (words.empty())
        return std::nullopt;
    // Every pronunciation of every word, each sound with the phones that
    // are as right as the dictionary's.
    std::vector<WordSlots> anyVariant;
    for (const TargetWord& w : words) {
        const QList<bool> stressed = stressedVowels(w.word);
        WordSlots variants;
        for (const QStringList& p : w.variants) {
            std::vector<Slot> sounds;
            for (int i = 0; i < p.size(); ++i)
                sounds.push_back(rightPhones(p, i, stressed));
            variants.push_back(sounds);
        }
        anyVariant.push_back(variants);
    }
    // The decodes of one recording follow one another, as the noise
    // estimate's thresholds were tuned with.
    ps_start_stream(d.ps);
    const PhoneDecode first = alignPhones(d, "held", grammar("held", anyVariant), pcm);
    const std::optional<Parse> taken = parse(anyVariant, first.phones);
    if (!taken) {
        // A decode that lost its way (no full path through the grammar):
        // nothing is said about any sound then.
        ps_set_search(d.ps, kGeneralSearch);
        return std::nullopt;
    }
    // Each content word is then searched again on its own stretch of the
    // recording, with each of its sounds swapped in turn for what learners
    // commonly say instead: how much better the stretch fits with the swap,
    // per frame of the sound, is the evidence. Held and swapped decodes see
    // the same samples, so the comparison is fair though the stretch is
    // short; the neighbouring sounds may take its edges.
    constexpr int kEdgeFrames = 10; // 10 ms each
    const Cepstra cep(d, pcm);
    std::vector<AlignedPhone> aligned;
    size_t seen = 0; // sounds of the words before
    for (size_t w = 0; w < words.size(); ++w) {
        words[w].phones = words[w].variants[taken->variant[w]];
        const std::vector<Slot>& right = anyVariant[w][taken->variant[w]];
        std::vector<std::pair<size_t, QString>> swaps;
        for (size_t i = 0; i < right.size() && !words[w].common; ++i) {
            for (const QString& heard :
                 confusablePhones(words[w].phones, int(i), right[i], words[w].variants))
                swaps.emplace_back(i, heard);
        }
        std::vector<AlignedPhone> mine;
        for (size_t i = 0; i < right.size(); ++i) {
            const PhoneSegment& p = first.phones[size_t(taken->at[w][i])];
            mine.push_back({p.perFrame(), words[w].phones[int(i)], 0.0});
        }
        const size_t begin = seen;
        seen += right.size();
        if (!swaps.empty()) {
            const PhoneSegment& head = first.phones[begin];
            const PhoneSegment& tail = first.phones[seen - 1];
            const int from = std::max(0, head.first - kEdgeFrames);
            const int to = std::min(cep.count(), tail.first + tail.frames + kEdgeFrames);
            std::vector<WordSlots> stretch{{{}}, {right}, {{}}};
            if (begin > 0)
                stretch[0][0].push_back({first.phones[begin - 1].phone, QString()});
            if (seen < first.phones.size())
                stretch[2][0].push_back({first.phones[seen].phone, QString()});
            const PhoneDecode said =
                alignPhones(d, "word", grammar("word", stretch), cep, from, to);
            if (!parse(stretch, said.phones))
                swaps.clear();
            for (const auto& [i, heard] : swaps) {
                std::vector<WordSlots> one = stretch;
                one[1][0][i] = Slot{heard};
                const PhoneDecode other =
                    alignPhones(d, "swap", grammar("swap", one), cep, from, to);
                if (!parse(one, other.phones))
                    continue;
                AlignedPhone& a = mine[i];
                const QString& phone = words[w].phones[int(i)];
                const double margin =
                    (other.acoustic - said.acoustic) / first.phones[begin + i].frames;
                qCDebug(soundsLog).noquote()
                    << QStringLiteral("checked word=%1 phone=%2 heard=%3 margin=%4")
                           .arg(words[w].index)
                           .arg(phone, heard)
                           .arg(margin, 0, 'f', 1);
                // The swap that beats its own bar by most is what was heard.
                const bool better = a.chosen == phone ? margin > 0
                                                      : margin - weakMargin(phone, heard) >
                                                            a.margin - weakMargin(phone, a.chosen);
                if (better) {
                    a.chosen = heard;
                    a.margin = margin;
                }
            }
        }
        aligned.insert(aligned.end(), mine.begin(), mine.end());
    }
    ps_set_search(d.ps, kGeneralSearch);
    std::optional<Assessment> out = judgeSounds(target, words, aligned);
    if (out)
        out->timings = wordTimings(words, *taken, first.phones);
    return out;
}

} // namespace velorin::server
