#pragma once

#include "fake_services.h"
#include "scripted_server.h"

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>
#include <functional>

// One state of one screen, made reachable on demand: the scripted replies
// the screen gets, and what the learner does to get there.
struct Scenario {
    QString screen; // the file-name prefix and the filter name: "practice", ...
    QString state;
    QString page;           // the navigator's name of the page or pane
    QVariantMap properties; // besides what its openers give it (pageInputs)
    std::function<void(ScriptedServer&, FakeServices&)> script = [](ScriptedServer&,
                                                                    FakeServices&) {};
    // Drives the shown page; true when the state was reached.
    std::function<bool(QQuickWindow&, FakeServices&)> drive;
    int settleMs = 1200; // animations to finish before the picture
};

// Runs the event loop until `done` holds; false after `ms`.
bool waitFor(const std::function<bool()>& done, int ms = 5000);
void settle(int ms);

// The item called `name` under `from`: pages hang from the window by their
// visual parents only, so this walks the visual tree.
QQuickItem* itemNamed(QQuickItem* from, const QString& name);
// The first shown item under `from` whose text or placeholder reads `text`;
// with `signal` ("clicked()"), only one that has it.
QQuickItem* itemShowing(QQuickItem* from, const QString& text, const char* signal = nullptr);
// Scrolls the list `item` sits in so that it shows at the top, as far as the
// list goes; false when it sits in no list.
bool scrollToItem(QQuickItem* item);

template <typename T> T* stateOf(QQuickWindow& window) {
    return window.findChild<T*>();
}

QList<Scenario> onboardingScenarios();
QList<Scenario> homeScenarios();
QList<Scenario> practiceScenarios();
QList<Scenario> levelCheckScenarios();
QList<Scenario> trapsScenarios();
QList<Scenario> wordBankScenarios();
QList<Scenario> settingsScenarios();
QList<Scenario> conversationScenarios();
QList<Scenario> storyScenarios();
QList<Scenario> captureScenarios();
// The progress pane and the certificate.
QList<Scenario> progressScenarios();
