// The settings screen's state against fakes and a scripted server: the voice
// list, the goal the slider shows and the one Save sends, saving (and not
// saving defaults after a failed load), the engine rule, the model download
// the dialogs' notices, and the microphone card.
#include "api.h"
#include "await.h"
#include "learner_data.h"
#include "local_ai.h"
#include "microphone.h"
#include "screen_rig.h"
#include "settings.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray user(const QString& goalJson) {
    return QStringLiteral(R"({"id":"u1","name":"Ann Lee","level":"intermediate"%1})")
        .arg(goalJson.isEmpty() ? QString() : QStringLiteral(R"(,"dailyGoal":)") + goalJson)
        .toUtf8();
}
} // namespace

class TestSettings : public QObject, ScreenRig {
    Q_OBJECT

    std::unique_ptr<SettingsScreen> loaded() {
        auto s = std::make_unique<SettingsScreen>();
        s->setProperty("userId", "u1");
        s->setNavigator(shellStack.get());
        await(s->_load());
        return s;
    }

private slots:
    void init() {
        setUpScreen();
        fakes.settings->setString("serverUrl", server->baseUrl());
    }
    void cleanup() { tearDownScreen(); }

    void voiceFilter_data() {
        QTest::addColumn<QList<VoiceInfo>>("voices");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("US only, underscore read as hyphen, sorted, once each")
            << QList<VoiceInfo>{{"Zoe", "en-US"}, {"Amy", "en_US"},  {"Brit", "en-GB"},
                                {"Zoe", "en-US"}, {"Olga", "ru-RU"}, {"Ava", "en-US-x-premium"}}
            << QStringList{"Amy", "Ava", "Zoe"};
        QTest::newRow("none") << QList<VoiceInfo>{} << QStringList{};
    }
    void voiceFilter() {
        QFETCH(QList<VoiceInfo>, voices);
        QTEST(SettingsScreen::usVoices(voices), "listed");
    }

    void goalShownAndSaved_data() {
        QTest::addColumn<QString>("goal"); // JSON, empty: no key
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("moveTo"); // 0: the slider is not moved
        QTest::addColumn<int>("sent");
        QTest::newRow("fraction truncated") << "12.7" << 12 << 0 << 12;
        QTest::newRow("no key") << "" << 10 << 0 << 10;
        QTest::newRow("above the range, untouched") << "40" << 30 << 0 << 40;
        QTest::newRow("below the range, untouched") << "1" << 3 << 0 << 1;
        QTest::newRow("above the range, moved") << "40" << 30 << 25 << 25;
        QTest::newRow("moved onto where it shows") << "40" << 30 << 30 << 40;
    }
    void goalShownAndSaved() {
        QFETCH(QString, goal);
        QFETCH(int, moveTo);
        server->route("/api/users/", 200, user(goal));
        auto s = loaded();
        QTEST(s->dailyGoal(), "shown");
        QCOMPARE(s->name(), QString("Ann Lee"));
        QCOMPARE(s->level(), QString("intermediate"));
        if (moveTo)
            s->setDailyGoal(moveTo);
        await(s->_save());
        QTEST(lastBody("/api/users/u1").value("dailyGoal").toInt(), "sent");
    }

    void saveStoresAndSays_data() {
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<QString>("notice");
        QTest::newRow("pane") << false << QString::fromUtf8("Settings saved ✓");
        QTest::newRow("pushed page closes with true") << true << QString();
    }
    void saveStoresAndSays() {
        QFETCH(bool, pushed);
        QFETCH(QString, notice);
        server->route("/api/users/", 200, user("10"));
        fakes.settings->setString("ttsVoice", "Zoe");
        auto s = loaded();
        QVariant result;
        auto opener = [](Navigator* nav, QVariant* out) -> QCoro::Task<> {
            *out = co_await nav->push("SettingsScreen");
        };
        std::optional<QCoro::Task<>> opened;
        if (pushed)
            opened.emplace(opener(shellStack.get(), &result));
        s->setName("  Ann Smith ");
        s->setLevel("advanced");
        s->previewVoice("");
        await(s->_save());
        const QJsonObject body = lastBody("/api/users/u1");
        QCOMPARE(body.value("name").toString(), QString("Ann Smith"));
        QCOMPARE(body.value("level").toString(), QString("advanced"));
        QCOMPARE(fakes.settings->getString("userName").value_or(""), QString("Ann Smith"));
        QVERIFY(!fakes.settings->contains("ttsVoice"));
        QCOMPARE(notices->shown() ? notices->text() : QString(), notice);
        if (pushed) {
            QCOMPARE(shellStack->currentPage(), QString("HomeScreen"));
            QCOMPARE(result, QVariant(true));
        }
    }

    void saveWithTheServerGone() {
        server->route("/api/users/", 200, user("10"));
        auto s = loaded();
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const QString dead = QString("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        s->setServerAddress(dead);
        await(s->_save());
        QCOMPARE(fakes.settings->getString("serverUrl").value_or(""), dead);
        QCOMPARE(notices->text(), QString::fromUtf8("Saving failed — try again."));
        QVERIFY(!s->saving());
    }

    void failedLoadNeverSavesDefaults_data() {
        QTest::addColumn<bool>("serverBack");
        QTest::addColumn<QString>("notice");
        QTest::newRow("the new address answers: the profile is loaded, not overwritten")
            << true
            << QString::fromUtf8(
                   "Connected — your profile is loaded. Check it and press Save again.");
        QTest::newRow("still unreachable")
            << false
            << QString::fromUtf8(
                   "Could not load your profile — check your connection and try again.");
    }
    void failedLoadNeverSavesDefaults() {
        QFETCH(bool, serverBack);
        QFETCH(QString, notice);
        fakes.settings->setString("ttsVoice", "Zoe");
        server->enqueue(500, "{}");
        auto s = loaded();
        QVERIFY(s->loadFailed());
        QCOMPARE(s->name(), QString());
        QCOMPARE(s->serverAddress(), server->baseUrl());
        QCOMPARE(notices->text(), QString::fromUtf8(SettingsScreen::loadFailedNotice));
        if (serverBack)
            server->enqueue(200, user("15"));
        else
            server->enqueue(500, "{}");
        await(s->_save());
        QCOMPARE(requestsTo("/api/users/u1"), 2); // two loads, no update
        for (const auto& r : server->requests)
            QVERIFY(r.method != "PUT");
        QCOMPARE(fakes.settings->getString("ttsVoice").value_or(""), QString("Zoe"));
        QCOMPARE(s->loadFailed(), !serverBack);
        QCOMPARE(s->name(), serverBack ? QString("Ann Lee") : QString());
        QCOMPARE(notices->text(), notice);
    }

    void voicePreview() {
        server->route("/api/users/", 200, user("10"));
        fakes.speech->availableVoices = {{"Zoe", "en-US"}};
        auto s = loaded();
        QCOMPARE(s->voices(), QStringList{"Zoe"});
        await(s->_previewVoice(QString("Zoe")));
        QCOMPARE(fakes.settings->getString("ttsVoice").value_or(""), QString("Zoe"));
        await(s->_previewVoice(std::nullopt));
        QVERIFY(!fakes.settings->contains("ttsVoice"));
        QCOMPARE(fakes.speech->spoken,
                 (QStringList{"Hi! This is how I sound.", "Hi! This is how I sound."}));
        QVERIFY(s->chosenVoice().isEmpty());
    }

    void engineChoice_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("notice");
        QTest::newRow("device before the download") << false << "device"
                                                    << "server"
                                                    << "Download the on-device model first.";
        QTest::newRow("device when installed") << true << "device"
                                               << "device"
                                               << "";
        QTest::newRow("server") << false << "server"
                                << "server"
                                << "";
    }
    void engineChoice() {
        QFETCH(bool, installed);
        QFETCH(QString, choice);
        QFETCH(QString, engine);
        QFETCH(QString, notice);
        server->route("/api/users/", 200, user("10"));
        fakes.modelRuntime->installed = installed;
        auto s = loaded();
        QCOMPARE(s->modelInstalled(), installed);
        s->chooseEngine(choice);
        QVERIFY(waitUntil([&] { return s->engine() == engine; }));
        QCOMPARE(fakes.settings->getString("aiEngine").value_or("server"), engine);
        QCOMPARE(notices->shown() ? notices->text() : QString(), notice);
    }

    void modelDownload_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("noEngine");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("notice");
        QTest::newRow("done") << "" << false << true
                              << QString::fromUtf8(
                                     "On-device model ready — switch the engine to use it.");
        QTest::newRow("network") << "reset by peer" << false << false
                                 << QString::fromUtf8("Download failed — check your connection.");
        QTest::newRow("no local engine")
            << "No local model engine answers on 127.0.0.1:11434." << true << false
            << "No local model engine answers on 127.0.0.1:11434.";
    }
    void modelDownload() {
        QFETCH(QString, failure);
        QFETCH(bool, noEngine);
        server->route("/api/users/", 200, user("10"));
        if (!failure.isEmpty())
            fakes.modelRuntime->installFailure = failure;
        fakes.modelRuntime->installFailureIsNoEngine = noEngine;
        auto s = loaded();
        QList<double> seen;
        connect(s.get(), &SettingsScreen::changed, this, [&] {
            if (s->downloading())
                seen.append(s->downloadPercent());
        });
        await(s->_downloadModel());
        QVERIFY(seen.contains(50));
        QVERIFY(!s->downloading());
        QTEST(s->modelInstalled(), "installed");
        QCOMPARE(s->engine(), QString("server")); // never switched by a download
        QTEST(notices->text(), "notice");
    }

    void dialogNotices_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("status"); // 0: nobody answers
        QTest::addColumn<QString>("notice");
        QTest::newRow("password changed")
            << "password" << 200 << QString::fromUtf8("Password changed ✓");
        QTest::newRow("password wrong") << "password" << 401 << "Current password is wrong.";
        QTest::newRow("password refused")
            << "password" << 400
            << QString::fromUtf8(
                   "Could not change the password — check the new one is 6+ characters.");
        QTest::newRow("password, no server") << "password" << 0 << "Could not reach the server.";
        QTest::newRow("code, wrong password") << "code" << 401 << "Wrong password.";
        QTest::newRow("code refused")
            << "code" << 500 << QString::fromUtf8("Could not create a recovery code — try again.");
        QTest::newRow("code, no server") << "code" << 0 << "Could not reach the server.";
    }
    void dialogNotices() {
        QFETCH(QString, dialog);
        QFETCH(int, status);
        QFETCH(QString, notice);
        server->route("/api/users/", 200, user("10"));
        auto s = loaded();
        if (status)
            server->route("/api/auth/", status, R"({"error":"x"})");
        else
            serverDown();
        if (dialog == "password") {
            auto asking = s->_changePassword();
            s->answerPasswords(true, "old secret", "new secret");
            await(std::move(asking));
        } else {
            auto asking = s->_getRecoveryCode();
            s->answerRecoveryPassword(true, "secret");
            await(std::move(asking));
        }
        QCOMPARE(notices->text(), notice);
    }

    void recoveryCodeIsShownAndCopied() {
        server->route("/api/users/", 200, user("10"));
        server->route("/api/auth/recovery-code", 200, R"({"recoveryCode":"ABCD-EFGH-JKLM"})");
        auto s = loaded();
        QSignalSpy issued(s.get(), &SettingsScreen::recoveryCodeIssued);
        auto asking = s->_getRecoveryCode();
        s->answerRecoveryPassword(true, "secret");
        await(std::move(asking));
        QCOMPARE(issued.value(0).value(0).toString(), QString("ABCD-EFGH-JKLM"));
        QCOMPARE(lastBody("/api/auth/recovery-code").value("password").toString(),
                 QString("secret"));
        s->copyCode("ABCD-EFGH-JKLM");
        QCOMPARE(fakes.clipboard->value, QString("ABCD-EFGH-JKLM"));
        QCOMPARE(notices->text(), QString("Copied to clipboard"));
    }

    void cancelledDialogsSendNothing() {
        server->route("/api/users/", 200, user("10"));
        auto s = loaded();
        auto asking = s->_changePassword();
        s->answerPasswords(false, "a", "b");
        await(std::move(asking));
        auto resetting = s->_reset();
        s->answerReset(false);
        await(std::move(resetting));
        QCOMPARE(requestsTo("/api/auth/change-password"), 0);
        QVERIFY(Api::token && *Api::token == "t");
    }

    void signOutKeepsTheServer() {
        server->route("/api/users/", 200, user("10"));
        fakes.settings->setString("userId", "u1");
        auto s = loaded();
        auto resetting = s->_reset();
        s->answerReset(true);
        await(std::move(resetting));
        QVERIFY(!Api::token);
        QVERIFY(!fakes.settings->contains("userId"));
        QCOMPARE(fakes.settings->getString("serverUrl").value_or(""), server->baseUrl());
        QCOMPARE(root->currentPage(), QString("OnboardingScreen"));
    }

    // Deleting takes the password: a refusal keeps everything and says why
    // in the dialog; success forgets the token, the learner and the kept
    // takes on this computer, and opens the onboarding screen.
    void deleteAccount_data() {
        QTest::addColumn<int>("status"); // 0: nobody answers
        QTest::addColumn<QString>("error");
        QTest::newRow("deleted") << 200 << "";
        QTest::newRow("wrong password") << 401 << "Wrong password.";
        QTest::newRow("too many tries")
            << 429 << QString::fromUtf8("Too many tries — wait a few minutes and try again.");
        QTest::newRow("no server") << 0 << "Could not reach the server.";
    }
    void deleteAccount() {
        QFETCH(int, status);
        QFETCH(QString, error);
        QStandardPaths::setTestModeEnabled(true);
        server->route("/api/users/", 200, user("10"));
        fakes.settings->setString("userId", "u1");
        auto s = loaded();
        const QString kept = LearnerData::disputedDirectory("u1");
        QVERIFY(QDir().mkpath(kept));
        if (status)
            server->route("/api/auth/delete-account", status,
                          status == 200 ? "{}" : R"({"error":"x"})");
        else
            serverDown();
        QSignalSpy asked(s.get(), &SettingsScreen::deleteRequested);
        s->askDelete();
        QCOMPARE(asked.count(), 1);
        await(s->_deleteAccount(" my pass "));
        QCOMPARE(s->deleteError(), error);
        QVERIFY(!s->deleting());
        const bool deleted = error.isEmpty();
        if (status)
            QCOMPARE(lastBody("/api/auth/delete-account"),
                     (QJsonObject{{"userId", "u1"}, {"password", " my pass "}}));
        QCOMPARE(Api::token.has_value(), !deleted);
        QCOMPARE(fakes.settings->contains("userId"), !deleted);
        QCOMPARE(QDir(kept).exists(), !deleted);
        if (deleted)
            QCOMPARE(root->currentPage(), QString("OnboardingScreen"));
        LearnerData::forget("u1");
    }

    // The export is the server's zip with this computer's settings and kept
    // takes added; a reply that is no zip, a refusal, or no reply fails and
    // says which.
    void exportData_data() {
        QTest::addColumn<int>("status"); // 0: nobody answers
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("says");
        // The smallest zip there is: an end record and no entry.
        QTest::newRow("saved") << 200 << QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')
                               << int(SettingsScreen::ExportDone) << "Saved as ";
        QTest::newRow("not a zip") << 200 << QByteArray("{}") << int(SettingsScreen::ExportFailed)
                                   << QString::fromUtf8("Export failed — could not save it");
        QTest::newRow("the server fails")
            << 503 << QByteArray(R"({"error":"storage unavailable"})")
            << int(SettingsScreen::ExportFailed)
            << QString::fromUtf8("Export failed — your data could not be collected");
        QTest::newRow("no server") << 0 << QByteArray() << int(SettingsScreen::ExportFailed)
                                   << QString::fromUtf8("Export failed — check the connection");
    }
    void exportData() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(int, state);
        QFETCH(QString, says);
        QStandardPaths::setTestModeEnabled(true);
        server->route("/api/users/", 200, user("10"));
        fakes.settings->setBool("accentMix", true);
        auto s = loaded();
        QTemporaryDir dir;
        s->exportDirectory = dir.path();
        const QString kept = LearnerData::disputedDirectory("u1");
        QVERIFY(QDir().mkpath(kept));
        QFile take(kept + "/7.json");
        QVERIFY(take.open(QIODevice::WriteOnly));
        take.write(R"({"attemptId":7})");
        take.close();
        if (status == 0)
            serverDown();
        else
            server->route("/api/export/u1", status, reply);
        await(s->_exportData());
        QCOMPARE(int(s->exportState()), state);
        QVERIFY2(s->exportText().startsWith(says), qPrintable(s->exportText()));
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        if (state == SettingsScreen::ExportDone) {
            QCOMPARE(files.size(), 1);
            QVERIFY(s->exportText().contains(files.first()));
            QFile zip(dir.filePath(files.first()));
            QVERIFY(zip.open(QIODevice::ReadOnly));
            const QByteArray bytes = zip.readAll();
            QVERIFY(bytes.startsWith("PK"));
            QVERIFY(bytes.contains("app/settings.json"));
            QVERIFY(bytes.contains("app/disputed/7.json"));
            // The text names the file and its folder, never the whole path;
            // "Open folder" shows it, or says where it is without a file manager.
            QVERIFY2(!s->exportText().contains(dir.path()), qPrintable(s->exportText()));
            s->openExportFolder();
            QCOMPARE(fakes.shareSheet->shownInFolder, QStringList{dir.filePath(files.first())});
            fakes.shareSheet->noFileManager = true;
            s->openExportFolder();
            QVERIFY2(notices->text().contains(QDir::toNativeSeparators(dir.path())),
                     qPrintable(notices->text()));
        } else {
            QVERIFY2(files.isEmpty(), "a failed export leaves no file behind");
            QCOMPARE(s->exportPath(), QString());
        }
        LearnerData::forget("u1");
    }

    void microphoneChoiceIsKept() {
        fakes.recorder->devices = {{"usb-1", "USB Headset"}, {"cam-1", "Webcam"}};
        SettingsScreen s;
        QStringList names;
        for (const QVariant& m : s.microphones())
            names << m.toMap().value("name").toString();
        QCOMPARE(names, (QStringList{"System default", "USB Headset", "Webcam"}));
        QCOMPARE(s.microphone(), QString());

        s.chooseMicrophone("cam-1");
        QCOMPARE(s.microphone(), QString("cam-1"));
        QCOMPARE(fakes.settings->getString("microphoneName").value_or(""), QString("Webcam"));
        await(fakes.recorder->start(fakes.tempFiles->createPrivateFile("a.wav")));
        await(fakes.recorder->stop());
        QCOMPARE(fakes.recorder->startedFrom, QStringList{"cam-1"});

        // The next start of the app records from it again.
        fakes.recorder->setInput({});
        restoreMicrophone();
        QCOMPARE(fakes.recorder->input(), QString("cam-1"));

        s.chooseMicrophone({});
        QVERIFY(!fakes.settings->contains("microphone"));
        QCOMPARE(fakes.recorder->input(), QString());
    }

    void vanishedMicrophoneFallsBack_data() {
        QTest::addColumn<QString>("stored"); // the choice kept from an earlier run
        QTest::addColumn<QString>("unplug");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("recordsFrom");
        QTest::newRow("the chosen one unplugged")
            << "usb-1"
            << "usb-1"
            << "“USB Headset” is no longer connected — recording from "
               "the system default."
            << "";
        QTest::newRow("another one unplugged") << "usb-1"
                                               << "cam-1"
                                               << ""
                                               << "usb-1";
        QTest::newRow("gone before the app started")
            << "old-1"
            << ""
            << "“Old Mic” is no longer connected — recording from the system "
               "default."
            << "";
    }
    void vanishedMicrophoneFallsBack() {
        QFETCH(QString, stored);
        QFETCH(QString, unplug);
        fakes.recorder->devices = {{"usb-1", "USB Headset"}, {"cam-1", "Webcam"}};
        fakes.settings->setString("microphone", stored);
        fakes.settings->setString("microphoneName", stored == "old-1" ? "Old Mic" : "USB Headset");
        restoreMicrophone();
        SettingsScreen s;
        QSignalSpy listChanged(&s, &SettingsScreen::changed);
        if (!unplug.isEmpty()) {
            fakes.recorder->unplug(unplug);
            QVERIFY(!listChanged.isEmpty());
            QCOMPARE(s.microphones().size(), 2);
        }
        await(fakes.recorder->start(fakes.tempFiles->createPrivateFile("a.wav")));
        await(fakes.recorder->stop());
        QTEST(fakes.recorder->startedFrom.value(0), "recordsFrom");
        QTEST(notices->shown() ? notices->text() : QString(), "notice");
        QCOMPARE(fakes.settings->contains("microphone"), s.microphone() == stored);
    }

    void meterFollowsTheMicrophoneWhileShown() {
        SettingsScreen s;
        s.startMeter();
        QVERIFY(fakes.recorder->monitoring);
        fakes.recorder->meter = 0.6;
        QVERIFY(waitUntil([&] { return s.micLevel() == 0.6; }, 2000));
        s.stopMeter();
        QVERIFY(!fakes.recorder->monitoring);
        QCOMPARE(s.micLevel(), 0.0);
        s.startMeter();
        s.close();
        QVERIFY(!fakes.recorder->monitoring);
    }

    void testMicrophone_data() {
        QTest::addColumn<bool>("failStart");
        QTest::addColumn<qint64>("recordedMs");
        QTest::addColumn<bool>("playedBack");
        QTest::addColumn<QString>("notice");
        QTest::newRow("recorded, then played back") << false << qint64(3000) << true << "";
        QTest::newRow("microphone cannot open")
            << true << qint64(0) << false << "The microphone could not be opened: microphone busy";
        QTest::newRow("nothing recorded")
            << false << qint64(0) << false
            << "Nothing was recorded — check the microphone and try again.";
    }
    void testMicrophone() {
        QFETCH(bool, playedBack);
        QFETCH(bool, failStart);
        fakes.recorder->failStart = failStart;
        QFETCH(qint64, recordedMs);
        fakes.recorder->durationMs = recordedMs;
        SettingsScreen s;
        s.micTestMs = 100;
        QList<SettingsScreen::MicTest> phases;
        connect(&s, &SettingsScreen::changed, &s, [&] {
            if (phases.isEmpty() || phases.last() != s.micTest())
                phases << s.micTest();
        });
        s.testMicrophone();
        if (!failStart) {
            QVERIFY(fakes.recorder->isRecording());
            s.testMicrophone(); // a second press while recording does nothing
            QCOMPARE(fakes.recorder->started.size(), 1);
        }
        QVERIFY(waitUntil([&] { return !fakes.recorder->isRecording(); }, 3000));
        QVERIFY(waitUntil([&] { return s.micTest() == SettingsScreen::MicIdle; }, 3000));
        QCOMPARE(fakes.player->played.size(), playedBack ? 1 : 0);
        if (playedBack) {
            QCOMPARE(fakes.player->played.first(), fakes.recorder->started.first());
            QCOMPARE(phases, (QList<SettingsScreen::MicTest>{SettingsScreen::MicRecording,
                                                             SettingsScreen::MicPlaying,
                                                             SettingsScreen::MicIdle}));
        }
        for (const QString& path : fakes.recorder->started)
            QVERIFY2(!QFile::exists(path), qPrintable(path)); // the recording is not kept
        QTEST(notices->shown() ? notices->text() : QString(), "notice");
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
