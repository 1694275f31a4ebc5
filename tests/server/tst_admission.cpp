// The gate to a recognizer's places, without a recognizer: who is served in
// what order, who is refused, and what a learner who leaves gives back.
#include "admission.h"
#include "api_error.h"

#include <QTest>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace velorin::server;

namespace {

// A take streamed live that queues for a place: it notes when it is woken.
struct Queued {
    std::string name;
    std::vector<std::string>* woken;
    void ask(Admission& gate, bool urgent, std::optional<Admission::Place>& got) {
        got = gate.tryEnter(this, urgent, [this] { woken->push_back(name); });
    }
};

} // namespace

class TestAdmission : public QObject {
    Q_OBJECT

private slots:
    // One place, held; the takes queue as the row says ("name" or
    // "name!" when its learner already waits for the result), then the
    // place is given back again and again.
    void queuedTakesAreServedWaitingFirst_data() {
        QTest::addColumn<QStringList>("asks");
        QTest::addColumn<QStringList>("served");
        QTest::newRow("in order") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
        QTest::newRow("waiting first") << QStringList{"a", "b!", "c"} << QStringList{"b", "a", "c"};
        QTest::newRow("waiting in order")
            << QStringList{"a!", "b", "c!"} << QStringList{"a", "c", "b"};
        // Asking again once the learner stopped speaking moves the take up.
        QTest::newRow("asks again") << QStringList{"a", "b", "a!"} << QStringList{"a", "b"};
        QTest::newRow("asks again later") << QStringList{"a", "b", "b!"} << QStringList{"b", "a"};
    }
    void queuedTakesAreServedWaitingFirst() {
        QFETCH(QStringList, asks);
        QFETCH(QStringList, served);
        Admission gate(1, 4, 4);
        std::optional<Admission::Place> holder = gate.tryEnter(nullptr, false, {});
        QVERIFY(holder);
        std::vector<std::string> woken;
        std::map<std::string, Queued> takes;
        for (const QString& ask : asks) {
            const std::string name = ask.chopped(ask.endsWith('!') ? 1 : 0).toStdString();
            auto [it, fresh] = takes.try_emplace(name, Queued{name, &woken});
            std::optional<Admission::Place> got;
            it->second.ask(gate, ask.endsWith('!'), got);
            QVERIFY(!got);
        }
        holder.reset();
        QStringList order;
        while (!woken.empty()) {
            const std::string next = woken.front();
            woken.erase(woken.begin());
            order << QString::fromStdString(next);
            std::optional<Admission::Place> got;
            takes.at(next).ask(gate, false, got);
            QVERIFY2(got, "a place kept for a woken take is its own");
            QCOMPARE(gate.running(), 1);
        }
        QCOMPARE(order, served);
        QCOMPARE(gate.running(), 0);
    }

    // An upload waits on its thread while there is room in the queue; one
    // more is told at once to come back.
    void uploadsPastTheQueueAreRefused() {
        Admission gate(1, 1, 4);
        std::optional<Admission::Place> holder = gate.tryEnter(nullptr, false, {});
        auto waiter = std::async(std::launch::async, [&] { return bool(gate.enter({})); });
        QTRY_COMPARE(gate.waiting(), 1);
        try {
            gate.enter({});
            QFAIL("a full queue let one more in");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 503);
            QCOMPARE(e.retryAfterSeconds(), 5);
        }
        holder.reset();
        QVERIFY(waiter.get());
        QCOMPARE(gate.waiting(), 0);
        QCOMPARE(gate.running(), 0);
    }

    // A waiting upload goes before a take still being spoken.
    void anUploadGoesBeforeASpeaker() {
        Admission gate(1, 4, 4);
        std::optional<Admission::Place> holder = gate.tryEnter(nullptr, false, {});
        std::vector<std::string> woken;
        Queued speaker{"speaker", &woken};
        std::optional<Admission::Place> got;
        speaker.ask(gate, false, got);
        QVERIFY(!got);
        std::atomic_bool uploaded{false};
        auto upload = std::async(std::launch::async, [&] {
            Admission::Place place = gate.enter({});
            uploaded = true;
        });
        QTRY_COMPARE(gate.waiting(), 1);
        holder.reset();
        upload.get();
        QVERIFY(uploaded);
        QCOMPARE(woken, std::vector<std::string>{"speaker"});
        speaker.ask(gate, false, got);
        QVERIFY(got);
    }

    // A learner who hangs up leaves the queue, or gives the place kept for
    // them to the next, at once.
    void leavingGivesThePlaceOn() {
        Admission gate(1, 4, 4);
        std::optional<Admission::Place> holder = gate.tryEnter(nullptr, false, {});
        std::vector<std::string> woken;
        Queued first{"first", &woken}, second{"second", &woken};
        std::optional<Admission::Place> got;
        first.ask(gate, false, got);
        second.ask(gate, false, got);
        holder.reset();
        QCOMPARE(woken, std::vector<std::string>{"first"});
        gate.forget(&first);
        QCOMPARE(woken, (std::vector<std::string>{"first", "second"}));
        second.ask(gate, false, got);
        QVERIFY(got);
        got.reset();
        QCOMPARE(gate.running(), 0);

        std::atomic_bool gone{false};
        holder = gate.tryEnter(nullptr, false, {});
        auto upload = std::async(std::launch::async, [&] {
            try {
                gate.enter([&] { return gone.load(); });
            } catch (const ApiError& e) {
                return e.status();
            }
            return 200;
        });
        QTRY_COMPARE(gate.waiting(), 1);
        gone = true;
        QCOMPARE(upload.get(), 503);
        QCOMPARE(gate.waiting(), 0);
        holder.reset();
        QCOMPARE(gate.running(), 0);
    }

    void liveTakesAreCapped() {
        Admission gate(1, 1, 1);
        gate.limit(1, 2);
        std::optional<Admission::LiveTicket> a = gate.tryEnterLive();
        std::optional<Admission::LiveTicket> b = gate.tryEnterLive();
        QVERIFY(a && b);
        QVERIFY(!gate.tryEnterLive());
        QCOMPARE(gate.live(), 2);
        a.reset();
        QVERIFY(gate.tryEnterLive());
        QCOMPARE(gate.live(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAdmission)
#include "tst_admission.moc"
