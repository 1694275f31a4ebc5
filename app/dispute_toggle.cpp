#include "dispute_toggle.h"
#include "navigator.h"

#include <QPointer>

DisputeToggle::DisputeToggle(Send send, Notices notices, QObject* parent)
    : QObject(parent), m_send(std::move(send)), m_notices(notices) {}

void DisputeToggle::show(std::optional<qint64> id) {
    if (id == m_id)
        return;
    m_id = id;
    m_disputed = false;
    emit changed();
}

QCoro::Task<bool> DisputeToggle::toggle() {
    if (!m_id || m_disputing)
        co_return false;
    QPointer<DisputeToggle> self(this);
    const qint64 id = *m_id;
    const bool dispute = !m_disputed;
    m_disputing = true;
    emit changed();
    bool ok = true;
    try {
        co_await m_send(id, dispute);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!self)
        co_return false;
    m_disputing = false;
    // The result shown may have changed meanwhile; the answer was for `id`.
    if (ok && m_id == id)
        m_disputed = dispute;
    emit changed();
    showNotice(QString::fromUtf8(!ok       ? failedNotice
                                 : dispute ? m_notices.disputed
                                           : m_notices.undisputed));
    co_return ok;
}
