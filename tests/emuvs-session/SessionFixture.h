// What the game session tests share: a program folder with the stand-in cores and a real
// initial state, an OpenGL device for the game picture (the tests run under Xvfb), a
// scripted keyboard, a frame pacer on a hand-made clock, and the records of the offline
// game and the local replay.
#pragma once
#include <dlfcn.h>

#include <irrlicht.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../emuvs-core/CoreTestFolder.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/CorePacerLink.h"
#include "emuvs/FramePacer.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/Input.h"
#include "emuvs/InputBackend.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "emuvs/SoundOutputDevice.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/LiveLoop.h"
#include "stubs/cores/ToyMachine.h"
#include "tests/support/StandInCore.h"

namespace sessiontest {

namespace fs = std::filesystem;

// Scan codes of bindings 0 to 12 (directions, six buttons, select, start, coin).
constexpr uint8_t kFirstScanCode = 0x10;
constexpr int kScriptedBindings = 13;

// The keyboard as a script: keys held at the n-th read of the session.
class ScriptedKeyboard final : public InputBackend {
public:
    // Keys held at read n: bit i holds binding i.
    std::function<uint32_t(uint32_t read)> script = [](uint32_t) { return 0u; };
    bool openFails = false;
    uint32_t reads = 0;

    bool Open() override { return !openFails; }
    void Close() override {}
    bool ReadKeyboard(uint8_t state[256]) override {
        std::memset(state, 0, 256);
        const uint32_t held = script(reads++);
        for (int i = 0; i < kScriptedBindings; ++i)
            if (held & (1u << i)) state[kFirstScanCode + i] = 0x80;
        return true;
    }
    int JoystickCount() override { return 0; }
    std::unique_ptr<JoystickDevice> OpenJoystick(int) override { return nullptr; }
};

// A sound device that takes the output's buffer and plays nothing; it counts what the
// session asked of it.
class SilentDevice final : public SoundDevice {
public:
    int opens = 0, starts = 0;
    bool Open(int, LoopingSoundBuffer*) override { return ++opens, true; }
    bool Start() override { return ++starts, true; }
    bool IsAlive() override { return true; }
    void Close() override {}
};

// A busy player: a different mix of directions and buttons every few frames, released
// now and then. Never two opposite directions (the input layer settles those by chance),
// nor start or coin.
inline uint32_t BusyPlayer(uint32_t read) {
    const uint32_t phase = read / 7;
    if (phase % 5 == 4) return 0;
    uint32_t mix = ((phase * 2654435761u) >> 20) & 0x3FF;
    if ((mix & 3u) == 3u) mix &= ~2u;
    if ((mix & 12u) == 12u) mix &= ~8u;
    return mix;
}

// A pacer clock that moves only when the pacer waits: every frame is on time and no
// test waits for real frame periods.
inline uint64_t g_pacerNow = 1000000;
inline uint64_t PacerNow() { return g_pacerNow; }
inline void PacerSleep(int64_t micros) {
    if (micros > 0) g_pacerNow += uint64_t(micros);
}

using testsupport::MakeInitialState;

// One game session as the main loop's play pass runs it: its result and error text kept
// where the windows read them.
inline void RunLoopSession() {
    g_lastSessionResult = RunGameSession();
    if (g_lastSessionResult != 0) {
        const std::u16string error = GetCoreErrorText();
        std::copy(error.begin(), error.end() + 1, g_lastSessionError);
    } else {
        g_lastSessionError[0] = 0;
    }
}

inline uint32_t Fnv(const uint8_t* bytes, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

inline std::string ErrorText() { return U16ToUtf8(GetCoreErrorText()); }

// One device for the whole test program (a second device in one process does not always
// get its window); the picture goes into it. Irrlicht's software driver keeps the game
// texture's 16-bit format and needs no GL: these tests are about the runner, the OpenGL
// picture has its own tests, and Mesa's shader compiler leaks under LeakSanitizer.
inline irr::IrrlichtDevice* g_device = nullptr;

class DeviceEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        irr::SIrrlichtCreationParameters p;
        p.DriverType = irr::video::EDT_SOFTWARE;
        p.WindowSize = irr::core::dimension2du(320, 240);
        p.Doublebuffer = false;  // what is drawn stays readable
        g_device = irr::createDeviceEx(p);
        InitTimers();
    }
    void TearDown() override {
        SetGameVideoContext(nullptr, nullptr, nullptr);
        FreeTimers();
        if (g_device) g_device->drop();
        g_device = nullptr;
    }
};
inline ::testing::Environment* const g_deviceEnvironment =
    ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(g_device, nullptr) << "no display";
        HandOverDevice();
        SetInputBackend(&keyboard_);
        SetSoundDevice(&sound_);
        SetPacerClock(PacerNow, PacerSleep);
    }
    void TearDown() override {
        UnloadEmulatorCores();
        SetInputBackend(nullptr);
        SetSoundDevice(nullptr);
        SetPacerClock(nullptr, nullptr);
        ForgetSessionWindowCallbacks();
    }

    static void HandOverDevice() {
        SetGameVideoContext(g_device, g_device->getVideoDriver(), g_device->getSceneManager());
    }

    // Loads `rom` from a fresh program folder with a matching initial-state file (and the
    // game's match scenario in ROMs when `withScenario`).
    void LoadGame(const std::string& rom, const std::string& folderName, bool withScenario = false) {
        folder_.reset();  // back to the first working directory before the next folder
        folder_ = std::make_unique<coretest::ProgramFolder>(folderName);
        folder_->LinkStandardCores();
        if (withScenario) {
            fs::create_directories("ROMs");
            const fs::path scenario = fs::path(TOLVEX_SOURCE_DIR) / "stubs/cores/scenarios" / (rom + ".scn");
            fs::copy_file(scenario, "ROMs/" + rom + ".scn");
        }
        std::vector<uint8_t> state = MakeInitialState(rom);
        ASSERT_FALSE(state.empty());
        folder_->WriteFile("Init/" + rom + ".int", state);
        ASSERT_EQ(LoadEmulatorCores(Utf8ToU16(rom).c_str(), nullptr, nullptr, nullptr), 0u) << ErrorText();
    }

    // The bindings of the scripted keyboard, no combination keys, default sound.
    static SessionStartRecord BaseRecord() {
        SessionStartRecord record;
        ClearSessionStartRecord(&record);
        for (uint32_t& key : record.keyBindings) key = kKeyCleared;
        for (int i = 0; i < kScriptedBindings; ++i) record.keyBindings[i] = kFirstScanCode + uint32_t(i);
        for (uint32_t& key : record.comboKeys) key = kKeyCleared;
        record.gameVolume = 1.0f;
        return record;
    }
    // What the offline game starts with, saving its final state into `finalState`.
    SessionStartRecord OfflineRecord() {
        SessionStartRecord record = BaseRecord();
        record.participantCount = 1;
        finalState_.assign(g_stateSize, 0);
        record.stateFlags = kStateSave;
        record.stateBufferSize = g_stateSize;
        record.saveStateBuffer = finalState_.data();
        return record;
    }
    SessionStartRecord ReplayRecord(const std::u16string& file) {
        SessionStartRecord record = OfflineRecord();
        record.participantCount = 0;
        record.playFlags = kPlayLocalReplay;
        CopySessionText(record.replayName, kSessionReplayNameUnits, file.c_str());
        return record;
    }

    uint32_t FinalStateHash() const { return Fnv(finalState_.data(), finalState_.size()); }

    // Runs an offline game of `frames` frames with the keyboard script; 0 or 1.
    int32_t RunOffline(int32_t frames) {
        SessionStartRecord record = OfflineRecord();
        SetSessionStartRecord(&record);
        StopAfter(frames);
        keyboard_.reads = 0;
        return RunGameSession();
    }

    // A match as its players played it: `rom` with its match scenario (LoadGame), then an
    // offline game of `frames` frames with the busy player, which writes
    // Replay/<rom>/LastReplay.evp.
    void RecordScenarioMatch(const std::string& rom, const std::string& folderName, int32_t frames) {
        ASSERT_NO_FATAL_FAILURE(LoadGame(rom, folderName, true));
        keyboard_.script = BusyPlayer;
        ASSERT_EQ(RunOffline(frames), 0) << ErrorText();
        SetGameStateCallback(nullptr);
    }

    // The game-state callback stops the session after that many drawn frames.
    static void StopAfter(int32_t drawnFrames) {
        drawnStop_ = drawnFrames;
        drawn_ = 0;
        endings_ = 0;
        SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                                uint8_t ending) {
            ++drawn_;
            if (ending) ++endings_;
            if (drawn_ == drawnStop_) RequestSessionStop();
        });
    }

    fs::path ReplayPath(const std::string& game, const std::string& file) const {
        return folder_->Dir() / "Replay" / game / file;
    }

    static inline int32_t drawnStop_ = 0;
    static inline int32_t drawn_ = 0;
    static inline int32_t endings_ = 0;
    ScriptedKeyboard keyboard_;
    SilentDevice sound_;
    std::unique_ptr<coretest::ProgramFolder> folder_;
    std::vector<uint8_t> finalState_;
};

}  // namespace sessiontest
