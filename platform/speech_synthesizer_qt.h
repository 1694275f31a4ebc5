#pragma once

#include "speech_synthesizer.h"

#include <QFuture>
#include <QPointer>
#include <memory>

class QTextToSpeech;

// Speech through Qt TextToSpeech. The engine is built on a worker thread a
// little after start-up, because the speech-dispatcher engine blocks for
// seconds while it connects; every operation waits for it to be ready.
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

    // The app speaks of rates on a 0..1 scale with 0.5 the voice's normal
    // speed; Qt takes -1..1 with 0 normal. The map is linear, (r - 0.5) * 2:
    // the coach's 0.45 becomes -0.1 (a touch calmer) and the slow 0.3 becomes
    // -0.4, which speech-dispatcher hears as rate -10 and -40 and the macOS
    // backend scales around the voice's default words per minute, so both
    // read as "calm" and "clearly slow".
    static double toQtRate(double rate);

private:
    static constexpr int kWarmUpDelayMs = 2000;
    QCoro::Task<QTextToSpeech*> engine();
    void startBuilding();

    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QFuture<QTextToSpeech*> m_building;
    QPointer<QTextToSpeech> m_tts;
};
