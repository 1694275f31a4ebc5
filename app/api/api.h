#pragma once

#include "api_errors.h"
#include "json_writer.h"
#include "records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QHttpMultiPart;

// The one client of the backend server. Process-wide state, UI thread only.
class Api {
public:
    static const QString defaultBaseUrl;

    static QString baseUrl;
    static std::optional<QString> token;
    static std::function<void()> onSessionExpired;

    // Whole-exchange limits; tests shorten them.
    static std::chrono::milliseconds requestTimeout;
    static std::chrono::milliseconds healthTimeout;

    static QCoro::Task<> init();
    static QCoro::Task<> setServer(QString address);
    static QCoro::Task<> health();

    // ---- Practice ----
    static QCoro::Task<QList<Topic>> topics();
    static QCoro::Task<QList<SentenceInfo>> generateSentences(QString userId, qint64 topicId,
                                                              QString style);
    static QCoro::Task<AttemptResult> submitAttempt(AttemptSubmission attempt);
    static QCoro::Task<QList<ReviewItem>> review(QString userId);
    static QCoro::Task<> starWord(QString userId, QString word, bool starred,
                                  std::optional<QString> meaning = std::nullopt);
    // Multipart upload without a time limit; a 401 does not end the session.
    // `target`, when there is one, is what the learner was asked to say: the
    // server hears and assesses the recording against it.
    static QCoro::Task<Transcription> transcribe(QString path, QString target = {});
    static QCoro::Task<Drill> drill(QString userId, QString focus);
    // The coach voice reading `text` as a WAV file (the reading whose melody
    // a transcription's prosody draws beside the learner's).
    static QCoro::Task<QByteArray> prosodyReference(QString text);
    static QCoro::Task<Drill> trapDrill(QString userId, QString trap);
    // No `words` lets the server choose from the learner's word bank.
    static QCoro::Task<Drill> wordBankDrill(QString userId, std::optional<QStringList> words);

    // ---- Account ----
    // registerUser, login and resetPassword keep the session (_storeAuth)
    // before they return the user object; registerUser and resetPassword add
    // "recoveryCode" (null when none) to it.
    static QCoro::Task<QJsonObject> registerUser(QString name, QString email, QString password,
                                                 QString level,
                                                 std::optional<QString> existingUserId);
    static QCoro::Task<QJsonObject> login(QString email, QString password);
    static QCoro::Task<QJsonObject> resetPassword(QString email, QString recoveryCode,
                                                  QString newPassword);
    static QCoro::Task<QString> issueRecoveryCode(QString userId, QString password);
    static QCoro::Task<> changePassword(QString userId, QString currentPassword,
                                        QString newPassword);
    static QCoro::Task<QJsonObject> getUser(QString id);
    // A PUT without time limit; a 401 does not end the session.
    static QCoro::Task<QJsonObject> updateUser(QString id, QString name, QString level,
                                               qint64 dailyGoal);

    // ---- The learner's own data ----
    // Marks the score of an attempt disputed (or takes the dispute back).
    static QCoro::Task<> disputeAttempt(QString userId, qint64 attemptId, bool disputed);
    static QCoro::Task<> disputeLevelCheck(QString userId, qint64 checkId, bool disputed);
    // The server's export zip, as received.
    static QCoro::Task<QByteArray> exportData(QString userId);
    // Deletes the account; the password is asked for again.
    static QCoro::Task<> deleteAccount(QString userId, QString password);

    // ---- Activities ----
    static QCoro::Task<ConversationReply>
    conversationTurn(QList<ChatTurn> history, QString scenario, QString userId, QString userText);
    static QCoro::Task<QString> storyTask(QString userId);
    static QCoro::Task<StoryResult> storyEvaluate(QString story, QString task, QString userId);
    // `source` is "photo" or "video"; the image at `path` goes up as multipart.
    static QCoro::Task<QString> storyTaskFromMedia(QString path, QString source, QString userId);
    static QCoro::Task<QList<Trap>> traps();
    static QCoro::Task<LevelCheck> levelCheck(QString userId);
    // The score of the learner's check before this one (none for a first
    // check) and the id the server stored this one under.
    static QCoro::Task<LevelCheckOutcome> submitLevelCheck(QString userId, double score);
    static QCoro::Task<WordBank> wordBank(QString userId);

    // ---- Progress ----
    // The reply object as received (keys the client does not know included).
    static QCoro::Task<QJsonObject> progress(QString userId);
    static QCoro::Task<QList<QJsonObject>> comebacks(QString userId);
    static QCoro::Task<Insights> insights(QString userId);
    static QCoro::Task<WeeklyReport> weeklyReport(QString userId);

    // A user id as one path segment: percent-encoded, so that an id holding
    // "/" or "?" cannot address another endpoint.
    static QString _segment(const QString& id);

    static QList<QPair<QByteArray, QByteArray>> _headers();
    // _get, _post and _decode give the tree of json::decode, which may carry
    // reader marks: pass it on only through json::plain().
    static QCoro::Task<QJsonValue> _get(QString path);
    static QCoro::Task<QJsonValue> _post(QString path, JsonBody body);
    [[noreturn]] static void _handleError(int status, const QString& body, const QString& path);

    static QCoro::Task<> clearAuth();
    static QCoro::Task<> _storeAuth(QJsonObject reply);

    // Building blocks for the few calls with rules of their own (uploads, PUT).
    struct RawReply {
        int status = 0;
        QByteArray body;
    };
    // `timeout` absent means no limit. Redirects are followed only within the
    // request's own origin; a time-out throws TimeoutError, a failure below
    // HTTP throws TransportError.
    static QCoro::Task<RawReply> _send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                       std::optional<std::chrono::milliseconds> timeout);
    static QCoro::Task<RawReply> _sendMultipart(QNetworkRequest request, QHttpMultiPart* parts,
                                                std::optional<std::chrono::milliseconds> timeout);
    static QNetworkRequest _request(const QString& path);
    static QJsonValue _decode(const QByteArray& body);
    // The 401 rule, given the token the failed request carried.
    [[noreturn]] static void _handleError(int status, const QString& body, const QString& path,
                                          const std::optional<QString>& sentToken);

    static QNetworkAccessManager& network();
    // Restores the defaults of every process-wide value (tests).
    static void reset();

private:
    static QString normalizeAddress(const QString& address);
};
