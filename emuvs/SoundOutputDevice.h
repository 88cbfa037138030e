// The sound path under the game's sound output: a looping buffer of 16-bit stereo
// samples with a play cursor, written by the emulation loop and played by a device
// that pulls from it on its own thread. The program's device is SDL2 audio, or a
// silent one when the machine has no audio; tests put their own with SetSoundDevice.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

// Where a locked range of the buffer lies: one region, or two when it wraps.
struct SoundRegions {
    uint8_t* first = nullptr;
    uint32_t firstBytes = 0;
    uint8_t* second = nullptr;
    uint32_t secondBytes = 0;
};

class LoopingSoundBuffer {
public:
    static constexpr uint32_t kFrameBytes = 4;  // one stereo sample frame
    static constexpr int32_t kVolumeMin = -10000;  // hundredths of a decibel: silent
    static constexpr int32_t kVolumeMax = 0;

    LoopingSoundBuffer(uint32_t bytes, int sampleRate);
    LoopingSoundBuffer(const LoopingSoundBuffer&) = delete;
    LoopingSoundBuffer& operator=(const LoopingSoundBuffer&) = delete;

    uint32_t Size() const { return uint32_t(data_.size()); }
    int SampleRate() const { return rate_; }

    // Locks `length` bytes from `offset` (wrapping at the end) for writing; the player
    // waits until Unlock. false for an empty or oversized range or an offset past the end.
    bool Lock(uint32_t offset, uint32_t length, SoundRegions* regions);
    void Unlock();

    uint32_t PlayCursor() const;
    bool IsPlaying() const;
    // Starts looping playback from the current play cursor.
    void Play();
    void Stop();
    // false (and nothing changed) outside kVolumeMin .. kVolumeMax.
    bool SetVolume(int32_t hundredthsOfDb);

    // The device's side: `frames` stereo frames at its own rate into `out`, at the
    // buffer's volume; silence while stopped. Moves the play cursor.
    void Render(int16_t* out, uint32_t frames, int deviceRate);

private:
    mutable std::mutex lock_;
    std::vector<uint8_t> data_;
    int rate_;
    uint64_t position_ = 0;  // in sample frames, 16 fractional bits
    bool playing_ = false;
    int32_t gain_ = 1 << 16;  // 16 fractional bits
};

class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Opens 16-bit stereo output at outputRate that pulls from `source`; false: none.
    virtual bool Open(int outputRate, LoopingSoundBuffer* source) = 0;
    // Starts (or restarts after a loss) pulling; false when it cannot play now.
    virtual bool Start() = 0;
    // Still pulling: false once the device was lost.
    virtual bool IsAlive() = 0;
    virtual void Close() = 0;
};

// SDL2 audio, falling back to a silent device that pulls nothing.
SoundDevice& DefaultSoundDevice();
// Replaces the device the next InitSoundOutput uses; nullptr restores the default.
void SetSoundDevice(SoundDevice* device);
SoundDevice& CurrentSoundDevice();
