#pragma once

#include <QByteArray>
#include <QString>

// Believable "prosody" objects for the gallery: a voice line made from word
// timings, with the verdicts of one state, and the coach's reading beside it.
namespace melody {

enum class State { Rising, Falling, Flat, StressSlip, Pause, NoVerdict };

// "Is this the nearest station?" said in `state`.
QByteArray station(State state);
inline const QString kStation = QStringLiteral("Is this the nearest station?");

// Any sentence in `state`, with timings made from its letters; a slip
// falls on word `slipWord`, a pause after word `pauseAfter`.
QByteArray sentence(const QString& text, State state, int slipWord, int pauseAfter);

// A drill item: "You're coming tonight?" (or the statement), heard going
// `heard` ("rise", "fall"); empty `heard`: not judged.
QByteArray tonight(const QString& expected, const QString& heard);

// A transcription reply carrying `prosody`.
QByteArray heardWith(const QString& text, const QByteArray& prosody);

} // namespace melody
