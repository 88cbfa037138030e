// The game session runner around the stand-in core, on Irrlicht's null video device: the
// per-frame cost of what the runner does besides stepping the core (input poll, history
// and replay recording, sound, the picture's copy into its texture), with the core's own
// cost subtracted, as a ratio to a 16.67 ms frame; the fastest local replay in frames per
// second as a ratio to 60. Then, separately, the whole frame as the player gets it, through
// the OpenGL device (Mesa's software GL under Xvfb): run it as
//   bash tools/xvfb-test.sh build/bench/bench_session_runner_bench
// Without a display the OpenGL benchmark is skipped.
// The frame pacer runs on a clock that only moves when it waits, so no time is slept.
#include <benchmark/benchmark.h>
#include <irrlicht.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/FramePacer.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/Input.h"
#include "emuvs/InputBackend.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "emuvs/SoundOutputDevice.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kFrames = 1200;
constexpr double kFrameMicros = 1e6 / 60.0;

uint64_t g_now = 1000000;
uint64_t PacerNow() { return g_now; }
void PacerSleep(int64_t micros) {
    if (micros > 0) g_now += uint64_t(micros);
}

// Keys 0x10.. for bindings 0 to 9, a new mix every few frames.
class Keyboard final : public InputBackend {
public:
    uint32_t reads = 0;
    bool Open() override { return true; }
    void Close() override {}
    bool ReadKeyboard(uint8_t state[256]) override {
        std::memset(state, 0, 256);
        uint32_t mix = (((reads++ / 7) * 2654435761u) >> 20) & 0x3F0;
        for (int i = 0; i < 10; ++i)
            if (mix & (1u << i)) state[0x10 + i] = 0x80;
        return true;
    }
    int JoystickCount() override { return 0; }
    std::unique_ptr<JoystickDevice> OpenJoystick(int) override { return nullptr; }
};

class Silent final : public SoundDevice {
public:
    bool Open(int, LoopingSoundBuffer*) override { return true; }
    bool Start() override { return true; }
    bool IsAlive() override { return true; }
    void Close() override {}
};

// A program folder in /tmp with the build's stand-in cores and initial states.
struct Game {
    fs::path dir, old;
    Keyboard keyboard;
    Silent sound;
    bool ready = false;

    Game() {
        const fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        dir = fs::temp_directory_path() / ("session-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "Replay");
        fs::copy(bin / "Init", dir / "Init", fs::copy_options::recursive);
        for (const char* lib : {"libkormain.so", "libkorlead.so", "libkorfoll.so"})
            fs::create_symlink(bin / lib, dir / lib);
        old = fs::current_path();
        fs::current_path(dir);
        SetInputBackend(&keyboard);
        SetSoundDevice(&sound);
        ready = LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr) == 0;
        SetPacerClock(PacerNow, PacerSleep);
    }
    ~Game() {
        UnloadEmulatorCores();
        SetPacerClock(nullptr, nullptr);
        SetInputBackend(nullptr);
        SetSoundDevice(nullptr);
        SetGameVideoContext(nullptr, nullptr, nullptr);
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

Game& TheGame() {
    static Game game;
    return game;
}

// One device of each kind for the program (a second window in one process does not always
// come up); the picture goes into the one a benchmark selects.
irr::IrrlichtDevice* Device(irr::video::E_DRIVER_TYPE type) {
    static irr::IrrlichtDevice* devices[irr::video::EDT_COUNT] = {};
    irr::IrrlichtDevice*& device = devices[type];
    if (!device) {
        irr::SIrrlichtCreationParameters p;
        p.DriverType = type;
        p.WindowSize = irr::core::dimension2du(640, 480);
        p.Vsync = false;
        p.LoggingLevel = irr::ELL_NONE;
        device = irr::createDeviceEx(p);
    }
    if (device) SetGameVideoContext(device, device->getVideoDriver(), device->getSceneManager());
    return device;
}

int32_t g_stopAt = 0;
int32_t g_drawn = 0;
void CountFrames(const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*, uint8_t) {
    if (++g_drawn == g_stopAt) RequestSessionStop();
}

SessionStartRecord Record() {
    SessionStartRecord record;
    ClearSessionStartRecord(&record);
    for (uint32_t& key : record.keyBindings) key = kKeyCleared;
    for (int i = 0; i < 10; ++i) record.keyBindings[i] = 0x10 + uint32_t(i);
    for (uint32_t& key : record.comboKeys) key = kKeyCleared;
    record.participantCount = 1;
    record.gameVolume = 1.0f;
    return record;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// CPU seconds of every thread of the program: what the runner costs, whatever else the
// machine is busy with.
double CpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The core alone: the same frames with the same kind of input and a picture each.
double CoreSecondsPerFrame() {
    std::vector<uint8_t> frame(size_t(g_coreWidth) * g_coreHeight * 2);
    std::vector<uint8_t> audio(size_t(g_coreSamplesPerFrame) * 4);
    KorBootInf& core = g_korleadInf;
    uint32_t a, b, w, h;
    double fps;
    int32_t players;
    uint8_t info[kGameInfoBytes];
    core.init(g_coreRomName, &a, &b, &w, &h, &fps, 0, &players);
    core.setVideo(int32_t(g_coreWidth * 2), 2, nullptr, nullptr, 0, players);
    core.loadGame(nullptr, info, kCoreInstanceRuntime, g_corePatchPath);
    uint32_t size = g_stateSize;
    core.loadState(g_initialState, &size);
    uint32_t words[8] = {};
    const double start = CpuNow();
    for (int32_t f = 0; f < kFrames; ++f) {
        words[0] = (((uint32_t(f) / 7) * 2654435761u) >> 20) & 0x3F0;
        uint8_t* memory = nullptr;
        core.runFrame(words, frame.data(), audio.data(), &memory);
    }
    const double seconds = (CpuNow() - start) / kFrames;
    core.exit();
    return seconds;
}

// CPU seconds per frame of sessions of kFrames frames, on the selected device.
bool RunSessions(benchmark::State& state, double* session, double* core) {
    for (auto _ : state) {
        SessionStartRecord record = Record();
        SetSessionStartRecord(&record);
        g_stopAt = kFrames;
        g_drawn = 0;
        SetGameStateCallback(CountFrames);
        const double start = CpuNow();
        if (RunGameSession() != 0) {
            state.SkipWithError("the session failed to start");
            return false;
        }
        *session += (CpuNow() - start) / kFrames;
        if (core) *core += CoreSecondsPerFrame();
    }
    return true;
}

void BM_RunnerFrame(benchmark::State& state) {
    Game& game = TheGame();
    if (!game.ready || !Device(irr::video::EDT_NULL)) {
        state.SkipWithError("no stand-in game: run from a full build");
        return;
    }
    double session = 0, core = 0;
    if (!RunSessions(state, &session, &core)) return;
    const double n = double(state.iterations());
    const double aroundMicros = (session - core) / n * 1e6;
    state.counters["runner_us_per_frame"] = session / n * 1e6;
    state.counters["core_us_per_frame"] = core / n * 1e6;
    state.counters["around_core_us"] = aroundMicros;
    state.counters["ratio_to_frame"] = aroundMicros / kFrameMicros;
}
BENCHMARK(BM_RunnerFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole frame on the OpenGL device: core, runner, the picture's upload, drawing and
// the hand-over to the X server.
void BM_WholeFrameOpenGL(benchmark::State& state) {
    Game& game = TheGame();
    if (!game.ready) {
        state.SkipWithError("no stand-in game: run from a full build");
        return;
    }
    if (!Device(irr::video::EDT_OPENGL)) {
        state.SkipWithError("no display: run under tools/xvfb-test.sh");
        return;
    }
    double session = 0;
    if (!RunSessions(state, &session, nullptr)) return;
    const double micros = session / double(state.iterations()) * 1e6;
    state.counters["frame_us"] = micros;
    state.counters["ratio_to_frame"] = micros / kFrameMicros;
}
BENCHMARK(BM_WholeFrameOpenGL)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FastestReplay(benchmark::State& state) {
    Game& game = TheGame();
    if (!game.ready || !Device(irr::video::EDT_NULL)) {
        state.SkipWithError("no stand-in game: run from a full build");
        return;
    }
    // The replay to play: one session of kFrames frames.
    SessionStartRecord record = Record();
    SetSessionStartRecord(&record);
    g_stopAt = kFrames;
    g_drawn = 0;
    SetGameStateCallback(CountFrames);
    if (RunGameSession() != 0) {
        state.SkipWithError("the session failed to start");
        return;
    }
    double fps = 0;
    for (auto _ : state) {
        record.participantCount = 0;
        record.playFlags = kPlayLocalReplay;
        CopySessionText(record.replayName, kSessionReplayNameUnits, u"LastReplay.evp");
        SetSessionStartRecord(&record);
        SetReplayPositionCallback([](int32_t, int32_t current) {
            if (current == 0) SetEmulationSpeed(kMaxEmulationSpeed);
        });
        const auto start = Clock::now();
        if (RunGameSession() != 0) {
            state.SkipWithError("the replay failed to start");
            return;
        }
        fps += kFrames / Seconds(start);
    }
    fps /= double(state.iterations());
    state.counters["replay_fps"] = fps;
    state.counters["ratio_to_60"] = fps / 60.0;
}
BENCHMARK(BM_FastestReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
