// The word bank: loading, words due and difficult ones picked, nothing due
// and nothing starred, an empty bank, every collected word listed, the full
// selection, the drill dialog and the error view.
#include "gallery.h"
#include "wordbank.h"

namespace {

const QByteArray kBank = R"({"total":12,
 "due":[{"word":"commute","meaning":"the trip to work","kind":"vocab"},{"word":"by the way","meaning":"used to add a topic","kind":"booster"}],
 "starred":[{"word":"nevertheless","meaning":"in spite of that"},{"word":"thorough","meaning":"complete, careful"},
            {"word":"reluctant","meaning":"not willing"},{"word":"appointment","meaning":"an arranged meeting"},
            {"word":"actually","meaning":"in fact"},{"word":"schedule","meaning":"a plan of times"},
            {"word":"whereas","meaning":"while on the other hand"},{"word":"throughout","meaning":"in every part of"}],
 "words":[{"word":"commute","meaning":"the trip to work","kind":"vocab"},{"word":"by the way","meaning":"used to add a topic","kind":"booster"},
          {"word":"nevertheless","meaning":"in spite of that","kind":"vocab"},{"word":"thorough","meaning":"complete, careful","kind":"vocab"},
          {"word":"reluctant","meaning":"not willing","kind":"vocab"},{"word":"appointment","meaning":"an arranged meeting","kind":"vocab"},
          {"word":"actually","meaning":"in fact","kind":"booster"},{"word":"schedule","meaning":"a plan of times","kind":"vocab"},
          {"word":"whereas","meaning":"while on the other hand","kind":"vocab"},{"word":"throughout","meaning":"in every part of","kind":"vocab"},
          {"word":"deadline","meaning":"the time by which a job must be done","kind":"vocab"},{"word":"to be honest","meaning":"used before saying what you really think","kind":"booster"}]})";
const QByteArray kFresh = R"({"total":3,"due":[],"starred":[],
 "words":[{"word":"commute","meaning":"the trip to work","kind":"vocab"},{"word":"by the way","meaning":"used to add a topic","kind":"booster"},
          {"word":"deadline","meaning":"the time by which a job must be done","kind":"vocab"}]})";
const QByteArray kEmpty = R"({"total":0,"due":[],"starred":[],"words":[]})";
const QByteArray kListed = R"({"total":7,
 "due":[{"word":"commute","meaning":"the trip to work","kind":"vocab"}],
 "starred":[{"word":"reluctant","meaning":"not willing"}],
 "words":[{"word":"commute","meaning":"the trip to work","kind":"vocab"},
          {"word":"by the way","meaning":"used to add a topic","kind":"booster"},
          {"word":"reluctant","meaning":"not willing","kind":"vocab"},
          {"word":"appointment","meaning":"an arranged meeting","kind":"vocab"},
          {"word":"to be honest","meaning":"used before saying what you really think","kind":"booster"},
          {"word":"thorough","meaning":"complete and careful","kind":"vocab"},
          {"word":"schedule","kind":"vocab"}]})";

WordBankScreen* bank(QQuickWindow& w) {
    WordBankScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<WordBankScreen>(w)) != nullptr; });
    return s;
}

bool loaded(WordBankScreen* s) {
    return s && waitFor([&] { return !s->loading(); });
}

auto serve(QByteArray body) {
    return [body](ScriptedServer& s, FakeServices&) { s.route("/api/wordbank/", 200, body); };
}

} // namespace

QList<Scenario> wordBankScenarios() {
    const QString P = QStringLiteral("WordBankScreen");
    QList<Scenario> list;
    list.append({"wordbank",
                 "loading",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/wordbank/", ScriptedServer::Reply{200, kBank, {}, 60000, false});
                 },
                 [](QQuickWindow& w, FakeServices&) { return bank(w) && bank(w)->loading(); }});
    list.append({"wordbank", "words", P, {}, serve(kBank), [](QQuickWindow& w, FakeServices&) {
                     WordBankScreen* s = bank(w);
                     if (!loaded(s))
                         return false;
                     s->toggleWord("thorough");
                     s->toggleWord("actually");
                     return s->selection().size() == 2;
                 }});
    list.append({"wordbank", "six-picked", P, {}, serve(kBank), [](QQuickWindow& w, FakeServices&) {
                     WordBankScreen* s = bank(w);
                     if (!loaded(s))
                         return false;
                     for (const char* word : {"nevertheless", "thorough", "reluctant",
                                              "appointment", "actually", "schedule", "whereas"})
                         s->toggleWord(word);
                     return s->selection().size() == 6;
                 }});
    list.append({"wordbank", "fresh", P, {}, serve(kFresh), [](QQuickWindow& w, FakeServices&) {
                     WordBankScreen* s = bank(w);
                     return loaded(s) && s->errorText().isEmpty();
                 }});
    list.append({"wordbank", "empty", P, {}, serve(kEmpty), [](QQuickWindow& w, FakeServices&) {
                     WordBankScreen* s = bank(w);
                     return loaded(s) && s->total() == 0;
                 }});
    list.append(
        {"wordbank", "all-words", P, {}, serve(kListed), [](QQuickWindow& w, FakeServices&) {
             WordBankScreen* s = bank(w);
             if (!loaded(s))
                 return false;
             settle(200); // laid out before the card is found
             QQuickItem* card = itemNamed(w.contentItem(), "allWordsCard");
             if (!card)
                 return false;
             card->setProperty("open", true);
             settle(200);
             return scrollToItem(card);
         }});
    list.append(
        {"wordbank",
         "building",
         P,
         {},
         [](ScriptedServer& s, FakeServices&) {
             s.route("/api/wordbank/drill", ScriptedServer::Reply{200, "{}", {}, 60000, false});
             s.route("/api/wordbank/", 200, kBank);
         },
         [](QQuickWindow& w, FakeServices&) {
             WordBankScreen* s = bank(w);
             if (!loaded(s))
                 return false;
             s->reviewDue();
             return waitFor([&] { return s->building(); });
         }});
    list.append({"wordbank",
                 "error",
                 P,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/wordbank/", 500, R"({"error":"down"})");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     WordBankScreen* s = bank(w);
                     return loaded(s) && !s->errorText().isEmpty();
                 }});
    return list;
}
