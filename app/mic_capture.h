#pragma once

#include <QCoroTask>
#include <QString>

// One recording of a whole answer into a private temporary WAV file, for the
// speaking screens that record, then have the file transcribed.
namespace MicCapture {

// Asks for the microphone and records to "{temp}/{prefix}-{ms since epoch}.wav".
// Gives that path, or empty when permission was refused or the microphone did
// not open (nothing is left behind then).
QCoro::Task<QString> start(QString prefix);
// Finishes the recording; the file's path, or empty when nothing was recorded.
QCoro::Task<QString> stop();
// For a screen that goes away while recording: the microphone goes off and the
// unfinished file is removed, without waiting.
void abandon();
// Removes a transcribed recording without waiting; a failure is of no interest.
void discard(const QString& path);

} // namespace MicCapture
