#pragma once

#include "decoder_pool.h"
#include "pronunciation.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velorin::server {

// The phone words and their phone ("ph_th", "TH"): in the dictionary, a
// grammar can spell a sentence out sound by sound.
std::vector<std::pair<std::string, std::string>> phoneWords();
bool isPhoneWord(const char* word);

// How each sound of `target` came out in `pcm` (16 kHz, prepared for
// recognition): a grammar decode held to the target's phones (any of each
// word's pronunciations, with the reductions of ordinary speech) places every
// sound; then each content word's stretch is decoded again with each of its
// sounds swapped in turn for what learners commonly say instead. Nothing
// when the target cannot be spelt in phones or a decode lost its way.
std::optional<Assessment> assessSounds(SphinxDecoder& d, const std::vector<int16_t>& pcm,
                                       const QString& target);

} // namespace velorin::server
