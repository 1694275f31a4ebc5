#include "word_sounds.h"
#include "api.h"
#include "mic_capture.h"
#include "phones.h"
#include "services.h"
#include "voice.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

QString weakList(const QList<SoundScore>& sounds) {
    QStringList weak;
    for (const SoundScore& s : sounds)
        if (s.weak)
            weak.append(phones::readable(s.phone));
    return weak.join(QStringLiteral(", "));
}

} // namespace

WordSounds::WordSounds(QObject* parent) : QObject(parent) {
    connect(m_take, &MicCapture::soundsArrived, this, &WordSounds::soundsArrived);
}

WordSounds::~WordSounds() {
    close();
}

void WordSounds::show(const WordScore& word) {
    close();
    m_word = word;
    m_shown = true;
    emit changed();
}

QVariantList WordSounds::soundsView(const QList<SoundScore>& sounds) {
    QVariantList out;
    for (const SoundScore& s : sounds) {
        const phones::Spelling sp = phones::spelling(s.phone);
        out.append(QVariantMap{
            {QStringLiteral("letters"), sp.letters},
            {QStringLiteral("example"), sp.example},
            {QStringLiteral("weak"), s.weak},
            {QStringLiteral("name"),
             phones::readable(s.phone) + (s.weak ? QStringLiteral(", needs work") : QString())}});
    }
    return out;
}

QStringList WordSounds::heardLines() const {
    QStringList lines;
    for (const SoundScore& s : m_word.sounds) {
        if (!s.weak)
            continue;
        if (s.heard.isEmpty())
            lines.append(
                QStringLiteral("%1: that sound was left out.").arg(phones::readable(s.phone)));
        else
            lines.append(QStringLiteral("You said something like %1 for %2.")
                             .arg(phones::readable(s.heard), phones::readable(s.phone)));
    }
    return lines;
}

void WordSounds::setRetake(Retake r, const QString& verdict) {
    m_retake = r;
    m_retakeVerdict = verdict;
    emit changed();
}

void WordSounds::close() {
    // Closed mid-take: the microphone goes off and the take is not kept.
    m_take->abandon();
    m_take->discard();
    const bool wasShown = m_shown;
    m_shown = false;
    m_retake = Idle;
    m_retakeHeard.clear();
    m_retakeVerdict.clear();
    m_retakeWord.reset();
    m_awaitingSounds.reset();
    if (wasShown)
        emit changed();
}

QCoro::Task<> WordSounds::_hearSlowly() {
    if (!m_shown)
        co_return;
    co_await CoachVoice::speakSlowly(m_word.word, kSlowRate);
}

QCoro::Task<> WordSounds::_toggleRecording() {
    if (!m_shown || m_retake == Checking)
        co_return;
    QPointer<WordSounds> self(this);
    if (m_retake != Listening) {
        if (m_take->active())
            co_return;
        const bool started = co_await m_take->start(m_word.word);
        if (!self || !started) {
            if (self)
                setRetake(Failed, QStringLiteral("The microphone is not available."));
            co_return;
        }
        if (!m_shown) {
            m_take->abandon();
            co_return;
        }
        m_retakeHeard.clear();
        m_retakeWord.reset();
        setRetake(Listening);
        co_return;
    }

    setRetake(Checking);
    std::optional<Transcription> heardText;
    bool transcribed = true;
    try {
        heardText = co_await m_take->finish();
    } catch (const std::exception&) {
        transcribed = false;
    }
    if (!self || m_retake != Checking)
        co_return;
    if (transcribed && heardText && !heardText->pronunciation && m_take->soundsPending()) {
        // The score is the point of saying the word again: wait for it.
        m_awaitingSounds = std::move(heardText);
        co_return;
    }
    // Only the verdict is kept, not the take.
    m_take->discard();
    if (!transcribed)
        setRetake(Failed, QStringLiteral("Could not transcribe your recording. Say it again, or "
                                         "type your answer instead."));
    else if (!heardText)
        setRetake(Idle);
    else
        heard(*heardText);
}

void WordSounds::soundsArrived(const std::optional<Pronunciation>& sounds) {
    if (!m_awaitingSounds || m_retake != Checking)
        return;
    Transcription t = *std::exchange(m_awaitingSounds, std::nullopt);
    t.pronunciation = sounds;
    m_take->discard();
    heard(t);
}

void WordSounds::heard(const Transcription& t) {
    m_retakeHeard = t.text.trimmed();
    m_retakeWord.reset();
    const QString key = Pronunciation::wordKey(m_word.word);
    if (t.pronunciation) {
        for (const WordScore& w : t.pronunciation->words) {
            if (Pronunciation::wordKey(w.word) == key) {
                m_retakeWord = w;
                break;
            }
        }
    }
    if (m_retakeHeard.isEmpty()) {
        setRetake(Heard, QStringLiteral("No words were heard — try again a little louder."));
    } else if (m_retakeWord && m_retakeWord->weak) {
        setRetake(Heard, QStringLiteral("Pronunciation %1 out of 100. Still unclear: %2.")
                             .arg(m_retakeWord->score)
                             .arg(weakList(m_retakeWord->sounds)));
    } else if (m_retakeWord) {
        setRetake(Heard, QStringLiteral("Pronunciation %1 out of 100. No unclear sounds this time.")
                             .arg(m_retakeWord->score));
    } else {
        bool found = false;
        for (const QString& w : m_retakeHeard.split(QRegularExpression(QStringLiteral("\\s+"))))
            found = found || Pronunciation::wordKey(w) == key;
        setRetake(Heard,
                  found
                      ? QStringLiteral("Heard as “%1”.").arg(m_word.word)
                      : QStringLiteral("Not heard as “%1” yet — try once more.").arg(m_word.word));
    }
}
