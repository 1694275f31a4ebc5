#include "leaning_model.h"

#include "alignment.h"
#include "context_model.h"
#include "spelling.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryFile>

#include <sphinxbase/ckd_alloc.h>

#include <algorithm>

#include <malloc.h>

namespace velorin::server {

namespace {

// The general model's most likely words, plus the content's, are what a
// learner can be heard saying while the decoder leans towards their
// sentences; anything else falls back to the general model.
constexpr int kBackgroundWords = 20000;
// Of the leaning model's probability: the learner's own sentences get the
// rest.
constexpr double kBackgroundWeight = 0.2;

ngram_model_t* readArpa(cmd_ln_t* config, logmath_t* math, const std::string& text) {
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("velorin-lm-XXXXXX.arpa")));
    if (!file.open() || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.flush())
        return nullptr;
    const QByteArray path = QFile::encodeName(file.fileName());
    return ngram_model_read(config, path.constData(), NGRAM_ARPA, math);
}

void interpolate(ngram_model_t* lean) {
    const char* names[] = {"background", "sentences"};
    const float32 weights[] = {float32(kBackgroundWeight), float32(1 - kBackgroundWeight)};
    ngram_model_set_interp(lean, names, weights);
}

} // namespace

std::string backgroundArpa(ngram_model_t* general, logmath_t* math, const QStringList& vocabulary) {
    std::vector<std::pair<std::string, double>> words;
    const int32 n = int32(ngram_model_get_counts(general)[0]);
    for (int32 wid = 0; wid < n; ++wid) {
        const char* w = ngram_word(general, wid);
        if (!w || w[0] == '<' || isPhoneWord(w))
            continue;
        words.emplace_back(w, logmath_exp(math, ngram_prob(general, &w, 1)));
    }
    std::sort(words.begin(), words.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    if (words.size() > size_t(kBackgroundWords))
        words.resize(size_t(kBackgroundWords));
    const double rare = words.empty() ? 1e-7 : words.back().second;
    QSet<QString> have;
    for (const auto& w : words)
        have.insert(QString::fromStdString(w.first));
    for (const QString& w : vocabulary) {
        if (!have.contains(w)) {
            have.insert(w);
            words.emplace_back(w.toStdString(), rare);
        }
    }
    return contextArpa({}, words, 1.0);
}

bool addLeaningSearch(SphinxDecoder& d, const std::string& background) {
    logmath_t* math = ps_get_logmath(d.ps);
    ngram_model_t* models[] = {readArpa(d.config, math, background),
                               readArpa(d.config, math, contextArpa({{"the"}}, {}, 0))};
    if (!models[0] || !models[1]) {
        for (ngram_model_t* m : models) {
            if (m)
                ngram_model_free(m);
        }
        return false;
    }
    const char* names[] = {"background", "sentences"};
    const float32 weights[] = {float32(kBackgroundWeight), float32(1 - kBackgroundWeight)};
    ngram_model_t* lean =
        ngram_model_set_init(d.config, models, const_cast<char**>(names), weights, 2);
    if (!lean)
        return false;
    // The search keeps the model; its lexicon is built here, from the
    // background words, so changing the sentences later is cheap.
    const bool made = ps_set_lm(d.ps, kContextSearch, lean) == 0;
    if (made)
        d.lean = lean;
    ngram_model_free(lean);
    return made;
}

bool loadSentences(SphinxDecoder& d, const QStringList& context) {
    if (!d.lean)
        return false;
    if (d.loaded == context)
        return true;
    std::vector<QStringList> sentences;
    std::vector<std::pair<std::string, std::string>> unknown;
    QSet<QString> seen;
    for (const QString& s : context) {
        QStringList words = recognizerWords(s);
        for (const QString& w : words) {
            if (seen.contains(w))
                continue;
            seen.insert(w);
            const QByteArray utf8 = w.toUtf8();
            if (char* known = ps_lookup_word(d.ps, utf8.constData())) {
                ckd_free(known);
                continue;
            }
            const QStringList phones = d.phonesOf(w);
            if (!phones.isEmpty())
                unknown.emplace_back(utf8.toStdString(),
                                     phones.join(QLatin1Char(' ')).toStdString());
        }
        if (!words.isEmpty())
            sentences.push_back(std::move(words));
    }
    if (sentences.empty())
        return false;
    // A name in a model-written sentence: into the dictionary and every
    // search's language model, so both decodes can hear it. The searches
    // rebuild their lexicons once, after the last word (about 0.2 s here).
    for (size_t i = 0; i < unknown.size(); ++i)
        ps_add_word(d.ps, unknown[i].first.c_str(), unknown[i].second.c_str(),
                    i + 1 == unknown.size());
    d.grown += int(unknown.size());
    // Rebuilding the lexicons frees tens of megabytes in this thread's
    // malloc arena, which keeps them otherwise: with many worker threads,
    // names would grow the process by that much each.
    if (!unknown.empty())
        malloc_trim(0);
    ngram_model_t* model = readArpa(d.config, ps_get_logmath(d.ps), contextArpa(sentences, {}, 0));
    if (!model)
        return false;
    // The set weighted its models when the search was made; a model added
    // later must be weighted the same way.
    ngram_model_apply_weights(model, cmd_ln_float32_r(d.config, "-lw"),
                              cmd_ln_float32_r(d.config, "-wip"));
    ngram_model_free(ngram_model_set_remove(d.lean, "sentences", TRUE));
    ngram_model_set_add(d.lean, model, "sentences", 1.0f, TRUE);
    interpolate(d.lean);
    d.loaded = context;
    return true;
}

} // namespace velorin::server
