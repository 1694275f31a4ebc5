#include "conversation.h"
#include "api.h"
#include "navigator.h"
#include "services.h"
#include "take_findings.h"
#include "voice.h"

int ChatModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant ChatModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const ConversationTurn& m = m_messages.at(index.row());
    switch (role) {
    case RoleRole:
        return m.role;
    case TextRole:
        return m.text;
    case CorrectionRole:
        return m.correction;
    case UpgradeRole:
        return m.upgrade;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatModel::roleNames() const {
    return {{RoleRole, "role"},
            {TextRole, "text"},
            {CorrectionRole, "correction"},
            {UpgradeRole, "upgrade"}};
}

void ChatModel::append(const ConversationTurn& message) {
    beginInsertRows({}, int(m_messages.size()), int(m_messages.size()));
    m_messages.append(message);
    endInsertRows();
}

void ChatModel::replaceLast(const ConversationTurn& message) {
    if (m_messages.isEmpty())
        return;
    m_messages.last() = message;
    const QModelIndex last = index(int(m_messages.size()) - 1);
    emit dataChanged(last, last);
}

void ChatModel::clear() {
    beginResetModel();
    m_messages.clear();
    endResetModel();
}

ConversationScreen::ConversationScreen(QObject* parent) : QObject(parent), m_chat(this) {}

ConversationScreen::~ConversationScreen() {
    close();
}

const QList<ConversationScene>& ConversationScreen::builtInScenes() {
    static const QList<ConversationScene> scenes{
        {QStringLiteral("local_cafe"), QStringLiteral("Coffee shop"),
         QStringLiteral("You are a friendly barista in a busy New York coffee shop taking the "
                        "learner's order"),
         QStringLiteral("You order a drink")},
        {QStringLiteral("work"), QStringLiteral("Job interview"),
         QStringLiteral("You are a hiring manager interviewing the learner for a job they want"),
         QStringLiteral("You answer the hiring manager's questions")},
        {QStringLiteral("restaurant"), QStringLiteral("Restaurant"),
         QStringLiteral("You are a waiter in an Italian restaurant serving the learner"),
         QStringLiteral("You order a meal")},
        {QStringLiteral("flight_takeoff"), QStringLiteral("At the airport"),
         QStringLiteral("You are an airport check-in agent helping the learner catch their flight"),
         QStringLiteral("You check in for your flight")},
        {QStringLiteral("emoji_people"), QStringLiteral("Meeting a friend"),
         QStringLiteral("You are an old friend who bumps into the learner on the street and "
                        "catches up"),
         QStringLiteral("You catch up with an old friend")},
        {QStringLiteral("groups"), QStringLiteral("Work meeting"),
         QStringLiteral(
             "You are the learner's colleague discussing a project deadline in a meeting"),
         QStringLiteral("You talk through a deadline with a colleague")},
        {QStringLiteral("badge"), QStringLiteral("Interview: job candidate"),
         QStringLiteral(
             "MISSION MODE: You are a job candidate and the LEARNER is the hiring manager "
             "interviewing YOU. They must ask you questions. Answer briefly (1 sentence), do NOT "
             "ask questions back — instead end with \"What else would you like to know?\". In "
             "\"correction\", fix mistakes in their QUESTION FORMATION (word order, inversion, "
             "auxiliaries: \"Where did you work?\" not \"Where you worked?\")."),
         QStringLiteral("You are the hiring manager: you ask the questions")},
        {QStringLiteral("theaters"), QStringLiteral("Interview: famous actor"),
         QStringLiteral("MISSION MODE: You are a famous actor and the LEARNER is a journalist "
                        "interviewing YOU. They must ask the questions. Answer briefly (1 "
                        "sentence) with fun made-up details, do NOT ask questions back — end "
                        "with \"Anything else?\". In \"correction\", fix mistakes in their "
                        "QUESTION FORMATION (word order, inversion, auxiliaries)."),
         QStringLiteral("You are a journalist: you ask the questions")},
    };
    return scenes;
}

QString ConversationScreen::customIcon() {
    return QStringLiteral("edit_note");
}

ConversationScene ConversationScreen::customScene(const QString& description) {
    const QString text = description.trimmed();
    // The whole description on one line, as a title starts: the header
    // elides it to the room it has.
    QString title = text.simplified();
    if (!title.isEmpty())
        title[0] = title.at(0).toUpper();
    return {customIcon(), title,
            QStringLiteral("The learner chose this scene, play your role and discuss their "
                           "topic: %1. Ask concrete questions about it so they keep talking.")
                .arg(text),
            QString()};
}

QVariantList ConversationScreen::scenesForView() const {
    QVariantList out;
    for (const ConversationScene& s : builtInScenes())
        out.append(QVariantMap{{QStringLiteral("icon"), s.icon},
                               {QStringLiteral("title"), s.title},
                               {QStringLiteral("role"), s.role}});
    return out;
}

QString ConversationScreen::caption() const {
    if (m_busy)
        return QStringLiteral("Thinking…");
    if (recording())
        return QStringLiteral("Speak — click to stop");
    return QStringLiteral("Click and answer");
}

void ConversationScreen::init() {
    []() -> QCoro::Task<> {
        try {
            co_await configureTts();
        } catch (const std::exception&) {
            // Without a voice the replies stay readable.
        }
    }();
}

void ConversationScreen::setBusy(bool busy) {
    m_busy = busy;
    emit changed();
}

void ConversationScreen::stopSpeech() {
    CoachVoice::stop();
}

void ConversationScreen::start(int sceneIndex) {
    if (sceneIndex < 0 || sceneIndex >= builtInScenes().size())
        return;
    _start(builtInScenes().at(sceneIndex));
}

void ConversationScreen::_startCustom() {
    if (m_customText.trimmed().isEmpty()) {
        showNotice(QString::fromUtf8(emptySceneNotice), 4000);
        return;
    }
    _start(customScene(m_customText));
}

void ConversationScreen::_start(const ConversationScene& scene) {
    stopSpeech();
    // A recording for the previous scene is of no use in the new one.
    m_turn->abandon();
    m_scene = scene;
    ++m_sceneSerial;
    m_chat.clear();
    m_unavailable = false;
    setBusy(true);
    _requestTurn(QString());
}

void ConversationScreen::changeScene() {
    stopSpeech();
    m_turn->abandon();
    m_scene.reset();
    ++m_sceneSerial;
    m_busy = false;
    m_unavailable = false;
    emit changed();
}

bool ConversationScreen::send(const QString& text) {
    if (m_busy || m_turn->active() || m_unavailable || !m_scene)
        return false;
    return _send(text);
}

bool ConversationScreen::_send(const QString& text) {
    const QString message = text.trimmed();
    if (message.isEmpty())
        return false;
    stopSpeech();
    m_chat.append({QStringLiteral("user"), message, {}, {}});
    setBusy(true);
    emit scrollDownRequested();
    _requestTurn(message);
    return true;
}

void ConversationScreen::tryAgain() {
    if (!m_unavailable || !m_scene)
        return;
    m_unavailable = false;
    setBusy(true);
    _requestTurn(m_failedText);
}

QCoro::Task<> ConversationScreen::_requestTurn(QString userText) {
    QPointer<ConversationScreen> self(this);
    if (!m_scene)
        co_return;
    const quint64 serial = m_sceneSerial;
    QList<ChatTurn> history;
    for (const ConversationTurn& m : m_chat.messages())
        history.append({m.role, m.text});
    // The learner's new message travels only as the user text.
    if (!userText.isEmpty() && !history.isEmpty())
        history.removeLast();
    std::optional<ConversationReply> reply;
    bool noModel = false;
    try {
        auto call = Api::conversationTurn(history, m_scene->prompt, m_userId, userText);
        reply = co_await std::move(call);
    } catch (const ApiException& e) {
        noModel = e.statusCode == 503;
    } catch (const std::exception&) {
    }
    if (!self || serial != m_sceneSerial)
        co_return;
    if (!reply) {
        m_busy = false;
        if (noModel) {
            m_unavailable = true;
            m_failedText = userText;
            emit changed();
            emit scrollDownRequested();
        } else {
            emit changed();
            showNotice(QString::fromUtf8(turnFailedNotice), 4000);
        }
        co_return;
    }
    if (!userText.isEmpty())
        m_chat.replaceLast({QStringLiteral("user"), userText, reply->correction, reply->upgrade});
    m_chat.append({QStringLiteral("assistant"), reply->reply, {}, {}});
    setBusy(false);
    emit scrollDownRequested();
    if (m_shown)
        co_await CoachVoice::speak(reply->reply);
}

QCoro::Task<> ConversationScreen::_toggleMic() {
    QPointer<ConversationScreen> self(this);
    if (!m_scene || m_unavailable)
        co_return;
    // The learner may interrupt the partner.
    stopSpeech();
    if (m_turn->recording()) {
        setBusy(true);
        const quint64 serial = m_sceneSerial;
        const SpeakingTurn::Outcome outcome = co_await m_turn->finish();
        if (!self || serial != m_sceneSerial)
            co_return;
        setBusy(false);
        switch (outcome) {
        case TakeOutcome::Failed:
            // The recording is kept until the next one.
            showNotice(QString::fromUtf8(transcribeFailedNotice), 4000);
            co_return;
        case TakeOutcome::Nothing:
            if (m_shown)
                showNotice(QString::fromUtf8(nothingHeardNotice), 4000);
            co_return;
        case TakeOutcome::Silent:
            showNotice(QString::fromUtf8(nothingHeardNotice), 4000);
            co_return;
        case TakeOutcome::Heard:
            break;
        }
        const QString said = m_turn->findings()->heard().text;
        m_turn->discard();
        _send(said);
        co_return;
    }
    if (m_busy)
        co_return;
    const quint64 serial = m_sceneSerial;
    emit changed();
    auto starting = m_turn->start(
        QString(), [this, serial] { return serial == m_sceneSerial && !m_busy && m_shown; });
    co_await std::move(starting);
    if (self)
        emit changed();
}

void ConversationScreen::setShown(bool shown) {
    if (m_shown == shown)
        return;
    m_shown = shown;
    if (!shown) {
        // A hidden pane keeps no microphone open and says nothing.
        const bool wasRecording = m_turn->recording();
        m_turn->abandon();
        stopSpeech();
        if (wasRecording)
            emit changed();
    }
    emit inputsChanged();
}

void ConversationScreen::hear(const QString& text) {
    CoachVoice::speak(text);
}

void ConversationScreen::close() {
    if (m_closed)
        return;
    m_closed = true;
    stopSpeech();
    m_turn->abandon();
    m_turn->discard();
}
