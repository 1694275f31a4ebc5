#include "wordbank.h"
#include "api.h"
#include "navigator.h"
#include "practice.h"

#include <algorithm>

namespace {
QString plural(qsizetype n) {
    return n == 1 ? QString() : QStringLiteral("s");
}
} // namespace

WordBankScreen::WordBankScreen(QObject* parent) : QObject(parent) {
    connect(m_drills, &DrillLauncher::buildingChanged, this, &WordBankScreen::changed);
}

void WordBankScreen::setNavigator(Navigator* navigator) {
    m_navigator = navigator;
    emit inputsChanged();
}

QString WordBankScreen::summary() const {
    return QStringLiteral("%1 collected • %2 due • %3 difficult")
        .arg(m_total)
        .arg(m_due.size())
        .arg(m_starred.size());
}

QString WordBankScreen::dueText() const {
    if (m_due.isEmpty())
        return QStringLiteral("Nothing due — your words are fresh!");
    QStringList words;
    for (const WordEntry& w : m_due)
        words.append(w.word);
    return QStringLiteral("%1 word%2 ready: %3")
        .arg(m_due.size())
        .arg(plural(m_due.size()), words.join(QStringLiteral(", ")));
}

QString WordBankScreen::difficultHeading() const {
    return QStringLiteral("My difficult words (%1)").arg(m_starred.size());
}

QString WordBankScreen::difficultHint() const {
    return m_starred.isEmpty()
               ? QStringLiteral("Click the ☆ on any word during practice to save it here.")
               : QStringLiteral("Pick up to 6 words and your coach builds sentences that use "
                                "them — say them to master the words.");
}

QVariantList WordBankScreen::starredForView() const {
    QVariantList out;
    for (const WordEntry& w : m_starred)
        out.append(QVariantMap{{QStringLiteral("word"), w.word},
                               {QStringLiteral("meaning"), w.meaning},
                               {QStringLiteral("selected"), m_selection.contains(w.word)}});
    return out;
}

QString WordBankScreen::kindLabel(const QString& kind) {
    // The server's kinds are its own shorthand; the learner reads words.
    if (kind == QLatin1String("vocab"))
        return QStringLiteral("new word");
    if (kind == QLatin1String("booster"))
        return QStringLiteral("useful phrase");
    if (kind == QLatin1String("missed"))
        return QStringLiteral("word to practice");
    if (kind == QLatin1String("phrase"))
        return QStringLiteral("phrase");
    return {};
}

QVariantList WordBankScreen::wordsForView() const {
    QList<WordEntry> sorted = m_words;
    std::sort(sorted.begin(), sorted.end(), [](const WordEntry& a, const WordEntry& b) {
        return QString::localeAwareCompare(a.word, b.word) < 0;
    });
    QVariantList out;
    for (const WordEntry& w : sorted) {
        const bool starred = std::any_of(m_starred.cbegin(), m_starred.cend(),
                                         [&](const WordEntry& s) { return s.word == w.word; });
        out.append(QVariantMap{{QStringLiteral("word"), w.word},
                               {QStringLiteral("meaning"), w.meaning},
                               {QStringLiteral("kind"), kindLabel(w.kind)},
                               {QStringLiteral("starred"), starred}});
    }
    return out;
}

QString WordBankScreen::wordsHeading() const {
    return QStringLiteral("All my words (%1)").arg(m_total);
}

QString WordBankScreen::practiceText() const {
    if (m_selection.isEmpty())
        return QStringLiteral("Select words to combine");
    return QStringLiteral("Practice %1 word%2")
        .arg(m_selection.size())
        .arg(plural(m_selection.size()));
}

void WordBankScreen::toggleWord(const QString& word) {
    if (m_selection.removeOne(word)) {
        emit changed();
        return;
    }
    if (m_selection.size() >= maxSelection)
        return;
    m_selection.append(word);
    emit changed();
}

QCoro::Task<> WordBankScreen::_load() {
    QPointer<WordBankScreen> self(this);
    try {
        auto call = Api::wordBank(m_userId);
        WordBank bank = co_await std::move(call);
        if (!self)
            co_return;
        m_due = std::move(bank.due);
        m_starred = std::move(bank.starred);
        m_words = std::move(bank.words);
        m_total = bank.total;
        m_selection.removeIf([this](const QString& word) {
            for (const WordEntry& w : std::as_const(m_starred))
                if (w.word == word)
                    return false;
            return true;
        });
        m_error.reset();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(loadError);
    }
    m_loading = false;
    emit changed();
}

void WordBankScreen::practiceSelected() {
    if (!m_selection.isEmpty())
        _drill(m_selection);
}

QCoro::Task<> WordBankScreen::_drill(std::optional<QStringList> words) {
    QPointer<WordBankScreen> self(this);
    Navigator* nav = m_navigator ? m_navigator.data() : navigatorKey.data();
    const QString userId = m_userId;
    // The task first, then the await: GCC 12 destroys a temporary argument
    // of an awaited call twice.
    auto playing = m_drills->play([userId, words] { return Api::wordBankDrill(userId, words); },
                                  m_userId, nav, QStringLiteral("Word Bank"));
    const bool played = co_await std::move(playing);
    if (!self || !played)
        co_return;
    m_selection.clear();
    emit changed();
    co_await _load();
}

QCoro::Task<> WordBankScreen::_unstar(QString word) {
    QPointer<WordBankScreen> self(this);
    try {
        auto call = Api::starWord(m_userId, word, false, std::nullopt);
        co_await std::move(call);
    } catch (const std::exception&) {
        co_return; // the chip stays; nothing to tell
    }
    if (self)
        co_await _load();
}
