#include "alignment.h"

#include "spelling.h"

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
    double perFrame() const { return acoustic / frames; }
};

// A grammar decode of the whole of `pcm`: its phone words in order, and the
// acoustic score of the whole path, silences included.
struct PhoneDecode {
    std::vector<PhoneSegment> phones;
    double acoustic = 0;
};

PhoneDecode alignPhones(SphinxDecoder& d, const char* name, const std::string& jsgf,
                        const std::vector<int16_t>& pcm) {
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
    ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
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
                              std::max(1, last - first + 1)});
    }
    return out;
}

std::string phoneGrammar(const char* name, const std::vector<QString>& phones) {
    std::string g = std::string("#JSGF V1.0;\ngrammar ") + name + ";\npublic <s> =";
    for (const QString& p : phones)
        g += " " + phoneWord(p);
    return g + ";\n";
}

} // namespace

std::optional<Assessment> assessSounds(SphinxDecoder& d, const std::vector<int16_t>& pcm,
                                       const QString& target) {
    const std::vector<TargetWord> words = targetWords(target, [&d](const QString& token) {
        QStringList phones;
        for (const QString& w : recognizerWords(token)) {
            const QStringList known = d.phonesOf(w);
            if (known.isEmpty())
                return QStringList();
            phones += known;
        }
        return phones;
    });
    if (words.empty())
        return std::nullopt;
    // Held to the target's phones, for each phone's score; and free to swap
    // each for a commonly confused one, for the swaps worth checking.
    std::vector<QString> phones;
    std::string swapped = "#JSGF V1.0;\ngrammar swapped;\npublic <s> =";
    for (const TargetWord& w : words) {
        for (const QString& phone : w.phones) {
            phones.push_back(phone);
            const QStringList others = confusablePhones(phone);
            if (others.isEmpty()) {
                swapped += " " + phoneWord(phone);
                continue;
            }
            swapped += " ( " + phoneWord(phone);
            for (const QString& o : others)
                swapped += " | " + phoneWord(o);
            swapped += " )";
        }
    }
    swapped += ";\n";
    // The decodes of one recording follow one another, as the noise
    // estimate's thresholds were tuned with.
    ps_start_stream(d.ps);
    const PhoneDecode held = alignPhones(d, "held", phoneGrammar("held", phones), pcm);
    const PhoneDecode chosen = alignPhones(d, "swapped", swapped, pcm);
    // A decode that lost its way (no full path through the grammar) gives
    // fewer sounds: nothing is said about any of them then.
    if (held.phones.size() != phones.size() || chosen.phones.size() != phones.size()) {
        ps_set_search(d.ps, kGeneralSearch);
        return std::nullopt;
    }
    // The free decode's choices are cheap and loose: each swap it made is
    // checked by decoding the sentence again with only that sound swapped,
    // and measured by how much better the whole recording fitted, per frame
    // of the sound. Few recordings have more than a couple of swaps; past
    // these, the rest are not called weak.
    constexpr int kMostChecked = 3;
    int checked = 0;
    std::vector<AlignedPhone> aligned;
    for (size_t i = 0; i < phones.size(); ++i) {
        AlignedPhone a{held.phones[i].perFrame(), chosen.phones[i].phone, 0.0};
        if (a.chosen != phones[i] && checked < kMostChecked) {
            ++checked;
            std::vector<QString> one = phones;
            one[i] = a.chosen;
            const PhoneDecode other = alignPhones(d, "one", phoneGrammar("one", one), pcm);
            if (other.phones.size() == phones.size())
                a.margin = (other.acoustic - held.acoustic) / held.phones[i].frames;
        } else if (a.chosen != phones[i]) {
            a.chosen = phones[i];
        }
        aligned.push_back(a);
    }
    ps_set_search(d.ps, kGeneralSearch);
    return judgeSounds(target, words, aligned);
}

} // namespace velorin::server
