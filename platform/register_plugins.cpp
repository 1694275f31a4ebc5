#include "register_plugins.h"
#include "audio_player_qt.h"
#include "audio_recorder_qt.h"
#include "basic_services.h"
#include "dbus_notification_service.h"
#include "frame_extractor_qt.h"
#include "keychain_credential_store.h"
#include "media_picker_qt.h"
#ifdef Q_OS_MACOS
#include "macos_share_sheet.h"
#else
#include "linux_share_sheet.h"
#include "portal_appearance.h"
#endif
#include "ollama_model_runtime.h"
#include "services.h"
#include "settings_store_qt.h"
#include "speech_synthesizer_qt.h"

#include <QCoreApplication>

void RegisterGeneratedPlugins(PluginRegistry& registry) {
    registry.registrarForPlugin(QStringLiteral("AudioPlayerPlugin"));
    Services::install(std::make_unique<QtAudioPlayer>());

    registry.registrarForPlugin(QStringLiteral("FileSelectorPlugin"));
    Services::install(std::make_unique<QtMediaPicker>());
    Services::install(std::make_unique<QtFrameExtractor>());

    registry.registrarForPlugin(QStringLiteral("ModelRuntimePlugin"));
    Services::install(std::make_unique<OllamaModelRuntime>());

    registry.registrarForPlugin(QStringLiteral("LocalNotificationsPlugin"));
    Services::install(std::make_unique<DbusNotificationService>());

    registry.registrarForPlugin(QStringLiteral("TimezonePlugin"));
    Services::install(std::make_unique<SystemClock>());

    registry.registrarForPlugin(QStringLiteral("TextToSpeechPlugin"));
    Services::install(std::make_unique<QtSpeechSynthesizer>());

    registry.registrarForPlugin(QStringLiteral("PathProviderPlugin"));
    Services::install(std::make_unique<SystemTempFiles>());

    registry.registrarForPlugin(QStringLiteral("AudioRecorderPlugin"));
    Services::install(std::make_unique<QtAudioRecorder>());

    registry.registrarForPlugin(QStringLiteral("SharePlugin"));
#ifdef Q_OS_MACOS
    Services::install(std::make_unique<MacShareSheet>());
#else
    Services::install(std::make_unique<LinuxShareSheet>());
#endif
    Services::install(std::make_unique<QtClipboard>());

    registry.registrarForPlugin(QStringLiteral("SettingsStorePlugin"));
    Services::install(std::make_unique<QtSettingsStore>());

    // Not in the historic list: the secret store and the random source.
    registry.registrarForPlugin(QStringLiteral("SecureStoragePlugin"));
    Services::install(std::make_unique<KeychainCredentialStore>());
    Services::install(std::make_unique<SystemRandom>());

#ifndef Q_OS_MACOS
    // The desktop's dark preference, for the "system" theme.
    (new PortalAppearance(QCoreApplication::instance()))->start();
#endif
}
