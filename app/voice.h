#pragma once

#include "speech_synthesizer.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>

// The coach voice: American English at a calm rate, in the voice the learner
// chose in the settings ("ttsVoice") or else the best-sounding en-US voice.
// Configuration runs before every utterance, so a newly chosen voice applies
// from the next sentence on every screen.

// Language and rate failures reach the caller; a failed voice choice is only
// logged and leaves the previous or default voice in place.
QCoro::Task<> configureTts(SpeechSynthesizer& tts);
QCoro::Task<> configureTts();

// Completes when the synthesizer reports the utterance finished.
QCoro::Task<> speakWithCoachVoice(SpeechSynthesizer& tts, QString text);
QCoro::Task<> speakWithCoachVoice(QString text);
// `text` at `rate`, then the coach's voice and rate again even when speaking
// failed; a failure leaves nothing but silence.
QCoro::Task<> speakSlowly(SpeechSynthesizer& tts, QString text, double rate);

// The coach voice as every speaking screen uses it. Nothing here throws: a
// machine without speech leaves the text on screen and silence.
namespace CoachVoice {
// Completes when the utterance is over (or could not be spoken).
QCoro::Task<> speak(QString text);
QCoro::Task<> speakSlowly(QString text, double rate);
void stop();
// Opening a screen that speaks: the voice is made ready (a machine without
// one goes on without it), then `load` runs while `screen` is still there.
void readyThen(QObject* screen, std::function<QCoro::Task<>()> load);
// The same, awaited; for screens with more to do after the voice.
QCoro::Task<> ready();
} // namespace CoachVoice

// How good a voice is likely to sound, from its name: 3 premium, 2 enhanced,
// 1 for a few known natural voices, else 0.
int coachVoiceRank(const QString& voiceName);

inline constexpr double kCoachSpeechRate = 0.45;
