// Renders the practice page in each of its states, at phone, tablet and
// desktop widths, in both themes, for looking at it:
//   practice_gallery <out-dir> [state...]
// Devices are fakes and the server is scripted, so every state is reachable
// on demand, including the ones that pass in a blink.
#include "api.h"
#include "fake_services.h"
#include "local_ai.h"
#include "navigator.h"
#include "practice.h"
#include "scripted_server.h"
#include "theme_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>
#include <functional>

namespace {

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velorin

ApplicationWindow {
    id: window
    property var presetItems: undefined
    property NoticeArea notices: null
    property string pageStyle: "friendly"
    visible: true
    font.family: "Inter"
    color: AppColors.pageBackground
    Material.theme: ThemeController.dark ? Material.Dark : Material.Light
    Material.accent: ThemeController.theme.seed
    Material.primary: ThemeController.theme.seed
    Material.background: ThemeController.theme.surface
    Material.foreground: ThemeController.theme.onSurface

    PracticeScreen {
        anchors.fill: parent
        userId: "u1"
        topic: ({ id: 3, title: "Travel", description: "Airports, hotels, directions and plans", grammar: "" })
        style: window.pageStyle
        presetItems: window.presetItems
    }
    NoticeBar {
        notices: window.notices
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        maxWidth: window.width - 32
    }
}
)";

QVariantList presetSentences(int first, int count) {
    const QVariantList all{
        QVariantMap{{"sentence", "Could you tell me where the nearest train station is?"},
                    {"topicId", 3},
                    {"style", "friendly"},
                    {"grammar", "Indirect questions keep the normal word order: where the "
                                "station is."},
                    {"vocab", QVariantList{QVariantMap{{"word", "nearest"},
                                                       {"meaning", "closest to here"}}}},
                    {"boosters", QVariantList{QVariantMap{{"word", "could you"},
                                                          {"meaning", "a polite way to ask"}}}}},
        QVariantMap{
            {"sentence", "I'd like a window seat, please."}, {"topicId", 3}, {"style", "friendly"}},
    };
    return all.mid(first, count);
}

struct Scenario {
    QString name;
    int first = 0; // which preset sentences the page gets
    int sentences = 2;
    // Sets the scripted replies before the page loads.
    std::function<void(ScriptedServer&)> script;
    // Drives the loaded page to the state; returns the phase to wait for.
    std::function<PracticeScreen::Phase(PracticeScreen&, FakeServices&)> drive;
    bool generated = false; // ask the server for sentences instead of a preset
};

const QByteArray kHeard =
    R"({"text":"could you tell me where is the nearest train station","durationMs":3400,"pauseCount":1})";

QByteArray attempt(int score, int fluency) {
    return QStringLiteral(R"({"score":%1,"fluencyScore":%2,"wpm":118,"feedback":"Nice rhythm. )"
                          R"(Keep the question order: where the station is.",)"
                          R"("tips":["Say 'where the station is', not 'where is the station'.",)"
                          R"("Link 'nearest' and 'train' without a pause."],)"
                          R"("levelUp":false,"newLevel":""})")
        .arg(score)
        .arg(fluency)
        .toUtf8();
}

QList<Scenario> scenarios() {
    const auto none = [](ScriptedServer&) {};
    const auto heard = [](int score, int fluency) {
        return [score, fluency](ScriptedServer& s) {
            s.route("/api/transcribe", 200, kHeard);
            s.route("/api/practice/attempt", 200, attempt(score, fluency));
        };
    };
    const auto speak = [](PracticeScreen& p, FakeServices&) {
        p.toggleListening();
        return PracticeScreen::Listening;
    };
    return {
        {"loading", 0, 2,
         [](ScriptedServer& s) {
             s.route("/api/practice/generate", ScriptedServer::Reply{200, "{}", {}, 60000, false});
         },
         [](PracticeScreen&, FakeServices&) { return PracticeScreen::Loading; }, true},
        {"ready", 0, 2, none, [](PracticeScreen&, FakeServices&) { return PracticeScreen::Ready; }},
        {"ready-plain", 1, 1, none,
         [](PracticeScreen&, FakeServices&) { return PracticeScreen::Ready; }},
        {"listening", 0, 2, none, speak},
        {"checking", 0, 2,
         [](ScriptedServer& s) {
             s.route("/api/transcribe", ScriptedServer::Reply{200, kHeard, {}, 60000, false});
         },
         [](PracticeScreen& p, FakeServices&) {
             p.toggleListening();
             return PracticeScreen::Listening;
         }},
        {"result", 0, 2, heard(71, 64),
         [](PracticeScreen& p, FakeServices&) {
             p.toggleListening();
             return PracticeScreen::Listening;
         }},
        {"result-perfect", 0, 2,
         [](ScriptedServer& s) {
             s.route("/api/transcribe", 200,
                     R"({"text":"could you tell me where the nearest train station is",)"
                     R"("durationMs":3100,"pauseCount":0})");
             s.route("/api/practice/attempt", 200, attempt(100, 92));
         },
         [](PracticeScreen& p, FakeServices&) {
             p.toggleListening();
             return PracticeScreen::Listening;
         }},
        {"dictation", 0, 2, none,
         [](PracticeScreen& p, FakeServices&) {
             p.toggleDictation();
             return PracticeScreen::Ready;
         }},
        {"typing", 0, 2, none,
         [](PracticeScreen& p, FakeServices& f) {
             f.recorder->permission = false;
             p.toggleListening();
             return PracticeScreen::Ready;
         }},
        {"finished", 0, 1, heard(88, 75),
         [](PracticeScreen& p, FakeServices&) {
             p.toggleListening();
             return PracticeScreen::Listening;
         }},
        {"error", 0, 2,
         [](ScriptedServer& s) { s.route("/api/practice/generate", 500, R"({"error":"down"})"); },
         [](PracticeScreen&, FakeServices&) { return PracticeScreen::Error; }, true},
    };
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFont font(QStringLiteral("Inter"));
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(14);
    QGuiApplication::setFont(font);

    const QStringList args = app.arguments();
    const QDir out(args.value(1, QStringLiteral("practice-gallery")));
    QDir().mkpath(out.path());
    const QStringList only = args.mid(2);

    FakeServices fakes = FakeServices::install();
    NoticeArea notices;
    Navigator navigator(&notices);
    navigatorKey = &navigator;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));

    const QList<QPair<QString, QSize>> sizes{
        {"narrow", {390, 844}}, {"medium", {820, 900}}, {"wide", {1280, 820}}};
    int failures = 0;
    for (const Scenario& scenario : scenarios()) {
        if (!only.isEmpty() && !only.contains(scenario.name))
            continue;
        for (const ThemeController::Mode mode : {ThemeController::Light, ThemeController::Dark}) {
            ThemeController::instance()->setMode(mode);
            for (const auto& [sizeName, size] : sizes) {
                Api::reset();
                LocalAi::_forgetModelForTesting();
                fakes = FakeServices::install();
                ScriptedServer server;
                scenario.script(server);
                Api::baseUrl = server.baseUrl() + "/api";
                Api::token = "t";

                QQmlComponent component(&engine);
                component.setData(kWindow, QUrl(QStringLiteral("qrc:/gallery/Window.qml")));
                QVariantMap initial{{"notices", QVariant::fromValue(&notices)}};
                if (scenario.name == "dictation")
                    initial.insert("pageStyle", "travel"); // another style's chip
                if (!scenario.generated)
                    initial.insert("presetItems",
                                   presetSentences(scenario.first, scenario.sentences));
                std::unique_ptr<QObject> root(component.createWithInitialProperties(initial));
                auto* window = qobject_cast<QQuickWindow*>(root.get());
                if (!window) {
                    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                    return 1;
                }
                window->resize(size);
                auto* session = window->findChild<PracticeScreen*>();
                const bool loaded = waitFor(
                    [&] {
                        return session->phase() != PracticeScreen::Loading ||
                               scenario.name == "loading";
                    },
                    5000);
                PracticeScreen::Phase want = scenario.drive(*session, fakes);
                bool reached = loaded && waitFor([&] { return session->phase() == want; }, 5000);
                // Stopping the recording runs the rest of the attempt.
                if (reached && want == PracticeScreen::Listening && scenario.name != "listening") {
                    session->toggleListening();
                    want = scenario.name == "checking" ? PracticeScreen::Checking
                                                       : PracticeScreen::Result;
                    reached = waitFor([&] { return session->phase() == want; }, 5000);
                    if (reached && scenario.name == "finished") {
                        session->next();
                        want = PracticeScreen::Finished;
                        reached = waitFor([&] { return session->phase() == want; }, 5000);
                    }
                }
                settle(scenario.name == "result-perfect" ? 700 : 1200);
                const QString file =
                    out.filePath(QStringLiteral("%1-%2-%3.png")
                                     .arg(scenario.name, sizeName,
                                          mode == ThemeController::Light ? QStringLiteral("light")
                                                                         : QStringLiteral("dark")));
                if (!reached) {
                    std::fprintf(stderr, "%s: did not reach phase %d (at %d)\n", qPrintable(file),
                                 int(want), int(session->phase()));
                    ++failures;
                }
                window->grabWindow().save(file);
                std::printf("%s\n", qPrintable(file));
                session->close();
            }
        }
    }
    navigatorKey = nullptr;
    return failures ? 1 : 0;
}
