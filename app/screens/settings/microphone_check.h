#pragma once

#include "mic_capture.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <QVariantList>

// The microphone card's work: which input records, its level while the card
// is on screen, and a short test recording played back.
class MicrophoneCheck : public QObject {
    Q_OBJECT

public:
    enum Test { Idle, Recording, Playing };

    explicit MicrophoneCheck(QObject* parent = nullptr);
    ~MicrophoneCheck() override;

    // {"id", "name"} each, "System default" (id "") first.
    QVariantList inputs() const;
    QString input() const;
    // An empty id is the system default.
    void choose(const QString& id);

    double level() const { return m_level; }
    void startMeter();
    void stopMeter();

    Test test() const { return m_test; }
    // Records for `ms`, then plays the recording back.
    QCoro::Task<> runTest(int ms);
    // No microphone stays open, nothing plays.
    void stopTest();
    // For good: the meter stops and nothing starts again.
    void close();

signals:
    void changed();
    void levelChanged();

private:
    void setTest(Test test);

    QTimer m_meter;
    double m_level = 0;
    Test m_test = Idle;
    bool m_closed = false;
    MicCapture* m_take = new MicCapture(QStringLiteral("velorin-mic-test"), this);
};
