// The arrival sound; see RoomSound.h.
#include "ui/lobby/RoomSound.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

namespace {
void (*g_observer)() = nullptr;
SDL_AudioDeviceID g_device = 0;
Uint8* g_samples = nullptr;
Uint32 g_length = 0;
bool g_tried = false;

// Tries only once: g_tried is set before the attempt, so a failed load or device stays silent
// until CloseArrivalSound resets it. Each failure path undoes the audio initialisation it did.
bool OpenOnce() {
    if (g_tried) return g_device != 0;
    g_tried = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec spec{};
    if (!SDL_LoadWAV("Sound/challenge.wav", &spec, &g_samples, &g_length)) {
        if (std::getenv("TOLVEX_DEBUG")) std::fprintf(stderr, "tolvex: arrival sound: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // The device is opened in the WAV's own format, so the samples queue without conversion.
    g_device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (!g_device) {
        SDL_FreeWAV(g_samples);
        g_samples = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}
}  // namespace

void PlayArrivalSound() {
    // The observer runs before the device check, so requests are counted even when no audio plays.
    if (g_observer) g_observer();
    if (!OpenOnce()) return;
    // Clearing first makes a repeated play restart the sound instead of queuing behind the
    // previous one.
    SDL_ClearQueuedAudio(g_device);
    SDL_QueueAudio(g_device, g_samples, g_length);
    SDL_PauseAudioDevice(g_device, 0);
}

void SetArrivalSoundObserver(void (*observer)()) { g_observer = observer; }

void CloseArrivalSound() {
    if (g_device) {
        SDL_CloseAudioDevice(g_device);
        SDL_FreeWAV(g_samples);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    g_device = 0;
    g_samples = nullptr;
    // Resetting g_tried lets the next play open the device again.
    g_tried = false;
}
