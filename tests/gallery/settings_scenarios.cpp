// Settings and notification settings: loaded, a failed load, the model
// downloading, the recovery code shown; the reminders with and without the
// server, and the time picker.
#include "gallery.h"
#include "notifications.h"
#include "settings.h"

#include <QDir>
#include <QQuickItem>

namespace {

const QByteArray kUser = R"({"id":"u1","name":"Ann Lee","level":"intermediate","dailyGoal":12})";

SettingsScreen* settings(QQuickWindow& w) {
    SettingsScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<SettingsScreen>(w)) != nullptr; });
    return s;
}

NotificationsScreen* reminders(QQuickWindow& w) {
    NotificationsScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<NotificationsScreen>(w)) != nullptr; });
    return s;
}

void voices(FakeServices& f) {
    f.speech->availableVoices = {{"Samantha", "en-US"}, {"Alex", "en_US"}, {"Daniel", "en-GB"}};
    f.settings->setString("ttsVoice", "Samantha");
}

} // namespace

QList<Scenario> settingsScenarios() {
    const QString S = QStringLiteral("SettingsScreen");
    const QString N = QStringLiteral("NotificationsScreen");
    QList<Scenario> list;
    list.append({"settings",
                 "loaded",
                 S,
                 {},
                 [](ScriptedServer& s, FakeServices& f) {
                     s.route("/api/users/", 200, kUser);
                     voices(f);
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     SettingsScreen* s = settings(w);
                     return s && waitFor([&] { return !s->loading(); });
                 }});
    list.append({"settings",
                 "microphone-test",
                 S,
                 {},
                 [](ScriptedServer& s, FakeServices& f) {
                     s.route("/api/users/", 200, kUser);
                     f.recorder->devices = {{"usb-1", "USB Headset"},
                                            {"cam-1", "HD Webcam (built-in microphone)"}};
                     f.recorder->setInput("usb-1");
                     f.recorder->meter = 0.55;
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     SettingsScreen* s = settings(w);
                     if (!s || !waitFor([&] { return !s->loading(); }))
                         return false;
                     s->micTestMs = 60000;
                     s->testMicrophone();
                     if (!waitFor([&] { return s->micLevel() > 0.5; }))
                         return false;
                     settle(300); // the page's layout, before finding the card in it
                     return scrollToItem(itemNamed(w.contentItem(), "microphoneCard"));
                 }});
    list.append({"settings",
                 "load-failed",
                 S,
                 {},
                 [](ScriptedServer& s, FakeServices&) { s.route("/api/users/", 500, "{}"); },
                 [](QQuickWindow& w, FakeServices&) {
                     SettingsScreen* s = settings(w);
                     return s && waitFor([&] { return s->loadFailed(); });
                 }});
    list.append({"settings",
                 "model-installed",
                 S,
                 {},
                 [](ScriptedServer& s, FakeServices& f) {
                     s.route("/api/users/", 200, kUser);
                     f.modelRuntime->installed = true;
                     f.settings->setString("aiEngine", "device");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     SettingsScreen* s = settings(w);
                     return s && waitFor([&] { return s->modelInstalled(); });
                 }});
    list.append({"settings",
                 "recovery-code",
                 S,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/users/", 200, kUser);
                     s.route("/api/auth/recovery-code", 200,
                             R"({"recoveryCode":"K7QZ-4M2P-X9TB"})");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     SettingsScreen* s = settings(w);
                     if (!s || !waitFor([&] { return !s->loading(); }))
                         return false;
                     s->getRecoveryCode();
                     settle(300);
                     // Answered in the dialog, as the learner does, so it
                     // closes before the code shows.
                     QQuickItem* field = itemShowing(w.contentItem(), "Your password");
                     QQuickItem* show = itemShowing(w.contentItem(), "Show code", "clicked()");
                     if (!field || !show)
                         return false;
                     field->setProperty("text", "secret");
                     QMetaObject::invokeMethod(show, "clicked");
                     return waitFor(
                         [&] { return itemShowing(w.contentItem(), "K7QZ-4M2P-X9TB") != nullptr; });
                 }});
    // Your data: the export running, saved and failed; deleting with a
    // wrong password.
    const auto exporting = [](const char* name, ScriptedServer::Reply reply,
                              SettingsScreen::ExportState until) {
        return Scenario{"settings",
                        name,
                        QStringLiteral("SettingsScreen"),
                        {},
                        [reply](ScriptedServer& s, FakeServices&) {
                            s.route("/api/users/", 200, kUser);
                            s.route("/api/export/", reply);
                        },
                        [until](QQuickWindow& w, FakeServices&) {
                            SettingsScreen* s = settings(w);
                            if (!s || !waitFor([&] { return !s->loading(); }))
                                return false;
                            s->exportDirectory = QDir::temp().filePath("velorin-gallery-export");
                            s->exportData();
                            if (!waitFor([&] { return s->exportState() == until; }))
                                return false;
                            settle(300);
                            return scrollToItem(itemNamed(w.contentItem(), "dataCard"));
                        }};
    };
    // The smallest zip: an end record and no entry.
    const QByteArray emptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    list.append(exporting("export-running", ScriptedServer::Reply{200, emptyZip, {}, 60000, false},
                          SettingsScreen::Exporting));
    list.append(exporting("export-done", ScriptedServer::Reply{200, emptyZip, {}, 0, false},
                          SettingsScreen::ExportDone));
    list.append(exporting("export-failed", ScriptedServer::Reply{503, "{}", {}, 0, false},
                          SettingsScreen::ExportFailed));
    list.append({"settings",
                 "delete-wrong-password",
                 S,
                 {},
                 [](ScriptedServer& s, FakeServices&) {
                     s.route("/api/users/", 200, kUser);
                     s.route("/api/auth/delete-account", 401, R"({"error":"wrong password"})");
                 },
                 [](QQuickWindow& w, FakeServices&) {
                     SettingsScreen* s = settings(w);
                     if (!s || !waitFor([&] { return !s->loading(); }))
                         return false;
                     s->askDelete();
                     settle(300);
                     s->deleteAccount("not my password");
                     return waitFor([&] { return !s->deleteError().isEmpty(); });
                 }});
    const auto progress = [](ScriptedServer& s, FakeServices&) {
        s.route("/api/progress/", 200, R"({"todayCount":6,"dailyGoal":10,"streakDays":4})");
        s.route("/api/wordbank/", 200, R"({"total":9,"due":[{"word":"commute"}],"starred":[]})");
    };
    list.append({"notifications", "loaded", N, {}, progress, [](QQuickWindow& w, FakeServices&) {
                     NotificationsScreen* s = reminders(w);
                     if (!s || !waitFor([&] { return !s->loading(); }))
                         return false;
                     s->pickTime(NotificationsScreen::Daily, 19, 0);
                     return waitFor([&] { return s->pendingCount() == 1; });
                 }});
    list.append({"notifications",
                 "no-server",
                 N,
                 {},
                 [](ScriptedServer& s, FakeServices&) { s.route("/api/", 500, "{}"); },
                 [](QQuickWindow& w, FakeServices&) {
                     NotificationsScreen* s = reminders(w);
                     return s && waitFor([&] { return !s->errorText().isEmpty(); });
                 }});
    list.append({"notifications",
                 "time-picker",
                 N,
                 {},
                 progress,
                 [](QQuickWindow& w, FakeServices&) {
                     NotificationsScreen* s = reminders(w);
                     if (!s || !waitFor([&] { return !s->loading(); }))
                         return false;
                     QQuickItem* button = itemShowing(w.contentItem(), "7:00 PM", "clicked()");
                     if (!button)
                         button = itemShowing(w.contentItem(), "19:00", "clicked()");
                     if (!button)
                         return false;
                     QMetaObject::invokeMethod(button, "clicked");
                     return true;
                 },
                 900});
    return list;
}
