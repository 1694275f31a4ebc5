#pragma once

#include "records.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// What the "How you said it" view draws and says for one take: both voice
// lines on the take's own time axis (the coach's stretched word by word onto
// the learner's timings), the words where they were said with their stressed
// syllables, the pauses, every verdict as a sentence, and one text that
// carries all of them to a screen reader. Coordinates are fractions of the
// drawing (x: 0 at the start of the take, 1 at its end; y: 0 top, 1 bottom).
namespace ProsodyPicture {

// The keys of the map: "judged", "reason", "learner" and "coach" (lists of
// unbroken runs of points), "words" ({text, x, width, stressed, slip,
// stressAt, slipAt, name}), "pauses" ({x, width, inPhrase, label}),
// "verdicts" ({text, good}), "tip", "summary". `target` is the sentence the
// take was said against (empty without one).
QVariantMap build(const Prosody& prosody, const QString& target);

// The verdict sentences in the order the view lists them.
QStringList verdicts(const Prosody& prosody, const QString& target);

// "How you said it: …": everything the view shows, as one text.
QString summary(const Prosody& prosody, const QString& target);

} // namespace ProsodyPicture
