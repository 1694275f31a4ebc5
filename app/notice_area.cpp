#include "notice_area.h"

NoticeArea::NoticeArea(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NoticeArea::hide);
}

void NoticeArea::show(const QString& text, int durationMs) {
    m_text = text;
    m_shown = true;
    m_timer.start(durationMs);
    emit changed();
}

void NoticeArea::hide() {
    m_timer.stop();
    if (!m_shown)
        return;
    m_shown = false;
    emit changed();
}
