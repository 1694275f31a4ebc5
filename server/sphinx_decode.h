#pragma once

#include "decoder_pool.h"
#include "pronunciation.h"
#include "transcriber.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velorin::server {

// The steps of a decode on one decoder, shared by a recording uploaded
// whole and a take decoded as it is spoken. `pcm` is always 16 kHz and
// prepared for recognition.

// The words the decoder heard in its last (or current) utterance.
QString hypothesis(ps_decoder_t* ps);

// Decodes `pcm` all at once with the decoder's current search.
std::optional<QString> decodeWhole(SphinxDecoder& d, const std::vector<int16_t>& pcm,
                                   const Transcriber::Cancelled& cancelled);

// What the leaning decode heard, unless it was far from every sentence:
// then free speech, which the general model hears better, so it decodes
// the recording again.
std::optional<QString> settleWords(SphinxDecoder& d, std::optional<QString> leaned,
                                   const QStringList& context, const std::vector<int16_t>& pcm,
                                   const Transcriber::Cancelled& cancelled);

// How the sounds came out when `heard` is one of the context sentences, or
// one word of one.
std::optional<Assessment> assessHeard(SphinxDecoder& d, const QString& heard,
                                      const QStringList& context, const std::vector<int16_t>& pcm);

// A take decoded block by block as its samples arrive, on a decoder of
// `pool` once one is free; until then its samples wait.
std::unique_ptr<LiveTake> liveDecode(DecoderPool& pool, const QStringList& context, bool assess);

} // namespace velorin::server
