// The game's sound output. The core produces one frame of 16-bit stereo samples per
// emulated frame; each is written into a looping buffer of 72 frame slots, 9 slots
// ahead of where playback was last seen. The emulation loop feeds the buffer itself;
// the play position is re-read once per turn of the buffer (every 72 frames), and in
// between the write position advances one slot per frame, whatever playback does.
//
// Ticks and writes come from the emulation thread; SetSoundVolume may also come from the
// GUI thread.
#pragma once
#include <cstdint>

constexpr int kSoundSlots = 72;
constexpr int kSoundLeadFrames = 9;
constexpr int kSoundMinPrimaryRate = 44100;

// Opens the output; on failure it stays not ready and every later call answers 1.
// `fallback` (samplesPerFrame x 4 bytes, may be null) is played when a write brings
// no samples.
void InitSoundOutput(int32_t sampleRate, int32_t samplesPerFrame, const void* fallback);
// Once per emulated frame, before that frame's samples are written. 0, or 1 when not
// ready or when restarting playback failed.
uint32_t SoundFrameTick(bool writeFallback);
// Writes `frames` frames starting at slot frame + 9. The source is `samples` (or the
// fallback frame when null) as one block, or, with firstBytes > 0, `samples` for
// firstBytes followed by `second` (copied only when given). 0, or 1 when not ready,
// when frames is not 1 to 72, or when the buffer cannot be locked.
uint32_t WriteSoundFrame(int32_t frame, const void* samples, int32_t frames, uint32_t firstBytes,
                         const void* second);
// 1.0 full, 0.0 silent (-100 dB); refused (1, remembered as 0) outside that or when not open.
// This is the volume the game asks for (its slider, a pause); it plays only while no mute
// reason holds.
uint32_t SetSoundVolume(float volume);
// The volume that plays now: 0 while a mute reason holds, else the one set.
float GetSoundVolume();
// Reasons that silence the output whatever volume is set, each with one owner: the output
// plays the set volume again once none holds. The hidden main window's reason outlives the
// output (a game that starts behind the hidden window starts silent); the session's own
// reasons end when the output is released.
enum SoundMuteReason : uint32_t {
    kSoundMuteHidden = 1,     // the main window is hidden (the shell, through the volume hook)
    kSoundMuteBuffering = 2,  // a live watch waits for the stream's words
};
void SetSoundMute(SoundMuteReason reason, bool on);
uint32_t ReleaseSoundOutput();

// What the output holds, for diagnostics and tests.
struct SoundOutputState {
    bool ready = false;
    int32_t sampleRate = 0;
    int32_t samplesPerFrame = 0;
    uint32_t bufferBytes = 0;
    int32_t frameCounter = 0;  // n
    uint32_t playOffset = 0;   // the play cursor when last read
    uint32_t playCursor = 0;   // now
    bool playing = false;
};
SoundOutputState GetSoundOutputState();
