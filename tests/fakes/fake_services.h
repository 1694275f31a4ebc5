#pragma once

#include "fake_audio.h"
#include "fake_credential_store.h"
#include "fake_misc.h"
#include "fake_settings_store.h"
#include "fake_speech_synthesizer.h"
#include "services.h"

// Installs a fresh fake of every service and hands back pointers to them.
struct FakeServices {
    FakeSettingsStore* settings;
    FakeCredentialStore* credentials;
    FakeSpeechSynthesizer* speech;
    FakeAudioRecorder* recorder;
    FakeAudioPlayer* player;
    FakeNotificationService* notifications;
    FakeModelRuntime* modelRuntime;
    FakeMediaPicker* mediaPicker;
    FakeFrameExtractor* frameExtractor;
    FakeShareSheet* shareSheet;
    FakeClipboard* clipboard;
    FakeTempFiles* tempFiles;
    FakeRandom* random;
    FakeClock* clock;

    static FakeServices install() {
        FakeServices f{};
        f.settings = put(std::make_unique<FakeSettingsStore>());
        f.credentials = put(std::make_unique<FakeCredentialStore>());
        f.speech = put(std::make_unique<FakeSpeechSynthesizer>());
        f.recorder = put(std::make_unique<FakeAudioRecorder>());
        f.player = put(std::make_unique<FakeAudioPlayer>());
        f.notifications = put(std::make_unique<FakeNotificationService>());
        f.modelRuntime = put(std::make_unique<FakeModelRuntime>());
        f.mediaPicker = put(std::make_unique<FakeMediaPicker>());
        f.frameExtractor = put(std::make_unique<FakeFrameExtractor>());
        f.shareSheet = put(std::make_unique<FakeShareSheet>());
        f.clipboard = put(std::make_unique<FakeClipboard>());
        f.tempFiles = put(std::make_unique<FakeTempFiles>());
        f.random = put(std::make_unique<FakeRandom>());
        f.clock = put(std::make_unique<FakeClock>());
        return f;
    }

private:
    template <typename T> static T* put(std::unique_ptr<T> p) {
        T* raw = p.get();
        Services::install(std::move(p));
        return raw;
    }
};
