#pragma once

#include "speech_synthesizer.h"

#include <QFuture>
#include <QPointer>

class QTextToSpeech;

// Speech through Qt TextToSpeech. The engine is built on a worker thread at
// registration, because the speech-dispatcher engine blocks for seconds while
// it connects; every operation waits for it to be ready.
class QtSpeechSynthesizer : public SpeechSynthesizer {
public:
    QtSpeechSynthesizer();
    ~QtSpeechSynthesizer() override;

    QCoro::Task<QList<VoiceInfo>> voices() override;
    QCoro::Task<> setVoice(VoiceInfo voice) override;
    QCoro::Task<> setLanguage(QString locale) override;
    QCoro::Task<> setRate(double rate) override;
    QCoro::Task<> speak(QString text) override;
    void stop() override;

    // 0..1 with 0.5 = normal, onto Qt's -1..1 with 0 = normal: linear, so
    // 0.45 is a little calmer than normal and 0.3 clearly slow.
    static double toQtRate(double rate);

private:
    QCoro::Task<QTextToSpeech*> engine();

    QFuture<QTextToSpeech*> m_building;
    QPointer<QTextToSpeech> m_tts;
};
