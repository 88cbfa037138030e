// The binary interface between the host and an emulator-core library. Each core library
// exports nine entry points by these names; the host binds them into a KorBootInf table
// (entry n at index n - 1). The stand-in cores in stubs/cores build against this header.
#pragma once
#include <cstdint>

extern "C" {

// Fraction of the game loaded so far (0 to 1); what it returns is the host's business.
typedef int (*KorbootProgressFn)(double fraction);
// Packs 8-bit red, green and blue into one pixel of the host's frame format.
typedef uint32_t (*KorbootPixelPackerFn)(uint32_t red, uint32_t green, uint32_t blue);
// Called once per emulated frame with the frame's sprite source, the address of the
// pointer the core draws its sprites from (null when it draws nothing) and the instance.
typedef void (*KorbootSpriteListFn)(void* source, void** out, int32_t instance);

typedef int32_t (*KorbootEntry1Fn)(void);
typedef int32_t (*KorbootInitFn)(const char16_t* romName, uint32_t* sampleRate,
                                 uint32_t* samplesPerFrame, uint32_t* width, uint32_t* height,
                                 double* frameRate, int32_t compatibility, int32_t* playerCount);
typedef int32_t (*KorbootLoadGameFn)(KorbootProgressFn progress, uint8_t* gameInfo,
                                     int32_t instanceKind, const char16_t* patchPath);
typedef int32_t (*KorbootRunFrameFn)(const uint32_t* inputs, void* frameBuffer,
                                     void* audioBuffer, uint8_t** memory);
typedef int32_t (*KorbootExitFn)(void);
typedef int32_t (*KorbootLoadStateFn)(const void* state, uint32_t* size);
typedef int32_t (*KorbootSaveStateFn)(void* state, uint32_t* size);
typedef int32_t (*KorbootEntry8Fn)(void);
typedef int32_t (*KorbootSetVideoFn)(int32_t pitch, int32_t bytesPerPixel,
                                     KorbootPixelPackerFn packer, KorbootSpriteListFn sprites,
                                     int32_t instance, int32_t activePlayers);

}  // extern "C"

// Size of the game-information block that KorbootLoadGame fills; word 1 (bytes 4 to 7)
// is the ROM check value.
constexpr uint32_t kGameInfoBytes = 512;
// Input words per frame handed to KorbootRunFrame, one per player position.
constexpr int kCoreInputWords = 8;
// Bytes of one audio sample: 16-bit stereo.
constexpr uint32_t kCoreAudioSampleBytes = 4;

// Instance kinds of KorbootLoadGame.
constexpr int32_t kCoreInstanceProbe = 0;
constexpr int32_t kCoreInstanceRuntime = 1;

// The nine entry points of one core library.
struct KorBootInf {
    KorbootEntry1Fn entry1;
    KorbootInitFn init;
    KorbootLoadGameFn loadGame;
    KorbootRunFrameFn runFrame;
    KorbootExitFn exit;
    KorbootLoadStateFn loadState;
    KorbootSaveStateFn saveState;
    KorbootEntry8Fn entry8;
    KorbootSetVideoFn setVideo;
};

// Export names in entry order (entry n at index n - 1).
inline constexpr const char* kKorbootEntryNames[9] = {
    "KorbootEntry1",    "KorbootInit",      "KorbootLoadGame",
    "KorbootRunFrame",  "KorbootExit",      "KorbootLoadState",
    "KorbootSaveState", "KorbootEntry8",    "KorbootSetVideo",
};
