#pragma once

#include "audio_player.h"
#include "audio_recorder.h"
#include "clipboard.h"
#include "clock.h"
#include "credential_store.h"
#include "frame_extractor.h"
#include "media_picker.h"
#include "model_runtime.h"
#include "notification_service.h"
#include "random_source.h"
#include "settings_store.h"
#include "share_sheet.h"
#include "speech_synthesizer.h"
#include "temp_files.h"

#include <QString>
#include <QStringList>
#include <memory>

// The registry through which App reaches every platform service. The host
// installs the real implementations, tests install fakes. Asking for a service
// nobody installed is a programming error and aborts with its name.
class Services {
public:
    static SettingsStore& settings();
    static CredentialStore& credentials();
    static SpeechSynthesizer& speech();
    static AudioRecorder& recorder();
    static AudioPlayer& player();
    static NotificationService& notifications();
    static ModelRuntime& modelRuntime();
    static MediaPicker& mediaPicker();
    static FrameExtractor& frameExtractor();
    static ShareSheet& shareSheet();
    static Clipboard& clipboard();
    static TempFiles& tempFiles();
    static RandomSource& random();
    static Clock& clock();

    static void install(std::unique_ptr<SettingsStore> s);
    static void install(std::unique_ptr<CredentialStore> s);
    static void install(std::unique_ptr<SpeechSynthesizer> s);
    static void install(std::unique_ptr<AudioRecorder> s);
    static void install(std::unique_ptr<AudioPlayer> s);
    static void install(std::unique_ptr<NotificationService> s);
    static void install(std::unique_ptr<ModelRuntime> s);
    static void install(std::unique_ptr<MediaPicker> s);
    static void install(std::unique_ptr<FrameExtractor> s);
    static void install(std::unique_ptr<ShareSheet> s);
    static void install(std::unique_ptr<Clipboard> s);
    static void install(std::unique_ptr<TempFiles> s);
    static void install(std::unique_ptr<RandomSource> s);
    static void install(std::unique_ptr<Clock> s);

    // Drops every installed service (tests, and orderly shutdown).
    static void clear();
};

// What a native half registers itself with: the registry, under the name that
// half expects. The names are kept so the host can tell what was registered.
class PluginRegistry {
public:
    class Registrar {
    public:
        explicit Registrar(QString name) : m_name(std::move(name)) {}
        const QString& name() const { return m_name; }

    private:
        QString m_name;
    };

    Registrar registrarForPlugin(const QString& name);
    const QStringList& registeredNames() const { return m_names; }

private:
    QStringList m_names;
};
