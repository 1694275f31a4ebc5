#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

struct VoiceInfo {
    QString name;
    QString locale; // BCP 47 style, e.g. "en-US"
    bool operator==(const VoiceInfo&) const = default;
};

// System speech synthesis. Rates are on a 0..1 scale where 0.5 is the engine's
// normal speed; each implementation maps that onto its own engine.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    virtual QCoro::Task<QList<VoiceInfo>> voices() = 0;
    virtual QCoro::Task<> setVoice(VoiceInfo voice) = 0;
    virtual QCoro::Task<> setLanguage(QString locale) = 0;
    virtual QCoro::Task<> setRate(double rate) = 0;
    // Completes when the utterance has been spoken to the end (or stopped).
    virtual QCoro::Task<> speak(QString text) = 0;
    virtual void stop() = 0;
};
