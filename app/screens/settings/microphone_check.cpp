#include "microphone_check.h"
#include "microphone.h"
#include "navigator.h"
#include "services.h"

#include <QCoroTimer>
#include <QPointer>

MicrophoneCheck::MicrophoneCheck(QObject* parent) : QObject(parent) {
    m_meter.setInterval(50);
    connect(&m_meter, &QTimer::timeout, this, [this] {
        const double level = Services::recorder().level();
        if (level != m_level) {
            m_level = level;
            emit levelChanged();
        }
    });
    Services::recorder().listen(this, [this] { emit changed(); });
}

MicrophoneCheck::~MicrophoneCheck() {
    close();
}

QVariantList MicrophoneCheck::inputs() const {
    QVariantList list{QVariantMap{{QStringLiteral("id"), QString()},
                                  {QStringLiteral("name"), QStringLiteral("System default")}}};
    for (const AudioInput& in : Services::recorder().inputs())
        list.append(QVariantMap{{QStringLiteral("id"), in.id}, {QStringLiteral("name"), in.name}});
    return list;
}

QString MicrophoneCheck::input() const {
    return Services::recorder().input();
}

void MicrophoneCheck::choose(const QString& id) {
    QString name;
    for (const AudioInput& in : Services::recorder().inputs())
        if (in.id == id)
            name = in.name;
    if (!id.isEmpty() && name.isEmpty())
        return; // gone while the list was shown; the list is being refreshed
    ::chooseMicrophone(id, name);
    emit changed();
}

void MicrophoneCheck::startMeter() {
    if (m_closed || m_meter.isActive())
        return;
    Services::recorder().startMonitor();
    m_meter.start();
}

void MicrophoneCheck::stopMeter() {
    if (!m_meter.isActive())
        return;
    m_meter.stop();
    Services::recorder().stopMonitor();
    m_level = 0;
    emit levelChanged();
}

void MicrophoneCheck::setTest(Test test) {
    if (test == m_test)
        return;
    m_test = test;
    emit changed();
}

QCoro::Task<> MicrophoneCheck::runTest(int ms) {
    if (m_test != Idle || m_closed || m_take->active())
        co_return;
    QPointer<MicrophoneCheck> self(this);
    if (Services::recorder().isRecording()) {
        showNotice(QStringLiteral("The microphone is busy — try again in a moment."));
        co_return;
    }
    const bool started = co_await m_take->start(QString(), MicCapture::PlaybackOnly);
    if (!self)
        co_return;
    if (!started) {
        showNotice(
            QStringLiteral("The microphone could not be opened: %1").arg(m_take->startError()));
        co_return;
    }
    setTest(Recording);
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    if (!self || m_test != Recording)
        co_return;
    const RecordingInfo recorded = co_await m_take->stop();
    const QString path = recorded.path;
    if (!self || m_closed || m_test != Recording)
        co_return;
    if (path.isEmpty() || recorded.durationMs <= 0) {
        m_take->discard();
        setTest(Idle);
        showNotice(QStringLiteral("Nothing was recorded — check the microphone and try again."));
        co_return;
    }
    setTest(Playing);
    try {
        co_await Services::player().play(path);
    } catch (const std::exception& e) {
        if (self)
            showNotice(QStringLiteral("The recording could not be played: %1").arg(e.what()));
    }
    if (!self)
        co_return;
    m_take->discard();
    if (m_test == Playing)
        setTest(Idle);
}

void MicrophoneCheck::stopTest() {
    m_take->abandon();
    m_take->discard();
    if (m_test == Playing)
        Services::player().stop();
    setTest(Idle);
}

void MicrophoneCheck::close() {
    if (m_closed)
        return;
    m_closed = true;
    Services::recorder().unlisten(this);
    stopMeter();
    stopTest();
}
