#pragma once

#include "service_unavailable.h"
#include "speech_synthesizer.h"

#include <QStringList>

// Records what it was asked to do. `failVoices` makes the voice list fail,
// `failSpeak` every utterance.
class FakeSpeechSynthesizer : public SpeechSynthesizer {
public:
    QList<VoiceInfo> availableVoices;
    bool failVoices = false;
    bool failSpeak = false;
    std::optional<VoiceInfo> voice;
    QString language;
    double rate = 0.5;
    QStringList spoken;
    QStringList spokenLanguages; // the language set when each text was spoken
    QList<double> spokenRates;   // the rate set when each text was spoken
    int stops = 0;

    QCoro::Task<QList<VoiceInfo>> voices() override {
        if (failVoices)
            throw ServiceUnavailable(QStringLiteral("voice list failed"));
        co_return availableVoices;
    }
    QCoro::Task<> setVoice(VoiceInfo v) override {
        voice = v;
        co_return;
    }
    QCoro::Task<> setLanguage(QString locale) override {
        language = locale;
        co_return;
    }
    QCoro::Task<> setRate(double r) override {
        rate = r;
        co_return;
    }
    QCoro::Task<> speak(QString text) override {
        if (failSpeak)
            throw ServiceUnavailable(QStringLiteral("speech failed"));
        spokenRates.append(rate);
        spoken.append(text);
        spokenLanguages.append(language);
        co_return;
    }
    void stop() override { ++stops; }
};
