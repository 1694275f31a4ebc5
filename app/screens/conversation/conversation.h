#pragma once

#include "speaking_turn.h"

#include "records.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <optional>

// A scene of the roleplay: what the partner plays and how it is shown.
struct ConversationScene {
    QString icon;
    QString title;
    QString prompt;
    // Who the learner is in it, under the title on the picker: two scenes are
    // job interviews, one from each side of the desk.
    QString role;
};

// One message of the conversation, in display order.
struct ConversationTurn {
    QString role; // "user" or "assistant"
    QString text;
    QString correction;
    QString upgrade;
};

// The conversation as the chat list shows it.
class ChatModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the conversation")
public:
    enum Roles { RoleRole = Qt::UserRole + 1, TextRole, CorrectionRole, UpgradeRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ConversationTurn>& messages() const { return m_messages; }
    void append(const ConversationTurn& message);
    void replaceLast(const ConversationTurn& message);
    void clear();

private:
    QList<ConversationTurn> m_messages;
};

// State of the roleplay conversation: the scene picker, then a chat in which
// the partner (played by the server) opens, the learner answers by voice or
// typing, and each answer comes back with a correction and a more natural
// phrasing.
class ConversationScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ConversationState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList scenes READ scenesForView CONSTANT)
    Q_PROPERTY(QString customIcon READ customIcon CONSTANT)
    Q_PROPERTY(bool hasScene READ hasScene NOTIFY changed)
    Q_PROPERTY(QString sceneTitle READ sceneTitle NOTIFY changed)
    Q_PROPERTY(QString sceneIcon READ sceneIcon NOTIFY changed)
    Q_PROPERTY(QString customText MEMBER m_customText NOTIFY customTextChanged)
    Q_PROPERTY(ChatModel* chat READ chat CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY inputsChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool partnerUnavailable READ partnerUnavailable NOTIFY changed)

public:
    static constexpr auto turnFailedNotice = "Could not reach your AI partner. Check your internet "
                                             "connection and send your message again.";
    // A learner who spoke and sees nothing cannot tell a lost recording from
    // a slow partner, so a take that sends nothing says why and how to go on.
    static constexpr auto transcribeFailedNotice =
        "Your recording could not be transcribed. Say it again, or type your message.";
    static constexpr auto nothingHeardNotice =
        "No words were heard. Say it again, or type your message.";
    static constexpr auto emptySceneNotice =
        "First describe your scene — for example: \"you are my project manager, let's discuss "
        "my app project\"";

    explicit ConversationScreen(QObject* parent = nullptr);
    ~ConversationScreen() override;

    static const QList<ConversationScene>& builtInScenes();
    static ConversationScene customScene(const QString& description);
    static QString customIcon();

    QVariantList scenesForView() const;
    bool hasScene() const { return m_scene.has_value(); }
    const std::optional<ConversationScene>& scene() const { return m_scene; }
    QString sceneTitle() const { return m_scene ? m_scene->title : QString(); }
    QString sceneIcon() const { return m_scene ? m_scene->icon : QString(); }
    ChatModel* chat() { return &m_chat; }
    const QList<ConversationTurn>& turns() const { return m_chat.messages(); }
    bool busy() const { return m_busy; }
    bool recording() const { return m_turn->recording(); }
    // The shell shows and hides the pane; hidden, it stops its take and voice.
    void setShown(bool shown);
    bool shown() const { return m_shown; }
    QString caption() const;
    // The server has no language model for the partner: the chat says so and
    // offers to send the same turn again.
    bool partnerUnavailable() const { return m_unavailable; }

    Q_INVOKABLE void init();
    Q_INVOKABLE void start(int sceneIndex);
    Q_INVOKABLE void startCustom() { _startCustom(); }
    // A typed message; false when it was not sent (empty, or a turn is pending).
    Q_INVOKABLE bool send(const QString& text);
    Q_INVOKABLE void toggleMic() { _toggleMic(); }
    Q_INVOKABLE void changeScene();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void hear(const QString& text);
    // Leaving the screen: speech stops, the microphone goes off.
    Q_INVOKABLE void close();

    void _startCustom();
    void _start(const ConversationScene& scene);
    bool _send(const QString& text);
    QCoro::Task<> _requestTurn(QString userText);
    QCoro::Task<> _toggleMic();

signals:
    void inputsChanged();
    void changed();
    void customTextChanged();
    // A message was added: the view scrolls to the newest one.
    void scrollDownRequested();

private:
    void stopSpeech();
    void setBusy(bool busy);

    QString m_userId;
    QString m_customText;
    std::optional<ConversationScene> m_scene;
    // Each scene started gets a new number; a reply for an earlier one is dropped.
    quint64 m_sceneSerial = 0;
    ChatModel m_chat;
    bool m_busy = false;
    SpeakingTurn* m_turn = new SpeakingTurn(QStringLiteral("velorin-conv"), this);
    bool m_shown = true;
    bool m_unavailable = false;
    QString m_failedText; // the user text of the turn that met no model
    // A recording whose transcription failed, kept until the next one or the close.
    bool m_closed = false;
};
