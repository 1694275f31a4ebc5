#include "practice_coach.h"
#include "api.h"
#include "navigator.h"
#include "services.h"
#include "voice.h"

#include <QPointer>

void PracticeCoach::readSettings() {
    m_accentMix = Services::settings().getBool(QStringLiteral("accentMix")).value_or(false);
}

void PracticeCoach::toggleDictation() {
    m_dictation = !m_dictation;
    emit changed();
}

QCoro::Task<> PracticeCoach::say(QString sentence) {
    if (sentence.isEmpty())
        co_return;
    SpeechSynthesizer& tts = Services::speech();
    try {
        if (m_dictation && m_accentMix && Services::random().nextInt(3) == 0) {
            co_await tts.setLanguage(Services::random().nextInt(2) == 0 ? QStringLiteral("en-GB")
                                                                        : QStringLiteral("en-AU"));
            co_await tts.speak(sentence);
            co_await configureTts(tts);
        } else {
            co_await speakWithCoachVoice(tts, sentence);
        }
    } catch (const std::exception&) {
        // No speech on this machine: the sentence stays readable.
    }
}

QCoro::Task<> PracticeCoach::saySlowly(QString text) {
    co_await CoachVoice::speakSlowly(std::move(text), kSlowRate);
}

void PracticeCoach::sayWord(const QString& word) {
    CoachVoice::speak(word);
}

QCoro::Task<> PracticeCoach::play(std::optional<QString> recording) {
    if (!recording)
        co_return;
    CoachVoice::stop();
    try {
        Services::player().stop();
        co_await Services::player().play(*recording);
    } catch (const std::exception&) {
    }
}

void PracticeCoach::sayInstead(const QString& sentence) {
    try {
        Services::player().stop();
    } catch (...) {
    }
    say(sentence);
}

void PracticeCoach::stop() {
    CoachVoice::stop();
}

QCoro::Task<> PracticeCoach::toggleStar(QString userId, QString word, QString meaning) {
    QPointer<PracticeCoach> self(this);
    const bool star = !m_starred.contains(word);
    if (star)
        m_starred.insert(word);
    else
        m_starred.remove(word);
    emit changed();
    try {
        auto call = Api::starWord(
            userId, word, star, meaning.isEmpty() ? std::nullopt : std::optional<QString>(meaning));
        co_await std::move(call);
        if (self && star)
            showNotice(QStringLiteral("⭐ \"%1\" saved to your Word Bank").arg(word), 2000);
    } catch (const std::exception&) {
        if (!self)
            co_return;
        if (star)
            m_starred.remove(word);
        else
            m_starred.insert(word);
        emit changed();
    }
}
