// The conversation: the scene picker, the wait for the opening line, a chat
// with corrections, recording, a pending reply, the missing language model
// and a long custom scene title.
#include "conversation.h"
#include "gallery.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray reply(const char* line, const char* correction = "", const char* upgrade = "") {
    return QJsonDocument(
               QJsonObject{{"reply", line}, {"correction", correction}, {"upgrade", upgrade}})
        .toJson(QJsonDocument::Compact);
}

ConversationScreen* conversation(QQuickWindow& w) {
    ConversationScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<ConversationScreen>(w)) != nullptr; });
    return s;
}

bool idle(ConversationScreen* s) {
    return s && waitFor([&] { return !s->busy() && !s->recording(); });
}

// The coffee shop, opened and answered twice.
bool chatted(ConversationScreen* s) {
    if (!s)
        return false;
    s->start(0);
    if (!idle(s) || !s->send("I want a latte with oat milk"))
        return false;
    if (!idle(s) || !s->send("Large please, and one croissant too"))
        return false;
    return idle(s) && s->turns().size() == 5;
}

void coffeeShop(ScriptedServer& s, FakeServices&) {
    s.enqueue(200, reply("Hi there! Welcome in — what can I get started for you today?"));
    s.enqueue(200, reply("Sure thing! What size would you like?", "I'd like a latte with oat milk.",
                         "Could I get an oat milk latte, please?"));
    s.enqueue(200, reply("Great — one large oat latte and a croissant. Anything else?", "",
                         "A large one, please — and a croissant as well."));
}

} // namespace

QList<Scenario> conversationScenarios() {
    const QString P = QStringLiteral("ConversationScreen");
    QList<Scenario> list;
    list.append({"conversation", "picker", P, {}, {}, [](QQuickWindow& w, FakeServices&) {
                     return conversation(w) != nullptr;
                 }});
    list.append({"conversation",
                 "opening",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/conversation/turn",
                             ScriptedServer::Reply{200, reply("Hi"), {}, 60000, false});
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     ConversationScreen* s = conversation(w);
                     if (!s)
                         return false;
                     s->start(6);
                     return s->busy();
                 }});
    list.append({"conversation", "chat", P, {}, coffeeShop, [](QQuickWindow& w, FakeServices&) {
                     return chatted(conversation(w));
                 }});
    list.append(
        {"conversation", "recording", P, {}, coffeeShop, [](QQuickWindow& w, FakeServices&) {
             ConversationScreen* s = conversation(w);
             if (!chatted(s))
                 return false;
             s->toggleMic();
             return waitFor([&] { return s->recording(); });
         }});
    list.append({"conversation",
                 "thinking",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices& f) {
                     coffeeShop(s, f);
                     // The partner takes its time over the learner's new line.
                     s.enqueue(ScriptedServer::Reply{200, reply("Sure!"), {}, 60000, false});
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     ConversationScreen* s = conversation(w);
                     if (!chatted(s) || !s->send("Could I also get a blueberry muffin?"))
                         return false;
                     return waitFor([&] { return s->busy(); });
                 }});
    list.append({"conversation",
                 "no-model",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.enqueue(200, reply("Good morning! May I see your passport, please?"));
                     s.enqueue(503, R"({"error":"conversation needs a language model"})");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     ConversationScreen* s = conversation(w);
                     if (!s)
                         return false;
                     s->start(3);
                     if (!idle(s) || !s->send("Yes, here it is. I am flying to Boston."))
                         return false;
                     return waitFor([&] { return s->partnerUnavailable(); });
                 }});
    list.append({"conversation",
                 "custom-scene",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.enqueue(200, reply("So, tell me: what does your app do for learners?"));
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     ConversationScreen* s = conversation(w);
                     if (!s)
                         return false;
                     s->setProperty("customText", "you are my project manager, let's discuss "
                                                  "my speaking-practice app project");
                     s->startCustom();
                     return idle(s) && s->turns().size() == 1;
                 }});
    return list;
}
