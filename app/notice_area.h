#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

// The transient notice at the bottom of the window. A new notice replaces the
// one shown.
class NoticeArea : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the navigator")
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)

public:
    static constexpr int defaultMs = 4000;

    explicit NoticeArea(QObject* parent = nullptr);
    QString text() const { return m_text; }
    bool shown() const { return m_shown; }
    // How long the notice shown now stays, or 0 when none is shown.
    int durationMs() const { return m_timer.isActive() ? m_timer.interval() : 0; }

    Q_INVOKABLE void show(const QString& text, int durationMs = defaultMs);
    Q_INVOKABLE void hide();

signals:
    void changed();

private:
    QTimer m_timer;
    QString m_text;
    bool m_shown = false;
};
