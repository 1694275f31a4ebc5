#pragma once

#include "api_error.h"
#include "config.h"
#include "http_request.h"
#include "json_body.h"
#include "learning_rules.h"
#include "request.h"
#include "storage.h"
#include "throttle.h"

#include <QJsonArray>
#include <QJsonValue>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velorin::server {

class AccountRules;
class Coach;
class Content;
class ProgressRules;
class Transcriber;

// Everything a handler may use; one per server, shared by all threads.
struct AppContext {
    explicit AppContext(Config c);
    ~AppContext();

    Config config;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<LearningRules> rules;
    std::unique_ptr<Content> content;
    std::unique_ptr<ProgressRules> progress;
    // The prompts to a language model, with the rules that stand in for it.
    std::unique_ptr<Coach> coach;
    std::unique_ptr<Transcriber> asr;
    // Guesses of a password or recovery code, by address and by address and
    // account together: a stranger elsewhere slows only themselves, so the
    // owner still signs in from their own address.
    std::unique_ptr<Backoff> addressGuesses;
    std::unique_ptr<Backoff> accountGuesses;
    // Registrations (and so probes for which emails have accounts) by address.
    std::unique_ptr<RateLimit> registrations;
    std::unique_ptr<AccountRules> accounts;
};

// The database the configuration names, opened (and brought up to date).
std::unique_ptr<Storage> openStorage(const Config& config);

// The user whose session token the Authorization header carries ("Bearer
// <token>"); 401 without a valid one. Every route but the public ones goes
// through this before its handler runs, and so can an upgrade to another
// protocol.
QString authenticate(AppContext& app, const std::string& authorization);

using Handler = std::function<QJsonValue(Request&)>;

// A file a handler made for the reply; the server sends it and deletes it.
struct FileReply {
    std::string path;
    std::string contentType;
    std::string fileName; // offered to the client to save it under
};
using FileHandler = std::function<FileReply(Request&)>;

// Who may call a route: a signed-in user (authenticated before the handler
// runs), or anyone.
enum class Access { SignedIn, Public };

// POST and PUT routes take a JSON body unless registered with postForm;
// any other Content-Type is refused with 415 before the handler runs, so a
// web page cannot reach them with a plain cross-site form.
class Router {
public:
    virtual ~Router() = default;
    virtual void get(const char* pattern, Handler h, Access access = Access::SignedIn) = 0;
    virtual void post(const char* pattern, Handler h, Access access = Access::SignedIn) = 0;
    virtual void put(const char* pattern, Handler h, Access access = Access::SignedIn) = 0;
    virtual void postForm(const char* pattern, Handler h, Access access = Access::SignedIn) = 0;
    virtual void getFile(const char* pattern, FileHandler h, Access access = Access::SignedIn) = 0;
    // A JSON body in, a file out.
    virtual void postFile(const char* pattern, FileHandler h, Access access = Access::SignedIn) = 0;
};

// Every route of the server, /health and the groups below.
void registerRoutes(Router& r);
void registerAuthRoutes(Router& r);
void registerPracticeRoutes(Router& r);
void registerProgressRoutes(Router& r);
void registerActivityRoutes(Router& r);
void registerExportRoutes(Router& r);
void registerProsodyRoutes(Router& r);

QJsonObject errorBody(const QString& message);

// The token's user, who must be `userId` (401/403), read from storage (404).
UserRecord ownedUser(Request& r, const QString& userId);
// "That's not what I said" for a stored result whose id is the path's
// first capture: the body's "userId" must be the token's user and
// "disputed" says whether to dispute or take it back. `apply` is the rule
// that changes the result; when the user has none with that id the answer
// is 404, naming `what`. The reply names the id under `idKey`.
using DisputeRule = bool (LearningRules::*)(const QString& userId, qint64 id, bool disputed,
                                            qint64 now);
QJsonValue disputeResult(Request& r, const QString& idKey, const QString& what, DisputeRule apply);
// The calendar day (yyyy-MM-dd) of a moment in the server's time zone.
QString localDay(const AppContext& app, qint64 ms);
// Remembers what the learner was just asked to say, so that the recognizer
// can lean towards it: plain texts, or sentence objects with "sentence".
void noteTargets(AppContext& app, const QString& userId, const QStringList& sentences);
void noteTargets(AppContext& app, const QString& userId, const QJsonArray& sentenceObjects);
// Files a reply sends (and the server deletes once open) are made in a
// directory only the server's user can enter: libzip, for one, gives what it
// writes the umask's permissions, so no other user of a shared machine reads
// a learner's file in the moment before it is sent. Empty when it cannot be
// made.
QString privateDirectory();

} // namespace velorin::server
