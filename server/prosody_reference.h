#pragma once

#include "prosody.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace velorin::server {

// The coach voice's (espeak-ng's) reading of `text`: 16 kHz samples and
// where each word of the text split on white space lies, from the voice's
// own word events. Readings are kept for recently asked texts, so a take
// and the "Hear the coach's melody" button that follows it synthesise
// once. Null when the voice cannot read it.
std::shared_ptr<const ReferenceReading> referenceReading(const QString& text);

// A 16 kHz mono 16-bit PCM WAV file of `samples`.
QByteArray wavFile(const std::vector<int16_t>& samples);

} // namespace velorin::server
