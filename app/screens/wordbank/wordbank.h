#pragma once

#include "drill_launcher.h"
#include "records.h"

#include "navigator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <optional>

// State of the word bank: the collected words, those due for review, the
// difficult ones with a selection of up to six, and the drills built on them.
class WordBankScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(WordBankState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(Navigator* navigator READ navigator WRITE setNavigator NOTIFY inputsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool hasDue READ hasDue NOTIFY changed)
    Q_PROPERTY(QString dueText READ dueText NOTIFY changed)
    Q_PROPERTY(QString difficultHeading READ difficultHeading NOTIFY changed)
    Q_PROPERTY(QString difficultHint READ difficultHint NOTIFY changed)
    Q_PROPERTY(QVariantList starred READ starredForView NOTIFY changed)
    // Every collected word, A to Z: {word, meaning, kind, starred}.
    Q_PROPERTY(QVariantList words READ wordsForView NOTIFY changed)
    Q_PROPERTY(QString wordsHeading READ wordsHeading NOTIFY changed)
    Q_PROPERTY(QStringList selection READ selection NOTIFY changed)
    Q_PROPERTY(QString practiceText READ practiceText NOTIFY changed)
    Q_PROPERTY(bool building READ building NOTIFY changed)

public:
    static constexpr int maxSelection = 6;
    static constexpr auto loadError = "Could not load your words.";
    static constexpr auto drillError = DrillLauncher::buildError;

    explicit WordBankScreen(QObject* parent = nullptr);

    Navigator* navigator() const { return m_navigator; }
    void setNavigator(Navigator* navigator);

    bool loading() const { return m_loading; }
    QString errorText() const { return m_error.value_or(QString()); }
    const QList<WordEntry>& due() const { return m_due; }
    const QList<WordEntry>& starredWords() const { return m_starred; }
    qint64 total() const { return m_total; }
    bool empty() const { return m_total == 0; }
    QString summary() const;
    bool hasDue() const { return !m_due.isEmpty(); }
    QString dueText() const;
    QString difficultHeading() const;
    QString difficultHint() const;
    QVariantList starredForView() const;
    QVariantList wordsForView() const;
    // What a word's kind is called on screen; empty for a kind not known.
    static QString kindLabel(const QString& kind);
    QString wordsHeading() const;
    // The picked difficult words in the order they were picked.
    QStringList selection() const { return m_selection; }
    // Empty selection: "Select words to combine" (the button is disabled).
    QString practiceText() const;
    bool building() const { return m_drills->building(); }

    Q_INVOKABLE void load() { _load(); }
    // Picks or unpicks a difficult word; a seventh pick changes nothing.
    Q_INVOKABLE void toggleWord(const QString& word);
    Q_INVOKABLE void reviewDue() { _drill(); }
    Q_INVOKABLE void practiceSelected();
    Q_INVOKABLE void unstar(const QString& word) { _unstar(word); }

    QCoro::Task<> _load();
    QCoro::Task<> _drill(std::optional<QStringList> words = std::nullopt);
    QCoro::Task<> _unstar(QString word);

signals:
    void inputsChanged();
    void changed();

private:
    QPointer<Navigator> m_navigator;
    QString m_userId;
    bool m_loading = true;
    std::optional<QString> m_error;
    QList<WordEntry> m_due;
    QList<WordEntry> m_starred;
    QList<WordEntry> m_words;
    qint64 m_total = 0;
    QStringList m_selection;
    DrillLauncher* m_drills = new DrillLauncher(this);
};
