#include "emuvs/SoundOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "emuvs/SoundOutputDevice.h"

namespace {

// Far beyond any core (a few thousand samples per frame); keeps the buffer size sane
// when a core reports nonsense.
constexpr int32_t kMaxSamplesPerFrame = 1 << 16;

// Guards the whole module state: writes and ticks come from the emulation thread, the
// volume also from the GUI thread.
std::mutex g_lock;
SoundDevice* g_device = nullptr;  // open while ready
std::unique_ptr<LoopingSoundBuffer> g_buffer;
int32_t g_rate = 0;
int32_t g_samplesPerFrame = 0;
uint32_t g_bufferBytes = 0;
int32_t g_frame = 0;        // n
uint32_t g_playOffset = 0;  // the play cursor when last read
float g_volume = 0.0f;      // as set; the buffer plays it while no mute reason holds
uint32_t g_muteReasons = 0;
bool g_ready = false;
const uint8_t* g_fallback = nullptr;

void ReleaseLocked() {
    if (g_buffer) g_buffer->Stop();
    if (g_device) g_device->Close();
    g_device = nullptr;
    g_buffer.reset();
    g_rate = g_samplesPerFrame = 0;
    g_bufferBytes = 0;
    g_frame = 0;
    g_playOffset = 0;
    g_volume = 0.0f;
    g_muteReasons &= ~uint32_t(kSoundMuteBuffering);
    g_ready = false;
    g_fallback = nullptr;
}

// The buffer's volume for `volume`, or false outside the range.
bool Hundredths(float volume, int32_t* out) {
    const double hundredths = std::trunc(double(volume) * 10000.0 - 10000.0);
    if (!std::isfinite(hundredths) || hundredths < LoopingSoundBuffer::kVolumeMin ||
        hundredths > LoopingSoundBuffer::kVolumeMax)
        return false;
    *out = int32_t(hundredths);
    return true;
}

// What the buffer plays: silence while a reason holds, else the volume set.
void ApplyVolumeLocked() {
    int32_t hundredths = LoopingSoundBuffer::kVolumeMin;
    if (g_buffer && (g_muteReasons != 0 || Hundredths(g_volume, &hundredths)))
        g_buffer->SetVolume(hundredths);
}

uint32_t SetVolumeLocked(float volume) {
    int32_t hundredths = 0;
    if (g_buffer && Hundredths(volume, &hundredths)) {
        g_volume = volume;
        ApplyVolumeLocked();
        return 0;
    }
    g_volume = 0.0f;
    return 1;
}

// One piece of what a write copies: bytes, zeros, or bytes left as they are.
struct Piece {
    const uint8_t* data;
    uint32_t bytes;
    bool zero;
};

// Copies the pieces in order across the two regions of a locked range.
void FillRegions(const SoundRegions& regions, const Piece* pieces, int count) {
    uint8_t* target[2] = {regions.first, regions.second};
    const uint32_t room[2] = {regions.firstBytes, regions.secondBytes};
    int region = 0;
    uint32_t used = 0;
    for (int p = 0; p < count; ++p) {
        uint32_t done = 0;
        while (done < pieces[p].bytes && region < 2) {
            const uint32_t n = std::min(pieces[p].bytes - done, room[region] - used);
            if (pieces[p].data)
                std::memcpy(target[region] + used, pieces[p].data + done, n);
            else if (pieces[p].zero)
                std::memset(target[region] + used, 0, n);
            done += n;
            used += n;
            if (used == room[region]) {
                ++region;
                used = 0;
            }
        }
    }
}

uint32_t WriteLocked(int32_t frame, const uint8_t* samples, int32_t frames, uint32_t firstBytes,
                     const uint8_t* second) {
    if (!g_ready || frames <= 0 || frames > kSoundSlots) return 1;
    const uint32_t frameBytes = uint32_t(g_samplesPerFrame) * 4u;
    const uint32_t total = uint32_t(frames) * frameBytes;
    int64_t position = ((int64_t(frame) + kSoundLeadFrames) * frameBytes + g_playOffset) % g_bufferBytes;
    if (position < 0) position += g_bufferBytes;

    Piece pieces[2];
    int count = 0;
    if (!samples && !g_fallback) {
        pieces[count++] = {nullptr, total, true};  // nothing to play: silence
    } else if (!samples) {
        // The fallback holds one frame; any further frames are silence.
        const uint32_t n = std::min(total, frameBytes);
        pieces[count++] = {g_fallback, n, false};
        pieces[count++] = {nullptr, total - n, true};
    } else if (firstBytes == 0) {
        pieces[count++] = {samples, total, false};
    } else {
        // A source that wraps around a ring: its tail, then its head.
        const uint32_t n = std::min(total, firstBytes);
        pieces[count++] = {samples, n, false};
        pieces[count++] = {second, total - n, false};
    }

    SoundRegions regions;
    if (!g_buffer->Lock(uint32_t(position), total, &regions)) return 1;
    FillRegions(regions, pieces, count);
    g_buffer->Unlock();
    return 0;
}

}  // namespace

void InitSoundOutput(int32_t sampleRate, int32_t samplesPerFrame, const void* fallback) {
    std::lock_guard<std::mutex> guard(g_lock);
    ReleaseLocked();
    if (sampleRate <= 0 || samplesPerFrame <= 0 || samplesPerFrame > kMaxSamplesPerFrame) return;
    g_rate = sampleRate;
    g_samplesPerFrame = samplesPerFrame;
    g_bufferBytes = uint32_t(samplesPerFrame) * 4u * kSoundSlots;
    g_fallback = static_cast<const uint8_t*>(fallback);
    g_buffer = std::make_unique<LoopingSoundBuffer>(g_bufferBytes, sampleRate);
    SoundDevice& device = CurrentSoundDevice();
    // The output runs at least at 44.1 kHz; the buffer keeps the core's own rate.
    if (!device.Open(std::max(sampleRate, kSoundMinPrimaryRate), g_buffer.get())) {
        device.Close();
        ReleaseLocked();
        return;
    }
    g_device = &device;
    g_frame = 0;
    g_volume = 0.0f;
    g_playOffset = 0;
    g_ready = true;
    SetVolumeLocked(1.0f);
}

uint32_t SoundFrameTick(bool writeFallback) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_ready) return 1;
    uint32_t result = 0;
    if (g_frame % kSoundSlots == 0) {
        g_playOffset = g_buffer->PlayCursor();
        if (!g_buffer->IsPlaying() || !g_device->IsAlive()) {
            // Playback resumes from the cursor just read (0 at the first frame), so the
            // writes start again 9 frames after the new play position.
            g_buffer->Play();
            if (!g_device->Start()) result = 1;
        }
    }
    if (writeFallback) result |= WriteLocked(g_frame, nullptr, 1, 0, nullptr);
    ++g_frame;
    return result;
}

uint32_t WriteSoundFrame(int32_t frame, const void* samples, int32_t frames, uint32_t firstBytes,
                         const void* second) {
    std::lock_guard<std::mutex> guard(g_lock);
    return WriteLocked(frame, static_cast<const uint8_t*>(samples), frames, firstBytes,
                       static_cast<const uint8_t*>(second));
}

uint32_t SetSoundVolume(float volume) {
    std::lock_guard<std::mutex> guard(g_lock);
    return SetVolumeLocked(volume);
}

float GetSoundVolume() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_muteReasons != 0 ? 0.0f : g_volume;
}

void SetSoundMute(SoundMuteReason reason, bool on) {
    std::lock_guard<std::mutex> guard(g_lock);
    const uint32_t before = g_muteReasons;
    if (on)
        g_muteReasons |= reason;
    else
        g_muteReasons &= ~uint32_t(reason);
    if (g_muteReasons != before) ApplyVolumeLocked();
}

uint32_t ReleaseSoundOutput() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_ready) return 1;
    ReleaseLocked();
    return 0;
}

SoundOutputState GetSoundOutputState() {
    std::lock_guard<std::mutex> guard(g_lock);
    SoundOutputState s;
    s.ready = g_ready;
    s.sampleRate = g_rate;
    s.samplesPerFrame = g_samplesPerFrame;
    s.bufferBytes = g_bufferBytes;
    s.frameCounter = g_frame;
    s.playOffset = g_playOffset;
    if (g_buffer) {
        s.playCursor = g_buffer->PlayCursor();
        s.playing = g_buffer->IsPlaying();
    }
    return s;
}
