#pragma once

// Shared by the endpoint tests: a scripted server with the client pointed at
// it, a way to turn any call's outcome into one comparable line of text, and
// text forms of the records.
#include "api.h"
#include "await.h"
#include "fake_services.h"
#include "json_reader.h"
#include "scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QtTest>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

// A call under test: starts the request and renders what it returned.
using Call = std::function<QCoro::Task<QString>()>;

// "ok: <rendered>", or the failure: "api <status>", "timeout", "transport",
// "format", "type", "other: <what>".
inline QString outcome(const Call& call) {
    try {
        return QStringLiteral("ok: ") + await(call());
    } catch (const ApiException& e) {
        return QStringLiteral("api %1").arg(e.statusCode);
    } catch (const TimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const TransportError&) {
        return QStringLiteral("transport");
    } catch (const FormatError&) {
        return QStringLiteral("format");
    } catch (const JsonTypeError&) {
        return QStringLiteral("type");
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

// Compact JSON of a map or list as handed to callers, keys sorted.
inline QString render(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
inline QString render(const QList<QJsonObject>& list) {
    QJsonArray a;
    for (const QJsonObject& o : list)
        a.append(o);
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}
inline QString render(double d) {
    return QString::number(d, 'g', 17);
}
inline QString render(const QList<WordMeaning>& words) {
    QStringList out;
    for (const WordMeaning& w : words)
        out << w.word + "=" + w.meaning;
    return "[" + out.join(",") + "]";
}
inline QString render(const SentenceInfo& s) {
    return QStringList{s.sentence, s.grammar, render(s.vocab), render(s.boosters)}.join("|");
}
inline QString render(const QList<SentenceInfo>& list) {
    QStringList out;
    for (const SentenceInfo& s : list)
        out << "{" + render(s) + "}";
    return out.join(";");
}

// A signed-in client pointed at a fresh scripted server.
struct ApiRig {
    FakeServices fakes{};
    std::unique_ptr<ScriptedServer> server;

    void start() {
        Api::reset();
        fakes = FakeServices::install();
        server = std::make_unique<ScriptedServer>();
        Api::baseUrl = server->baseUrl() + "/api";
        Api::token = "tok";
        fakes.credentials->values.insert("authToken", "tok");
        fakes.settings->setString("userId", "u1");
        fakes.settings->setString("userName", "Ann");
    }
    // A session ended during a test is removed in the background; let that
    // finish before the next test installs new fakes.
    void stop() {
        QTest::qWait(1);
        server.reset();
    }

    // The outcome of `call` against one scripted reply, and whether that
    // ended the session.
    struct ErrorCase {
        QString got;
        bool sessionEnded;
    };
    ErrorCase runAgainst(const Call& call, ScriptedServer::Reply reply) {
        int expired = 0;
        Api::onSessionExpired = [&] { ++expired; };
        server->enqueue(std::move(reply));
        const QString got = outcome(call);
        QTest::qWait(1);
        Api::onSessionExpired = nullptr;
        const bool ended = !Api::token && expired == 1 && !fakes.settings->contains("userId");
        return {got, ended};
    }

    // `call` against one failing, slow or dropped reply (status 0): the
    // outcome, and that only the failures expected to end the session do.
    void checkFailure(const Call& call, int status, QByteArray body, int delayMs,
                      const QString& expected, bool sessionEnds) {
        Api::requestTimeout = 200ms;
        if (status == 0) // a dropped idempotent request is sent once more
            server->enqueue({0, {}, {}, 0, true});
        const ErrorCase result =
            runAgainst(call, {status, std::move(body), {}, delayMs, status == 0});
        QCOMPARE(result.got, expected);
        QCOMPARE(result.sessionEnded, sessionEnds);
        if (!sessionEnds)
            QCOMPARE(Api::token.value_or(QString()), QString("tok"));
    }
};
