/*
 * Implements the looping buffer that the emulation loop writes and the sound device drains. The
 * data is a byte vector of 4-byte stereo frames. The play position is a frame index with 16
 * fractional bits; only Render moves it, and it wraps at the buffer's end. One mutex guards the
 * data, the position, the playing flag and the gain. Lock returns with that mutex still held, so
 * Render, the cursor reads, Play, Stop and SetVolume all wait until the writer calls Unlock.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "emuvs/SoundOutputDevice.h"

LoopingSoundBuffer::LoopingSoundBuffer(uint32_t bytes, int sampleRate)
    : data_(bytes / kFrameBytes * kFrameBytes, 0), rate_(sampleRate) {}

bool LoopingSoundBuffer::Lock(uint32_t offset, uint32_t length, SoundRegions* regions) {
    const uint32_t size = Size();
    if (!regions || length == 0 || length > size || offset >= size) return false;
    // The mutex is left held on success, so each successful Lock needs exactly one Unlock. A
    // refused range takes no lock.
    lock_.lock();
    regions->first = data_.data() + offset;
    // A range that wraps is split in two: with a size of 288, offset 280 and length 16, it gives 8
    // bytes at the end of the buffer and 8 at its start.
    regions->firstBytes = std::min(length, size - offset);
    regions->secondBytes = length - regions->firstBytes;
    regions->second = regions->secondBytes ? data_.data() : nullptr;
    return true;
}

void LoopingSoundBuffer::Unlock() { lock_.unlock(); }

uint32_t LoopingSoundBuffer::PlayCursor() const {
    std::lock_guard<std::mutex> guard(lock_);
    return uint32_t(position_ >> 16) * kFrameBytes;
}

bool LoopingSoundBuffer::IsPlaying() const {
    std::lock_guard<std::mutex> guard(lock_);
    return playing_;
}

void LoopingSoundBuffer::Play() {
    std::lock_guard<std::mutex> guard(lock_);
    playing_ = true;
}

void LoopingSoundBuffer::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    playing_ = false;
}

bool LoopingSoundBuffer::SetVolume(int32_t hundredthsOfDb) {
    if (hundredthsOfDb < kVolumeMin || hundredthsOfDb > kVolumeMax) return false;
    // The quietest setting is silence rather than -100 dB.
    const int32_t gain =
        hundredthsOfDb == kVolumeMin ? 0 : int32_t(std::lround(std::pow(10.0, hundredthsOfDb / 2000.0) * 65536.0));
    std::lock_guard<std::mutex> guard(lock_);
    gain_ = gain;
    return true;
}

void LoopingSoundBuffer::Render(int16_t* out, uint32_t frames, int deviceRate) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t total = data_.size() / kFrameBytes;
    if (!playing_ || total == 0 || deviceRate <= 0) {
        std::memset(out, 0, size_t(frames) * kFrameBytes);
        return;
    }
    // Resample linearly from the buffer's rate to the device's.
    const uint64_t step = (uint64_t(rate_) << 16) / uint64_t(deviceRate);
    auto sample = [this](uint64_t frame, int channel) {
        int16_t v;
        std::memcpy(&v, data_.data() + frame * kFrameBytes + uint64_t(channel) * 2, 2);
        return int32_t(v);
    };
    for (uint32_t i = 0; i < frames; ++i) {
        const uint64_t index = position_ >> 16;
        const int32_t frac = int32_t(position_ & 0xFFFF);
        // The frame after the last one is frame 0, so the interpolation blends across the loop
        // point.
        const uint64_t next = index + 1 == total ? 0 : index + 1;
        for (int ch = 0; ch < 2; ++ch) {
            const int32_t a = sample(index, ch);
            const int32_t b = sample(next, ch);
            const int32_t mixed = a + int32_t((int64_t(b - a) * frac) >> 16);
            out[i * 2 + uint32_t(ch)] = int16_t((int64_t(mixed) * gain_) >> 16);
        }
        position_ += step;
        // Only whole frames are subtracted, so the fractional phase carries across the wrap.
        if ((position_ >> 16) >= total) position_ -= total << 16;
    }
}
