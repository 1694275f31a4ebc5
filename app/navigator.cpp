#include "navigator.h"
#include "notice_area.h"

#include <QCoroSignal>
#include <QHash>

QPointer<Navigator> navigatorKey;

namespace {

const QHash<QString, QString>& pageFiles() {
    static const QHash<QString, QString> files{
        {QStringLiteral("OnboardingScreen"),
         QStringLiteral("screens/onboarding/OnboardingScreen.qml")},
        {QStringLiteral("MainShell"), QStringLiteral("screens/shell/MainShellScreen.qml")},
        {QStringLiteral("PlaceholderPage"), QStringLiteral("ui/PlaceholderPage.qml")},
    };
    return files;
}

} // namespace

Navigator::Navigator(NoticeArea* notices, QObject* parent) : QObject(parent), m_notices(notices) {}

Navigator::~Navigator() {
    // Anyone awaiting a page of this stack is told it closed.
    const QList<Entry> entries = m_entries;
    m_entries.clear();
    for (const Entry& e : entries)
        emit closed(e.id);
}

QUrl Navigator::pageUrl(const QString& page) {
    const QString file = pageFiles().value(page);
    if (file.isEmpty())
        qFatal("Unknown page: %s", qPrintable(page));
    return QUrl(QStringLiteral("qrc:/qt/qml/Velorin/") + file);
}

QString Navigator::currentPage() const {
    return m_entries.isEmpty() ? QString() : m_entries.constLast().page;
}

QStringList Navigator::pages() const {
    QStringList out;
    for (const Entry& e : m_entries)
        out.append(e.page);
    return out;
}

quint64 Navigator::add(const QString& page) {
    const quint64 id = m_nextId++;
    m_entries.append({id, page});
    return id;
}

void Navigator::setBase(const QString& name) {
    closeAbove(0);
    add(name);
    emit depthChanged();
}

QCoro::Task<> Navigator::push(QString page, QVariantMap properties) {
    const QUrl url = pageUrl(page);
    const quint64 id = add(page);
    QPointer<Navigator> self(this);
    emit pushRequested(url, properties);
    emit depthChanged();
    while (self) {
        const quint64 closedId = co_await qCoro(this, &Navigator::closed);
        if (closedId == id)
            break;
    }
}

void Navigator::open(const QString& page, const QVariantMap& properties) {
    push(page, properties);
}

void Navigator::replaceAll(const QString& page, const QVariantMap& properties) {
    const QUrl url = pageUrl(page);
    const QList<Entry> old = m_entries;
    m_entries.clear();
    add(page);
    emit replaceAllRequested(url, properties);
    emit depthChanged();
    for (const Entry& e : old)
        emit closed(e.id);
}

void Navigator::closeAbove(int depth) {
    QList<quint64> gone;
    while (m_entries.size() > depth)
        gone.append(m_entries.takeLast().id);
    for (quint64 id : gone)
        emit closed(id);
}

void Navigator::pop() {
    if (m_entries.size() <= 1)
        return;
    const int to = int(m_entries.size()) - 1;
    emit popRequested(to);
    closeAbove(to);
    emit depthChanged();
}

void Navigator::popToFirst() {
    if (m_entries.size() <= 1)
        return;
    emit popRequested(1);
    closeAbove(1);
    emit depthChanged();
}
