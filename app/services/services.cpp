#include "services.h"

#include <QtGlobal>

namespace {

struct Installed {
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<SpeechSynthesizer> speech;
    std::unique_ptr<AudioRecorder> recorder;
    std::unique_ptr<AudioPlayer> player;
    std::unique_ptr<NotificationService> notifications;
    std::unique_ptr<ModelRuntime> modelRuntime;
    std::unique_ptr<MediaPicker> mediaPicker;
    std::unique_ptr<FrameExtractor> frameExtractor;
    std::unique_ptr<ShareSheet> shareSheet;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<TempFiles> tempFiles;
    std::unique_ptr<RandomSource> random;
    std::unique_ptr<Clock> clock;
};

Installed& installed() {
    static Installed s;
    return s;
}

template <typename T> T& need(const std::unique_ptr<T>& p, const char* name) {
    if (!p)
        qFatal("Platform service not registered: %s", name);
    return *p;
}

} // namespace

#define VELORIN_SERVICE(Type, member)                                                              \
    Type& Services::member() {                                                                     \
        return need(installed().member, #Type);                                                    \
    }                                                                                              \
    void Services::install(std::unique_ptr<Type> s) {                                              \
        installed().member = std::move(s);                                                         \
    }

VELORIN_SERVICE(SettingsStore, settings)
VELORIN_SERVICE(CredentialStore, credentials)
VELORIN_SERVICE(SpeechSynthesizer, speech)
VELORIN_SERVICE(AudioRecorder, recorder)
VELORIN_SERVICE(AudioPlayer, player)
VELORIN_SERVICE(NotificationService, notifications)
VELORIN_SERVICE(ModelRuntime, modelRuntime)
VELORIN_SERVICE(MediaPicker, mediaPicker)
VELORIN_SERVICE(FrameExtractor, frameExtractor)
VELORIN_SERVICE(ShareSheet, shareSheet)
VELORIN_SERVICE(Clipboard, clipboard)
VELORIN_SERVICE(TempFiles, tempFiles)
VELORIN_SERVICE(RandomSource, random)
VELORIN_SERVICE(Clock, clock)

#undef VELORIN_SERVICE

void Services::clear() {
    installed() = Installed{};
}

PluginRegistry::Registrar PluginRegistry::registrarForPlugin(const QString& name) {
    m_names.append(name);
    return Registrar(name);
}
