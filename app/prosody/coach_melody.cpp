#include "coach_melody.h"
#include "api.h"
#include "navigator.h"
#include "services.h"
#include "voice.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

namespace {
Q_LOGGING_CATEGORY(lcMelody, "velorin.melody")
}

CoachMelody::CoachMelody(QObject* parent) : QObject(parent) {}

CoachMelody::~CoachMelody() {
    stop();
}

QString CoachMelody::label() const {
    switch (m_state) {
    case Loading:
        return QStringLiteral("Loading the coach's melody…");
    case Playing:
        return QStringLiteral("Stop the coach's melody");
    case Idle:
        break;
    }
    return idleLabel();
}

void CoachMelody::setState(State state) {
    if (m_state == state)
        return;
    m_state = state;
    if (state == Idle)
        m_text.clear();
    emit stateChanged();
}

void CoachMelody::removeFile() {
    if (!m_file.isEmpty())
        QFile::remove(std::exchange(m_file, QString()));
}

void CoachMelody::toggle(const QString& text) {
    if (m_state != Idle) {
        const bool same = text == m_text;
        stop();
        if (same)
            return;
    }
    _play(text);
}

void CoachMelody::stop() {
    const State was = m_state;
    ++m_serial;
    setState(Idle);
    if (was == Playing) {
        try {
            Services::player().stop();
        } catch (const std::exception&) {
        }
    }
    removeFile();
}

QCoro::Task<> CoachMelody::_play(QString text) {
    if (m_state != Idle || text.trimmed().isEmpty())
        co_return;
    QPointer<CoachMelody> self(this);
    const quint64 serial = ++m_serial;
    m_text = text;
    setState(Loading);
    QString failure;
    try {
        auto call = Api::prosodyReference(text.trimmed());
        const QByteArray wav = co_await std::move(call);
        if (!self || serial != m_serial)
            co_return;
        const QString path = Services::tempFiles().createPrivateFile(
            QStringLiteral("velorin-melody-%1.wav").arg(QDateTime::currentMSecsSinceEpoch()));
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(wav) != wav.size() || !file.flush()) {
            QFile::remove(path);
            throw std::runtime_error("the reading could not be written");
        }
        file.close();
        m_file = path;
        CoachVoice::stop();
        Services::player().stop();
        setState(Playing);
        co_await Services::player().play(path);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    if (!self || serial != m_serial)
        co_return;
    setState(Idle);
    removeFile();
    if (!failure.isEmpty()) {
        qCInfo(lcMelody).noquote() << "coach's melody failed:" << failure;
        showNotice(QString::fromUtf8(failedNotice));
    }
}
