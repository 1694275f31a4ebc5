#pragma once

#include "records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <optional>

#ifndef Q_MOC_RUN
#include "view_answer.h"
#endif

class Navigator;

// State of the home dashboard: what the four loads brought, the texts made
// from it, and the actions of its cards.
class HomeScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeState)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY inputsChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY inputsChanged)
    // Where pages are opened: the shell's own stack.
    Q_PROPERTY(Navigator* navigator MEMBER m_navigator NOTIFY inputsChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList topics READ topicsForView NOTIFY changed)
    Q_PROPERTY(QString greeting READ greeting NOTIFY inputsChanged)
    Q_PROPERTY(QString streakValue READ streakValue NOTIFY changed)
    Q_PROPERTY(QString streakCaption READ streakCaption NOTIFY changed)
    Q_PROPERTY(QString accuracyValue READ accuracyValue NOTIFY changed)
    Q_PROPERTY(QString sentencesValue READ sentencesValue NOTIFY changed)
    Q_PROPERTY(int goalToday READ goalToday NOTIFY changed)
    Q_PROPERTY(int goalTarget READ goalTarget NOTIFY changed)
    Q_PROPERTY(bool goalReached READ goalReached NOTIFY changed)
    Q_PROPERTY(double goalFraction READ goalFraction NOTIFY changed)
    Q_PROPERTY(QString reviewSubtitle READ reviewSubtitle NOTIFY changed)
    Q_PROPERTY(bool reviewEnabled READ reviewEnabled NOTIFY changed)
    Q_PROPERTY(QString wordBankSubtitle READ wordBankSubtitle NOTIFY changed)
    Q_PROPERTY(bool remindersOn READ remindersOn NOTIFY remindersChanged)

public:
    enum Phase { Loading, Error, Content };
    Q_ENUM(Phase)

    static constexpr auto loadError =
        "Could not reach the server.\nCheck your internet connection, then try again.";

    explicit HomeScreen(QObject* parent = nullptr);

    QString userId() const { return m_userId; }
    void setUserId(const QString& id);
    QString userName() const { return m_userName; }
    void setUserName(const QString& name);

    Phase phase() const;
    QString error() const { return m_error.value_or(QString()); }
    const std::optional<QList<Topic>>& topics() const { return m_topics; }
    QVariantList topicsForView() const;
    QString greeting() const;
    QString streakValue() const;
    QString streakCaption() const;
    QString accuracyValue() const;
    QString sentencesValue() const;
    int goalToday() const;
    int goalTarget() const;
    bool goalReached() const { return goalToday() >= goalTarget(); }
    double goalFraction() const;
    QString reviewSubtitle() const;
    bool reviewEnabled() const { return !m_reviewItems.isEmpty(); }
    QString wordBankSubtitle() const;
    bool remindersOn() const { return m_remindersOn; }

    Q_INVOKABLE void load() { _load(); }
    Q_INVOKABLE void toggleReminders() { _toggleReminders(); }
    Q_INVOKABLE void startReview() { _startReview(); }
    // "Question or statement?": a practice session of built-in sentence
    // pairs, judged on the melody.
    Q_INVOKABLE void startMelodyDrill() { _startMelodyDrill(); }
    Q_INVOKABLE void pickStyleAndStart(int topicIndex);
    // The style sheet's answer: a style key, or empty when it was dismissed.
    Q_INVOKABLE void answerStyle(const QString& key) { m_style.provide(key); }
    // Opens an activity page ("ConversationScreen", ...) and reloads after it.
    Q_INVOKABLE void openActivity(const QString& page) { _open(page, QVariantMap()); }

    QCoro::Task<> _load();
    QCoro::Task<> _toggleReminders();
    QCoro::Task<> _startReview();
    QCoro::Task<> _startMelodyDrill();
    QCoro::Task<> _pickStyleAndStart(Topic topic);

signals:
    void inputsChanged();
    void changed();
    void remindersChanged();
    void styleSheetRequested(const QVariantMap& topic);

private:
    QCoro::Task<> _open(QString page, QVariantMap properties);
    int progressInt(const char* key, int fallback) const;

    QString m_userId;
    QString m_userName;
    QPointer<Navigator> m_navigator;
    std::optional<QList<Topic>> m_topics;
    std::optional<QJsonObject> m_progress;
    QList<ReviewItem> m_reviewItems;
    qint64 m_dueWords = 0;
    qint64 m_savedWords = 0;
    qint64 m_collectedWords = 0;
    std::optional<QString> m_error;
    bool m_remindersOn = false;
    ViewAnswer<QString> m_style;
};
