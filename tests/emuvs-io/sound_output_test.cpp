#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "emuvs/SoundOutput.h"
#include "emuvs/SoundOutputDevice.h"

namespace {

// A device the test drives: it plays only when told to, so the play cursor is scripted.
class ScriptedDevice final : public SoundDevice {
public:
    bool Open(int rate, LoopingSoundBuffer* source) override {
        ++opens;
        outputRate = rate;
        buffer = source;
        return !openFails;
    }
    bool Start() override {
        ++starts;
        if (startFails) return false;
        alive = true;
        return true;
    }
    bool IsAlive() override { return alive; }
    void Close() override {
        ++closes;
        buffer = nullptr;
    }
    // Plays `frames` sample frames at the output rate; returns them.
    std::vector<int16_t> Play(uint32_t frames) {
        std::vector<int16_t> out(frames * 2);
        buffer->Render(out.data(), frames, outputRate);
        return out;
    }
    // The bytes of the buffer at [offset, offset + n).
    std::vector<uint8_t> Peek(uint32_t offset, uint32_t n) {
        SoundRegions r;
        EXPECT_TRUE(buffer->Lock(offset, n, &r));
        std::vector<uint8_t> bytes(r.first, r.first + r.firstBytes);
        if (r.second) bytes.insert(bytes.end(), r.second, r.second + r.secondBytes);
        buffer->Unlock();
        return bytes;
    }

    bool openFails = false, startFails = false, alive = false;
    int opens = 0, starts = 0, closes = 0, outputRate = 0;
    LoopingSoundBuffer* buffer = nullptr;
};

constexpr int kRate = 44100;
constexpr int kSpf = 735;
constexpr uint32_t kFrameBytes = kSpf * 4;  // 2,940
constexpr uint32_t kBufferBytes = kFrameBytes * 72;

std::vector<uint8_t> Pattern(uint32_t bytes, uint8_t seed) {
    std::vector<uint8_t> p(bytes);
    for (uint32_t i = 0; i < bytes; ++i) p[i] = uint8_t(seed + i * 7);
    return p;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override { SetSoundDevice(&device); }
    void TearDown() override {
        ReleaseSoundOutput();
        SetSoundDevice(nullptr);
    }
    void Open(const void* fallback = nullptr) {
        InitSoundOutput(kRate, kSpf, fallback);
        ASSERT_TRUE(GetSoundOutputState().ready);
    }
    ScriptedDevice device;
};

TEST_F(Sound, BufferGeometryAndFirstStart) {
    Open();
    SoundOutputState s = GetSoundOutputState();
    EXPECT_EQ(211680u, s.bufferBytes);
    EXPECT_EQ(kRate, device.outputRate);
    EXPECT_EQ(kRate, device.buffer->SampleRate());
    EXPECT_FALSE(s.playing);
    EXPECT_FLOAT_EQ(1.0f, GetSoundVolume());
    // The first tick starts playback.
    EXPECT_EQ(0u, SoundFrameTick(false));
    EXPECT_TRUE(GetSoundOutputState().playing);
    EXPECT_EQ(1, device.starts);
    EXPECT_EQ(1, GetSoundOutputState().frameCounter);
}

TEST_F(Sound, PrimaryRateIsAtLeast44100AndTheBufferKeepsTheCoreRate) {
    struct Case { int coreRate, spf, outputRate; } cases[] = {{22050, 368, 44100}, {48000, 800, 48000}, {44100, 735, 44100}};
    for (const Case& c : cases) {
        InitSoundOutput(c.coreRate, c.spf, nullptr);
        ASSERT_TRUE(GetSoundOutputState().ready);
        EXPECT_EQ(c.outputRate, device.outputRate) << c.coreRate;
        EXPECT_EQ(c.coreRate, device.buffer->SampleRate()) << c.coreRate;
        EXPECT_EQ(uint32_t(c.spf) * 288u, GetSoundOutputState().bufferBytes);
        ReleaseSoundOutput();
    }
}

TEST_F(Sound, FrameNIsWrittenNineSlotsAheadOfTheLastSeenPlayCursor) {
    Open();
    for (int n = 0; n < 72; ++n) {
        ASSERT_EQ(0u, SoundFrameTick(false));
        const auto frame = Pattern(kFrameBytes, uint8_t(n));
        ASSERT_EQ(0u, WriteSoundFrame(n, frame.data(), 1, 0, nullptr));
        EXPECT_EQ(frame, device.Peek(uint32_t((n + 9) * kFrameBytes % kBufferBytes), kFrameBytes)) << n;
        // Playback between the checks does not move the write position.
        device.Play(100);
        EXPECT_EQ(0u, GetSoundOutputState().playOffset);
    }
    // Frame 72 re-reads the cursor: 7,200 frames played, 28,800 bytes.
    ASSERT_EQ(0u, SoundFrameTick(false));
    EXPECT_EQ(28800u, GetSoundOutputState().playOffset);
    const auto frame = Pattern(kFrameBytes, 200);
    ASSERT_EQ(0u, WriteSoundFrame(72, frame.data(), 1, 0, nullptr));
    EXPECT_EQ(frame, device.Peek((81 * kFrameBytes + 28800) % kBufferBytes, kFrameBytes));
}

TEST_F(Sound, WritesOfOneTo72FramesAreAccepted) {
    Open();
    SoundFrameTick(false);
    const auto whole = Pattern(kBufferBytes, 3);
    EXPECT_EQ(1u, WriteSoundFrame(0, whole.data(), 73, 0, nullptr));
    EXPECT_EQ(1u, WriteSoundFrame(0, whole.data(), 0, 0, nullptr));
    EXPECT_EQ(1u, WriteSoundFrame(0, whole.data(), -1, 0, nullptr));
    ASSERT_EQ(0u, WriteSoundFrame(0, whole.data(), 72, 0, nullptr));
    // The whole buffer, starting at slot 9.
    EXPECT_EQ(whole, device.Peek(9 * kFrameBytes, kBufferBytes));
}

TEST_F(Sound, WrappingWritesAndTwoPieceSources) {
    Open();
    SoundFrameTick(false);
    // Frame 62 lands in the last slot; two frames wrap to the buffer's start.
    const auto tail = Pattern(1000, 10);
    const auto head = Pattern(2 * kFrameBytes - 1000, 90);
    ASSERT_EQ(0u, WriteSoundFrame(62, tail.data(), 2, 1000, head.data()));
    std::vector<uint8_t> expected = tail;
    expected.insert(expected.end(), head.begin(), head.end());
    EXPECT_EQ(expected, device.Peek(71 * kFrameBytes, 2 * kFrameBytes));
    // Without a second piece only the first is copied; the rest keeps what it held.
    const auto other = Pattern(500, 170);
    ASSERT_EQ(0u, WriteSoundFrame(62, other.data(), 2, 500, nullptr));
    std::copy(other.begin(), other.end(), expected.begin());
    EXPECT_EQ(expected, device.Peek(71 * kFrameBytes, 2 * kFrameBytes));
    // A first piece longer than the write is cut to it.
    const auto big = Pattern(kFrameBytes + 10, 44);
    ASSERT_EQ(0u, WriteSoundFrame(0, big.data(), 1, kFrameBytes + 10, head.data()));
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + kFrameBytes), device.Peek(9 * kFrameBytes, kFrameBytes));
    // Frame numbers far from zero still land inside the buffer.
    const auto f = Pattern(kFrameBytes, 5);
    ASSERT_EQ(0u, WriteSoundFrame(-20, f.data(), 1, 0, nullptr));
    EXPECT_EQ(f, device.Peek((61 * kFrameBytes), kFrameBytes));
    ASSERT_EQ(0u, WriteSoundFrame(0x7FFFFFFF, f.data(), 1, 0, nullptr));
}

TEST_F(Sound, FallbackFrameAndSilence) {
    const auto fallback = Pattern(kFrameBytes, 77);
    Open(fallback.data());
    EXPECT_EQ(0u, SoundFrameTick(true));  // frame 0 from the fallback
    EXPECT_EQ(fallback, device.Peek(9 * kFrameBytes, kFrameBytes));
    // Several frames with no samples: the fallback once, then silence (it holds one frame).
    ASSERT_EQ(0u, WriteSoundFrame(1, nullptr, 2, 0, nullptr));
    EXPECT_EQ(fallback, device.Peek(10 * kFrameBytes, kFrameBytes));
    EXPECT_EQ(std::vector<uint8_t>(kFrameBytes, 0), device.Peek(11 * kFrameBytes, kFrameBytes));
    ReleaseSoundOutput();

    // No samples and no fallback: silence over whatever was there.
    Open(nullptr);
    SoundFrameTick(false);
    const auto noise = Pattern(kFrameBytes, 1);
    ASSERT_EQ(0u, WriteSoundFrame(0, noise.data(), 1, 0, nullptr));
    ASSERT_EQ(0u, WriteSoundFrame(0, nullptr, 1, 0, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(kFrameBytes, 0), device.Peek(9 * kFrameBytes, kFrameBytes));
    EXPECT_EQ(0u, SoundFrameTick(true));
    EXPECT_EQ(std::vector<uint8_t>(kFrameBytes, 0), device.Peek(10 * kFrameBytes, kFrameBytes));
}

TEST_F(Sound, VolumeMapsToHundredthsOfADecibel) {
    Open();
    SoundFrameTick(false);
    std::vector<int16_t> loud(kSpf * 2 * 72, 10000);
    ASSERT_EQ(0u, WriteSoundFrame(-9, loud.data(), 72, 0, nullptr));  // fill from slot 0
    struct Case { float volume; uint32_t result; float remembered; int16_t played; } cases[] = {
        {1.0f, 0, 1.0f, 10000},  // 0 dB: unchanged
        {0.5f, 0, 0.5f, 31},     // -50 dB
        {0.8f, 0, 0.8f, 1000},   // -20 dB
        {0.0f, 0, 0.0f, 0},      // -100 dB: silent
        {1.5f, 1, 0.0f, 0},      // refused: forgotten, the buffer keeps its last volume
        {-0.1f, 1, 0.0f, 0},
        {std::nanf(""), 1, 0.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, SetSoundVolume(c.volume)) << c.volume;
        EXPECT_FLOAT_EQ(c.remembered, GetSoundVolume()) << c.volume;
        const auto out = device.Play(4);
        EXPECT_NEAR(c.played, out[0], 1) << c.volume;
        EXPECT_EQ(out[0], out[1]);
    }
}

// The hidden window's mute and a live watch's buffering each hold on their own: the volume
// set while either holds (a slider, a pause and its end) stays silent and is the one that
// plays once neither does; the window's reason outlives the output, the buffering's does not.
TEST_F(Sound, MuteReasonsHoldOverTheVolumeSetMeanwhile) {
    struct Unmute {
        ~Unmute() {
            SetSoundMute(kSoundMuteHidden, false);
            SetSoundMute(kSoundMuteBuffering, false);
        }
    } unmute;
    std::vector<int16_t> loud(kSpf * 2 * 72, 10000);
    auto open = [&] {
        Open();
        SoundFrameTick(false);
        ASSERT_EQ(0u, WriteSoundFrame(-9, loud.data(), 72, 0, nullptr));  // fill from slot 0
    };
    open();
    enum Action { Volume, Hide, Show, Buffer, Play, Reopen };
    struct Step {
        const char* what;
        Action action;
        float volume;     // for Volume
        float heard;      // GetSoundVolume after the step
        int16_t played;   // a sample of 10000 as it plays
    } steps[] = {
        {"the game's volume", Volume, 0.8f, 0.8f, 1000},
        {"buffering", Buffer, 0, 0.0f, 0},
        {"hidden while buffering", Hide, 0, 0.0f, 0},
        {"the buffering ends while hidden", Play, 0, 0.0f, 0},
        {"a pause while hidden", Volume, 0.0f, 0.0f, 0},
        {"its end while hidden", Volume, 0.5f, 0.0f, 0},
        {"shown", Show, 0, 0.5f, 31},
        {"hidden again", Hide, 0, 0.0f, 0},
        {"a game starts behind the hidden window", Reopen, 0, 0.0f, 0},
        {"and sets its volume", Volume, 0.8f, 0.0f, 0},
        {"shown", Show, 0, 0.8f, 1000},
        {"buffering when the session ends", Buffer, 0, 0.0f, 0},
        {"the next session", Reopen, 0, 1.0f, 10000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.action) {
        case Volume: EXPECT_EQ(0u, SetSoundVolume(step.volume)); break;
        case Hide: SetSoundMute(kSoundMuteHidden, true); break;
        case Show: SetSoundMute(kSoundMuteHidden, false); break;
        case Buffer: SetSoundMute(kSoundMuteBuffering, true); break;
        case Play: SetSoundMute(kSoundMuteBuffering, false); break;
        case Reopen:
            ReleaseSoundOutput();
            open();
            break;
        }
        EXPECT_FLOAT_EQ(step.heard, GetSoundVolume());
        const auto out = device.Play(4);
        EXPECT_NEAR(step.played, out[0], 1);
    }
}

TEST_F(Sound, PlaybackResamplesToTheOutputRate) {
    InitSoundOutput(22050, 368, nullptr);
    ASSERT_TRUE(GetSoundOutputState().ready);
    SoundFrameTick(false);
    // Slot 9 holds a ramp 0, 100, 200, ... (left) and its negative (right).
    std::vector<int16_t> ramp(368 * 2);
    for (int i = 0; i < 368; ++i) {
        ramp[size_t(i) * 2] = int16_t(i * 100);
        ramp[size_t(i) * 2 + 1] = int16_t(-i * 100);
    }
    ASSERT_EQ(0u, WriteSoundFrame(0, ramp.data(), 1, 0, nullptr));
    device.Play(9 * 368 * 2);  // up to slot 9, at twice the rate
    EXPECT_EQ(9u * 368 * 4, GetSoundOutputState().playCursor);
    const auto out = device.Play(8);
    const int16_t expected[] = {0, 0, 50, -50, 100, -100, 150, -150, 200, -200, 250, -250, 300, -300, 350, -350};
    EXPECT_EQ(std::vector<int16_t>(std::begin(expected), std::end(expected)), out);
}

TEST_F(Sound, StoppedPlaybackIsRestartedAtTheNext72FrameCheck) {
    Open();
    EXPECT_EQ(0u, SoundFrameTick(false));
    device.Play(1000);
    device.alive = false;  // the device went away
    device.startFails = true;
    for (int n = 1; n < 72; ++n) EXPECT_EQ(0u, SoundFrameTick(false)) << n;
    EXPECT_EQ(1, device.starts);  // untouched in between
    EXPECT_EQ(1u, SoundFrameTick(false));  // frame 72: restart fails
    EXPECT_EQ(2, device.starts);
    device.startFails = false;
    for (int n = 73; n < 144; ++n) SoundFrameTick(false);
    EXPECT_EQ(0u, SoundFrameTick(false));  // frame 144: playing again
    EXPECT_EQ(3, device.starts);
    // Writes resume 9 frames after the play position it restarted from.
    EXPECT_EQ(4000u, GetSoundOutputState().playOffset);
}

TEST_F(Sound, FailedOpenLeavesTheOutputNotReady) {
    device.openFails = true;
    InitSoundOutput(kRate, kSpf, nullptr);
    EXPECT_FALSE(GetSoundOutputState().ready);
    EXPECT_EQ(1, device.closes);
    EXPECT_EQ(1u, SoundFrameTick(false));
    EXPECT_EQ(1u, WriteSoundFrame(0, nullptr, 1, 0, nullptr));
    EXPECT_EQ(1u, SetSoundVolume(0.5f));
    EXPECT_FLOAT_EQ(0.0f, GetSoundVolume());
    EXPECT_EQ(1u, ReleaseSoundOutput());
    // Nonsense from the core is refused the same way, without asking the device.
    device.openFails = false;
    for (auto bad : {std::pair<int, int>{0, 735}, {44100, 0}, {-1, 735}, {44100, -735}, {44100, 1 << 30}}) {
        InitSoundOutput(bad.first, bad.second, nullptr);
        EXPECT_FALSE(GetSoundOutputState().ready) << bad.first << "/" << bad.second;
    }
    EXPECT_EQ(1, device.opens);
}

TEST_F(Sound, ReleaseStopsAndClosesTheDevice) {
    Open();
    SoundFrameTick(false);
    EXPECT_EQ(0u, ReleaseSoundOutput());
    EXPECT_EQ(1, device.closes);
    EXPECT_FALSE(GetSoundOutputState().ready);
    EXPECT_EQ(1u, ReleaseSoundOutput());
}

TEST(SoundSdl, PlaysThroughSdlAudio) {
    SetSoundDevice(nullptr);
    std::vector<int16_t> fallback(kSpf * 2, 1000);
    InitSoundOutput(kRate, kSpf, fallback.data());
    ASSERT_TRUE(GetSoundOutputState().ready);
    EXPECT_EQ(0u, SoundFrameTick(true));
    EXPECT_EQ(0u, SetSoundVolume(0.9f));
    // The audio thread consumes the buffer (when this machine has an audio driver at all:
    // without one named, a short look is enough).
    const auto deadline = std::chrono::steady_clock::now() +
                          (std::getenv("SDL_AUDIODRIVER") ? testsupport::kWaitLimit : std::chrono::seconds(5));
    while (GetSoundOutputState().playCursor == 0 && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(0u, SoundFrameTick(true));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (std::getenv("SDL_AUDIODRIVER")) {
        EXPECT_NE(0u, GetSoundOutputState().playCursor);
    }
    EXPECT_EQ(0u, ReleaseSoundOutput());
}

// Whatever drivers this machine has: no lines of the sound libraries on stderr, and at most
// the one debug line that says the sound is silent.
TEST(SoundSdl, OpensQuietlyWithTheMachinesOwnDriver) {
    const char* set = std::getenv("SDL_AUDIODRIVER");
    const std::string driver = set ? set : "";
    unsetenv("SDL_AUDIODRIVER");
    setenv("TOLVEX_DEBUG", "1", 1);
    SetSoundDevice(nullptr);
    std::vector<int16_t> fallback(kSpf * 2, 0);
    testing::internal::CaptureStderr();
    InitSoundOutput(kRate, kSpf, fallback.data());
    const bool ready = GetSoundOutputState().ready;
    SoundFrameTick(true);
    ReleaseSoundOutput();
    const std::string text = testing::internal::GetCapturedStderr();
    unsetenv("TOLVEX_DEBUG");
    if (set) setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    EXPECT_TRUE(ready);
    EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_LE(lines, 1u) << text;
    if (lines == 1) {
        EXPECT_EQ(text.rfind("tolvex: ", 0), 0u) << text;
    }
}

}  // namespace

