#include "voice.h"

#include "services.h"

#include <QDebug>
#include <QPointer>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

const QString kLanguage = u"en-US"_s;
const QString kVoiceKey = u"ttsVoice"_s;

QCoro::Task<> chooseVoice(SpeechSynthesizer& tts) {
    const std::optional<QString> stored = Services::settings().getString(kVoiceKey);
    const QList<VoiceInfo> voices = co_await tts.voices();

    if (stored && !stored->isEmpty()) {
        // A voice the platform no longer lists is still asked for by name;
        // what the synthesizer makes of that is its business.
        QString locale = kLanguage;
        for (const VoiceInfo& v : voices) {
            if (v.name == *stored) {
                if (!v.locale.isEmpty())
                    locale = v.locale;
                break;
            }
        }
        // Not `co_await tts.setVoice({...})`: GCC 12 destroys an aggregate
        // built in braces inside a co_await expression twice.
        auto choosing = tts.setVoice({*stored, locale});
        co_await choosing;
        co_return;
    }

    const VoiceInfo* best = nullptr;
    int bestRank = -1;
    for (const VoiceInfo& v : voices) {
        // Some platforms write the locale as en_US.
        if (!QString(v.locale).replace(u'_', u'-').startsWith(kLanguage))
            continue;
        const int rank = coachVoiceRank(v.name);
        if (rank > bestRank) {
            best = &v;
            bestRank = rank;
        }
    }
    // Rank 0 keeps the platform's default voice for the language.
    if (best && bestRank > 0)
        co_await tts.setVoice(*best);
}

} // namespace

int coachVoiceRank(const QString& voiceName) {
    const QString name = voiceName.toLower();
    if (name.contains(u"premium"_s))
        return 3;
    if (name.contains(u"enhanced"_s))
        return 2;
    if (name.contains(u"samantha"_s) || name.contains(u"ava"_s) || name.contains(u"zoe"_s))
        return 1;
    return 0;
}

QCoro::Task<> configureTts(SpeechSynthesizer& tts) {
    co_await tts.setLanguage(kLanguage);
    co_await tts.setRate(kCoachSpeechRate);
    // co_await is not allowed inside a handler, so the handlers only keep
    // the message.
    bool failed = false;
    QString error;
    try {
        co_await chooseVoice(tts);
    } catch (const std::exception& e) {
        failed = true;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        error = u"unknown error"_s;
    }
    if (failed)
        qDebug().noquote() << u"Voice selection failed: "_s + error;
}

QCoro::Task<> configureTts() {
    co_await configureTts(Services::speech());
}

QCoro::Task<> speakWithCoachVoice(SpeechSynthesizer& tts, QString text) {
    co_await configureTts(tts);
    co_await tts.speak(std::move(text));
}

QCoro::Task<> speakWithCoachVoice(QString text) {
    co_await speakWithCoachVoice(Services::speech(), std::move(text));
}

QCoro::Task<> speakSlowly(SpeechSynthesizer& tts, QString text, double rate) {
    try {
        tts.stop();
        co_await configureTts(tts);
        co_await tts.setRate(rate);
        co_await tts.speak(std::move(text));
    } catch (const std::exception&) {
    }
    try {
        co_await configureTts(tts);
    } catch (const std::exception&) {
    }
}

namespace CoachVoice {

QCoro::Task<> speak(QString text) {
    try {
        co_await speakWithCoachVoice(std::move(text));
    } catch (const std::exception&) {
    }
}

QCoro::Task<> speakSlowly(QString text, double rate) {
    co_await ::speakSlowly(Services::speech(), std::move(text), rate);
}

void stop() {
    try {
        Services::speech().stop();
    } catch (...) {
    }
}

QCoro::Task<> ready() {
    try {
        co_await configureTts();
    } catch (const std::exception&) {
    }
}

void readyThen(QObject* screen, std::function<QCoro::Task<>()> load) {
    [](QPointer<QObject> screen, std::function<QCoro::Task<>()> load) -> QCoro::Task<> {
        co_await ready();
        if (screen)
            co_await load();
    }(screen, std::move(load));
}

} // namespace CoachVoice
