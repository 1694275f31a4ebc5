#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>
#include <coroutine>

#include "notice_area.h"

// A stack of pages. The C++ side is the truth; a NavigatorStack view mirrors
// every change. `push` completes when the pushed page is closed, so an opener
// can reload after it in one line.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the app frame and the shell")
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY depthChanged)
    Q_PROPERTY(NoticeArea* notices READ notices CONSTANT)

public:
    explicit Navigator(NoticeArea* notices = nullptr, QObject* parent = nullptr);
    ~Navigator() override;

    // The QML file that shows a named page.
    static QUrl pageUrl(const QString& page);
    // Every page and pane a navigator can show, by name.
    static QStringList knownPages();

    int depth() const { return int(m_entries.size()); }
    QString currentPage() const;
    QStringList pages() const;
    NoticeArea* notices() const { return m_notices; }

    // Opens a page on top; completes when that page is closed, with what the
    // page was closed with (nothing when it was left by Back or Esc).
    QCoro::Task<QVariant> push(QString page, QVariantMap properties = {});
    // The page alone on the stack; every page beneath is closed.
    Q_INVOKABLE void replaceAll(const QString& page, const QVariantMap& properties = {});
    // Fire-and-forget form of push() for views.
    Q_INVOKABLE void open(const QString& page, const QVariantMap& properties = {});
    // Closes the top page; `result` is what its opener's push() gives back.
    Q_INVOKABLE void pop(const QVariant& result = QVariant());
    Q_INVOKABLE void popToFirst();
    // A stack whose first page is built by its view (the shell's panes).
    void setBase(const QString& name);

signals:
    void depthChanged();
    // For the mirroring view.
    void pushRequested(const QUrl& url, const QVariantMap& properties);
    void popRequested(int toDepth);
    void replaceAllRequested(const QUrl& url, const QVariantMap& properties);
    // A page left the stack.
    void closed(quint64 id);

private:
    struct Entry {
        quint64 id;
        QString page;
    };
    quint64 add(const QString& page);
    void closeAbove(int depth);
    void closeEntries(const QList<quint64>& ids);
    bool isOpen(quint64 id) const;

    // Resumes its coroutine synchronously when the page closes; Qt's queued
    // signal awaiting could miss a page closed right after another.
    struct PageClosed {
        Navigator* navigator;
        quint64 id;
        bool await_ready() const { return !navigator->isOpen(id); }
        void await_suspend(std::coroutine_handle<> h) { navigator->m_waiters.insert(id, h); }
        QVariant await_resume() const { return navigator->m_results.take(id); }
    };
    QHash<quint64, std::coroutine_handle<>> m_waiters;
    QHash<quint64, QVariant> m_results;

    QList<Entry> m_entries;
    quint64 m_nextId = 1;
    QPointer<NoticeArea> m_notices;
};

// The root page stack, once the window content exists (null before).
extern QPointer<Navigator> navigatorKey;

// A transient notice at the bottom of the window (the root stack's notice
// area; pages on the shell's own stack have none of their own).
void showNotice(const QString& text, int durationMs = NoticeArea::defaultMs);
