#pragma once

#include "fake_services.h"
#include "navigator.h"
#include "notice_area.h"
#include "scripted_server.h"

#include <QJsonObject>
#include <functional>
#include <memory>

// What every screen test stands on: a fresh fake of every service, the client
// pointed at a scripted server, and a root navigator with its notice area.
// A test class inherits it and calls setUpScreen() from init() and
// tearDownScreen() from cleanup().
class ScreenRig {
protected:
    FakeServices fakes{};
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<NoticeArea> notices;
    std::unique_ptr<Navigator> root;
    // The shell's own stack, where activity pages open; like the real one it
    // has no notice area of its own.
    std::unique_ptr<Navigator> shellStack;

    // `rootPage`, when given, is the page alone on the root stack;
    // `token` is the signed-in credential (empty: signed out).
    void setUpScreen(const QString& rootPage = {}, const QString& token = QStringLiteral("t"));
    void tearDownScreen();

    // Points the client at a port nothing listens on.
    void serverDown();
    // The JSON body of the last request to `path` (empty when none was sent).
    QJsonObject lastBody(const QByteArray& path) const;
    // The JSON body of the last request of all.
    QJsonObject lastBody() const;
    int requestsTo(const QByteArray& path) const;
    // Runs the event loop until `done` holds or `ms` pass; says whether it held.
    static bool waitUntil(const std::function<bool()>& done, int ms = 5000);
};
