#include "shell.h"
#include "api.h"
#include "navigator.h"

#include <QPointer>

MainShell::MainShell(QObject* parent) : QObject(parent), m_content(new Navigator(nullptr, this)) {
    m_content->setBase(QStringLiteral("panes"));
}

QStringList MainShell::sidebarLabels() const {
    return {QStringLiteral("Home"),          QStringLiteral("Conversation"),
            QStringLiteral("Storytelling"),  QStringLiteral("Progress"),
            QStringLiteral("Notifications"), QStringLiteral("Settings")};
}

QStringList MainShell::bottomLabels() const {
    return {QStringLiteral("Home"),  QStringLiteral("Talk"),   QStringLiteral("Story"),
            QStringLiteral("Stats"), QStringLiteral("Alerts"), QStringLiteral("Settings")};
}

QStringList MainShell::icons() const {
    // Material Icons ligature names.
    return {QStringLiteral("home"),          QStringLiteral("forum"),
            QStringLiteral("auto_stories"),  QStringLiteral("insights"),
            QStringLiteral("notifications"), QStringLiteral("settings")};
}

void MainShell::_select(int index) {
    if (index < 0 || index >= paneCount)
        return;
    if (index != m_selectedIndex) {
        m_selectedIndex = index;
        emit selectedIndexChanged();
    }
    m_content->popToFirst();
}

void MainShell::_logout() {
    logout();
}

MainShell::~MainShell() {
    // A question still open counts as "no".
    if (m_answerWaiter)
        answerLogout(false);
}

void MainShell::answerLogout(bool yes) {
    m_answer = yes;
    emit logoutAnswered(yes);
    if (auto h = std::exchange(m_answerWaiter, {}))
        h.resume();
}

QCoro::Task<> MainShell::logout() {
    QPointer<MainShell> self(this);
    m_answer.reset();
    emit logoutQuestionAsked();
    const bool yes = co_await Answer{this};
    if (!self || !yes)
        co_return;
    co_await Api::clearAuth();
    if (!self)
        co_return;
    if (navigatorKey)
        navigatorKey->replaceAll(QStringLiteral("OnboardingScreen"));
}
