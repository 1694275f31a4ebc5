#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <coroutine>
#include <optional>

class Navigator;

// State of the signed-in frame: which pane is shown, the shell's own page
// stack, and sign-out.
class MainShell : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MainShellState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(QString userName MEMBER m_userName NOTIFY inputsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(Navigator* contentNavigator READ contentNavigator CONSTANT)
    Q_PROPERTY(QStringList sidebarLabels READ sidebarLabels CONSTANT)
    Q_PROPERTY(QStringList bottomLabels READ bottomLabels CONSTANT)
    Q_PROPERTY(QStringList icons READ icons CONSTANT)
    Q_PROPERTY(int wideThreshold READ wideThreshold CONSTANT)

public:
    explicit MainShell(QObject* parent = nullptr);
    ~MainShell() override;

    static constexpr int paneCount = 6;
    static bool isWide(int windowWidth) { return windowWidth > 820; }

    int selectedIndex() const { return m_selectedIndex; }
    Navigator* contentNavigator() const { return m_content; }
    QStringList sidebarLabels() const;
    QStringList bottomLabels() const;
    QStringList icons() const;
    int wideThreshold() const { return 820; }

    Q_INVOKABLE void _select(int index);
    // Starts the sign-out flow; the view answers the question with answerLogout().
    Q_INVOKABLE void _logout();
    Q_INVOKABLE void answerLogout(bool yes);
    QCoro::Task<> logout();

signals:
    void inputsChanged();
    void selectedIndexChanged();
    void logoutQuestionAsked();
    void logoutAnswered(bool yes);

private:
    // The learner's answer to "Log out?", awaited by logout().
    struct Answer {
        MainShell* shell;
        bool await_ready() const { return shell->m_answer.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { shell->m_answerWaiter = h; }
        bool await_resume() const { return shell->m_answer.value_or(false); }
    };
    std::optional<bool> m_answer;
    std::coroutine_handle<> m_answerWaiter;

    QString m_userId;
    QString m_userName;
    int m_selectedIndex = 0;
    Navigator* m_content;
};
