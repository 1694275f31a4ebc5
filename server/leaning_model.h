#pragma once

#include "decoder_pool.h"

#include <QStringList>

#include <string>

namespace velorin::server {

// How far (word edits per word) a leaning decode may be from one of the
// learner's sentences and still be taken; further, it was something else
// and the general model decides.
inline constexpr double kContextDistance = 0.4;

// The general search's most likely words and `vocabulary` as a unigram
// model (ARPA text): what a learner can be heard saying besides their
// sentences while the decoder leans towards them.
std::string backgroundArpa(ngram_model_t* general, logmath_t* math, const QStringList& vocabulary);

// Adds the leaning search to a decoder: the background model and, for now,
// a placeholder sentence.
bool addLeaningSearch(SphinxDecoder& d, const std::string& background);

// Makes the leaning search lean towards `sentences`; words outside the
// dictionary are learnt with letter-to-sound phones (the names in a
// model-written sentence). False when none of the sentences has a word.
bool loadSentences(SphinxDecoder& d, const QStringList& sentences);

} // namespace velorin::server
