#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QTimer>

// The speaking tips of the thinking indicator: a random start and a step
// every 3500 ms while the indicator is shown with tips.
class TipRotator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(QString tip READ tip NOTIFY indexChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool ticking READ ticking NOTIFY activeChanged)

public:
    static constexpr int intervalMs = 3500;
    static const QStringList& tips();

    explicit TipRotator(QObject* parent = nullptr);

    int index() const { return m_index; }
    void setIndex(int index);
    QString tip() const { return tips().at(m_index); }
    bool active() const { return m_active; }
    void setActive(bool active);
    bool ticking() const { return m_timer.isActive(); }
    Q_INVOKABLE void advance();

signals:
    void indexChanged();
    void activeChanged();

private:
    QTimer m_timer;
    int m_index = 0;
    bool m_active = false;
};
