#include "navigator.h"
#include "notice_area.h"

#include <QHash>

QPointer<Navigator> navigatorKey;

void showNotice(const QString& text, int durationMs) {
    if (navigatorKey && navigatorKey->notices())
        navigatorKey->notices()->show(text, durationMs);
}

namespace {

const QHash<QString, QString>& pageFiles() {
    static const QHash<QString, QString> files{
        {QStringLiteral("OnboardingScreen"),
         QStringLiteral("screens/onboarding/OnboardingScreen.qml")},
        {QStringLiteral("MainShell"), QStringLiteral("screens/shell/MainShellScreen.qml")},
        {QStringLiteral("PlaceholderPage"), QStringLiteral("ui/PlaceholderPage.qml")},
        // The shell's panes, known here so each can be shown alone.
        {QStringLiteral("HomeScreen"), QStringLiteral("screens/home/HomeScreen.qml")},
        {QStringLiteral("ConversationScreen"),
         QStringLiteral("screens/conversation/ConversationScreen.qml")},
        {QStringLiteral("StoryScreen"), QStringLiteral("screens/story/StoryScreen.qml")},
        {QStringLiteral("ProgressScreen"), QStringLiteral("screens/progress/ProgressScreen.qml")},
        {QStringLiteral("NotificationsScreen"),
         QStringLiteral("screens/notifications/NotificationsScreen.qml")},
        {QStringLiteral("SettingsScreen"), QStringLiteral("screens/settings/SettingsScreen.qml")},
        // Pages pushed over the shell.
        {QStringLiteral("PracticeScreen"), QStringLiteral("screens/practice/PracticeScreen.qml")},
        {QStringLiteral("LevelCheckScreen"),
         QStringLiteral("screens/levelcheck/LevelCheckScreen.qml")},
        {QStringLiteral("WordBankScreen"), QStringLiteral("screens/wordbank/WordBankScreen.qml")},
        {QStringLiteral("TrapsScreen"), QStringLiteral("screens/traps/TrapsScreen.qml")},
        {QStringLiteral("CertificateScreen"),
         QStringLiteral("screens/certificate/CertificateScreen.qml")},
        {QStringLiteral("CaptureScreen"), QStringLiteral("screens/capture/CaptureScreen.qml")},
    };
    return files;
}

} // namespace

Navigator::Navigator(NoticeArea* notices, QObject* parent) : QObject(parent), m_notices(notices) {}

Navigator::~Navigator() {
    // Anyone awaiting a page of this stack is told it closed.
    QList<quint64> ids;
    for (const Entry& e : std::as_const(m_entries))
        ids.append(e.id);
    m_entries.clear();
    closeEntries(ids);
}

bool Navigator::isOpen(quint64 id) const {
    for (const Entry& e : m_entries)
        if (e.id == id)
            return true;
    return false;
}

void Navigator::closeEntries(const QList<quint64>& ids) {
    QList<std::coroutine_handle<>> resume;
    for (quint64 id : ids) {
        if (auto it = m_waiters.find(id); it != m_waiters.end()) {
            resume.append(it.value());
            m_waiters.erase(it);
        } else {
            m_results.remove(id); // nobody asks for it
        }
    }
    QPointer<Navigator> self(this);
    for (quint64 id : ids)
        emit closed(id);
    for (std::coroutine_handle<> h : resume)
        h.resume();
}

QStringList Navigator::knownPages() {
    QStringList names = pageFiles().keys();
    names.sort();
    return names;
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

QCoro::Task<QVariant> Navigator::push(QString page, QVariantMap properties) {
    const QUrl url = pageUrl(page);
    const quint64 id = add(page);
    emit pushRequested(url, properties);
    emit depthChanged();
    co_return co_await PageClosed{this, id};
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
    QList<quint64> ids;
    for (const Entry& e : old)
        ids.append(e.id);
    closeEntries(ids);
}

void Navigator::closeAbove(int depth) {
    QList<quint64> gone;
    while (m_entries.size() > depth)
        gone.append(m_entries.takeLast().id);
    closeEntries(gone);
}

void Navigator::pop(const QVariant& result) {
    if (m_entries.size() <= 1)
        return;
    if (result.isValid())
        m_results.insert(m_entries.constLast().id, result);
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
