// The program's sound device: SDL2 audio (SDL owns no window here). When the machine
// has no audio the device stays silent and the game runs on without sound.
#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "emuvs/SoundOutputDevice.h"

namespace {

// ALSA reports every failed probe of a missing card on stderr by itself, while SDL already
// falls back: its handler is set to one that says nothing. libasound stays loaded so that
// SDL, which loads it too, shares the handler.
void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    static std::once_flag once;
    std::call_once(once, [] {
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!alsa) return;
        auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
        if (setHandler) setHandler(&QuietAlsaHandler);
    });
}

void DebugLine(const char* what) {
    if (std::getenv("TOLVEX_DEBUG")) std::fprintf(stderr, "tolvex: %s (%s); sound is silent\n", what, SDL_GetError());
}

class SdlOrSilentDevice final : public SoundDevice {
public:
    bool Open(int outputRate, LoopingSoundBuffer* source) override {
        Close();
        rate_ = outputRate;
        source_ = source;
        SilenceAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            DebugLine("no audio driver");
            return true;  // silent
        }
        subsystem_ = true;
        if (!OpenSdl()) {  // a driver but no device to play on: silent as well
            DebugLine("no audio device");
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystem_ = false;
        }
        return true;
    }

    bool Start() override {
        if (!subsystem_) return true;  // silent: nothing to start
        if (device_ && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            SDL_CloseAudioDevice(device_);  // lost: open it again
            device_ = 0;
        }
        if (!device_ && !OpenSdl()) return false;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    bool IsAlive() override {
        if (!subsystem_) return true;
        return device_ && SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED;
    }

    void Close() override {
        if (device_) SDL_CloseAudioDevice(device_);  // waits for a running callback
        device_ = 0;
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystem_ = false;
        source_ = nullptr;
    }

private:
    static void Pull(void* self, Uint8* stream, int len) {
        auto* device = static_cast<SdlOrSilentDevice*>(self);
        device->source_->Render(reinterpret_cast<int16_t*>(stream), uint32_t(len) / 4u, device->rate_);
    }

    bool OpenSdl() {
        SDL_AudioSpec want{};
        want.freq = rate_;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &Pull;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to the hardware
        return device_ != 0;
    }

    int rate_ = 0;
    LoopingSoundBuffer* source_ = nullptr;
    bool subsystem_ = false;
    SDL_AudioDeviceID device_ = 0;
};

std::atomic<SoundDevice*> g_device{nullptr};

}  // namespace

SoundDevice& DefaultSoundDevice() {
    static SdlOrSilentDevice device;
    return device;
}

void SetSoundDevice(SoundDevice* device) { g_device.store(device); }

SoundDevice& CurrentSoundDevice() {
    SoundDevice* device = g_device.load();
    return device ? *device : DefaultSoundDevice();
}
