#include "speech_synthesizer_qt.h"
#include "service_unavailable.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QTextToSpeech>
#include <QThread>
#include <QTimer>
#include <QVoice>
#include <QtConcurrent/QtConcurrentRun>

QtSpeechSynthesizer::QtSpeechSynthesizer() {
    // Building the engine starts the speech daemon; let the first frames
    // have the CPU, unless someone needs a voice sooner.
    QTimer::singleShot(kWarmUpDelayMs, QCoreApplication::instance(), [this, alive = m_alive] {
        if (*alive)
            startBuilding();
    });
}

void QtSpeechSynthesizer::startBuilding() {
    // A default QFuture reports itself started (and cancelled), so keep our own flag.
    if (m_started || m_tts)
        return;
    m_started = true;
    QThread* mainThread = QCoreApplication::instance()->thread();
    m_building = QtConcurrent::run([mainThread]() -> QTextToSpeech* {
        auto* tts = new QTextToSpeech();
        tts->moveToThread(mainThread);
        return tts;
    });
}

QtSpeechSynthesizer::~QtSpeechSynthesizer() {
    *m_alive = false;
    if (m_tts)
        delete m_tts.data();
    else if (m_started) {
        m_building.waitForFinished();
        delete m_building.result();
    }
}

QCoro::Task<QTextToSpeech*> QtSpeechSynthesizer::engine() {
    if (!m_tts) {
        startBuilding();
        QTextToSpeech* tts = co_await m_building;
        m_tts = tts;
    }
    if (!m_tts || m_tts->state() == QTextToSpeech::Error)
        throw ServiceUnavailable(QStringLiteral("Speech synthesis is not available: %1")
                                     .arg(m_tts ? m_tts->errorString() : QString()));
    co_return m_tts.data();
}

double QtSpeechSynthesizer::toQtRate(double rate) {
    return qBound(-1.0, (rate - 0.5) * 2.0, 1.0);
}

QCoro::Task<QList<VoiceInfo>> QtSpeechSynthesizer::voices() {
    QTextToSpeech* tts = co_await engine();
    QList<VoiceInfo> out;
    // Voices are listed per locale; gather every locale's voices.
    const QLocale current = tts->locale();
    for (const QLocale& locale : tts->availableLocales()) {
        tts->setLocale(locale);
        for (const QVoice& v : tts->availableVoices())
            out.append({v.name(), v.locale().bcp47Name()});
    }
    tts->setLocale(current);
    co_return out;
}

QCoro::Task<> QtSpeechSynthesizer::setVoice(VoiceInfo voice) {
    QTextToSpeech* tts = co_await engine();
    const QLocale locale(voice.locale);
    if (tts->locale() != locale)
        tts->setLocale(locale);
    for (const QVoice& v : tts->availableVoices()) {
        if (v.name() == voice.name) {
            tts->setVoice(v);
            co_return;
        }
    }
    throw ServiceUnavailable(QStringLiteral("No voice named %1").arg(voice.name));
}

QCoro::Task<> QtSpeechSynthesizer::setLanguage(QString locale) {
    QTextToSpeech* tts = co_await engine();
    tts->setLocale(QLocale(locale));
}

QCoro::Task<> QtSpeechSynthesizer::setRate(double rate) {
    QTextToSpeech* tts = co_await engine();
    tts->setRate(toQtRate(rate));
}

QCoro::Task<> QtSpeechSynthesizer::speak(QString text) {
    QPointer<QTextToSpeech> tts = co_await engine();
    if (text.trimmed().isEmpty())
        co_return;
    tts->say(text);
    // Done once it has spoken and is idle again (or failed, or was stopped).
    bool started = tts->state() == QTextToSpeech::Speaking;
    while (tts) {
        const QTextToSpeech::State state = co_await qCoro(tts.data(), &QTextToSpeech::stateChanged);
        if (state == QTextToSpeech::Speaking)
            started = true;
        else if (state == QTextToSpeech::Error || (state == QTextToSpeech::Ready && started))
            break;
    }
}

void QtSpeechSynthesizer::stop() {
    if (m_tts)
        m_tts->stop();
}
