#include "word_sounds.h"
#include "api.h"
#include "phones.h"
#include "services.h"
#include "take_findings.h"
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
    // A streamed retake's sounds may follow its words: it is judged then.
    connect(m_turn, &SpeakingTurn::soundsArrived, this, [this] {
        if (m_retake == Checking)
            judge();
    });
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
    m_turn->abandon();
    m_turn->discard();
    const bool wasShown = m_shown;
    m_shown = false;
    m_retake = Idle;
    m_retakeHeard.clear();
    m_retakeVerdict.clear();
    m_retakeWord.reset();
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
        if (m_turn->active())
            co_return;
        auto starting = m_turn->start(m_word.word, [this] { return m_shown; });
        const bool started = co_await std::move(starting);
        if (!self || !started) {
            if (self && !m_turn->startError().isEmpty())
                setRetake(Failed, QStringLiteral("The microphone is not available."));
            co_return;
        }
        m_retakeHeard.clear();
        m_retakeWord.reset();
        setRetake(Listening);
        co_return;
    }

    setRetake(Checking);
    const SpeakingTurn::Outcome outcome = co_await m_turn->finish();
    if (!self || m_retake != Checking)
        co_return;
    switch (outcome) {
    case TakeOutcome::Failed:
        m_turn->discard();
        setRetake(Failed, QStringLiteral("Could not transcribe your recording. Say it again, or "
                                         "type your answer instead."));
        co_return;
    case TakeOutcome::Nothing:
        setRetake(Idle);
        co_return;
    case TakeOutcome::Silent:
    case TakeOutcome::Heard:
        break;
    }
    // Only the verdict is kept, not the take.
    m_turn->dropRecording();
    // The score is the point of saying the word again: a streamed retake
    // waits for its sounds.
    if (!m_turn->findings()->soundsWaiting())
        judge();
}

void WordSounds::judge() {
    const Transcription& t = m_turn->findings()->heard();
    const std::optional<Pronunciation>& sounds = m_turn->sounds();
    m_retakeHeard = t.text.trimmed();
    m_retakeWord.reset();
    const QString key = Pronunciation::wordKey(m_word.word);
    if (sounds) {
        for (const WordScore& w : sounds->words) {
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
