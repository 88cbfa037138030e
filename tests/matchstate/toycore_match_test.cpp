// The readers on the stand-in core's memory block: its scenarios poke the memory image inside
// the machine step, so rounds and plays come out of the running game.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "../emuvs-core/CoreTestFolder.h"
#include "emuvs/CoreInterface.h"
#include "matchstate/MatchState.h"
#include "stubs/cores/ToyMachine.h"

namespace {

namespace fs = std::filesystem;
using toycore::kInputButton1;
using toycore::kInputStart;

// Holds one loaded copy of the core library and its six entry points, each resolved by name with
// dlsym. The pointers stay null if the library or a symbol is absent, and SetUp checks only the
// handle. As the fixture member `core_`, it is opened when each test starts and closed when it
// ends.
struct Core {
    void* handle = nullptr;
    KorbootInitFn init = nullptr;
    KorbootLoadGameFn load = nullptr;
    KorbootRunFrameFn run = nullptr;
    KorbootSaveStateFn save = nullptr;
    KorbootLoadStateFn restore = nullptr;
    KorbootExitFn exit = nullptr;
    // Filled by init in Start and passed on to the collector as the seat count in Frame and to
    // InstallMatchReader.
    int32_t players = 0;
    // Buffer of kGameInfoBytes that Start hands to load; nothing in these tests reads it back.
    uint8_t info[kGameInfoBytes];

    Core() {
        handle = dlopen((coretest::kBinDir / "libkorlead.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        init = reinterpret_cast<KorbootInitFn>(dlsym(handle, "KorbootInit"));
        load = reinterpret_cast<KorbootLoadGameFn>(dlsym(handle, "KorbootLoadGame"));
        run = reinterpret_cast<KorbootRunFrameFn>(dlsym(handle, "KorbootRunFrame"));
        save = reinterpret_cast<KorbootSaveStateFn>(dlsym(handle, "KorbootSaveState"));
        restore = reinterpret_cast<KorbootLoadStateFn>(dlsym(handle, "KorbootLoadState"));
        exit = reinterpret_cast<KorbootExitFn>(dlsym(handle, "KorbootExit"));
    }
    // Calls the core's exit before dlclose so that exit runs while the library is still mapped;
    // when dlopen failed, neither is called.
    ~Core() {
        if (handle) {
            exit();
            dlclose(handle);
        }
    }
    // Returns -1 only when init fails; otherwise it returns load's result as it stands. The
    // bad-scenario test expects 1, which only load can give, so scenario lines are checked during
    // load. Width, height and frame rate are read into locals and then dropped.
    int32_t Start(const std::u16string& rom) {
        uint32_t a, b, w, h;
        double fps;
        if (init(rom.c_str(), &a, &b, &w, &h, &fps, 0, &players) != 0) return -1;
        return load(nullptr, info, kCoreInstanceRuntime, nullptr);
    }
    // One frame with `inputs`, then the collector on the block it hands back.
    uint8_t* Frame(const uint32_t* inputs = nullptr) {
        // All eight seats default to no input when the caller passes none.
        uint32_t none[8] = {};
        uint8_t* memory = nullptr;
        run(inputs ? inputs : none, nullptr, nullptr, &memory);
        // Identity map: seat i of the collector reads input slot i, for all eight slots.
        const uint8_t map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        // Runs after every machine step so the installed reader sees the block that this frame's
        // run returned. Without an installed reader the tests only look at the memory.
        CollectMatchState(memory, map, players, -1, nullptr);
        return memory;
    }
    // Two calls: the first with a null buffer only asks for the size, the second fills a buffer of
    // that size.
    std::vector<uint8_t> Save() {
        uint32_t size = 0;
        save(nullptr, &size);
        std::vector<uint8_t> state(size);
        save(state.data(), &size);
        return state;
    }
};

// Takes a copy of the collector's current record so that assertions work on a snapshot.
GameStateRecord State() {
    GameStateRecord s;
    GetMatchState(&s);
    return s;
}

class ToyCoreMatch : public ::testing::Test {
protected:
    // A fresh program folder per test, with an empty ROMs directory for Scenario to write into. A
    // failed dlopen stops the test here and reports dlerror's text.
    void SetUp() override {
        folder_ = std::make_unique<coretest::ProgramFolder>("toymatch");
        fs::create_directories("ROMs");
        ASSERT_NE(core_.handle, nullptr) << dlerror();
    }
    // Removes any installed reader so the next test starts with none.
    void TearDown() override { RemoveMatchReader(); }
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before Start reads it.
    void Scenario(const std::string& rom, const std::string& text) { std::ofstream("ROMs/" + rom + ".scn") << text; }
    void ShippedScenario(const std::string& rom) {
        fs::copy_file(fs::path(TOLVEX_SOURCE_DIR) / "stubs/cores/scenarios" / (rom + ".scn"), "ROMs/" + rom + ".scn");
    }

    Core core_;
    std::unique_ptr<coretest::ProgramFolder> folder_;
};

// 600 frames with no input; the shipped kof98 scenario alone drives both rounds.
TEST_F(ToyCoreMatch, ShippedKof98ScenarioPlaysTwoRounds) {
    ShippedScenario("kof98");
    ASSERT_EQ(core_.Start(u"kof98"), 0);
    ASSERT_EQ(InstallMatchReader(u"kof98", core_.players, 0), 0);
    for (int f = 0; f < 600; ++f) core_.Frame();
    const GameStateRecord s = State();
    EXPECT_EQ(s.versus[0].wins, 1u);
    EXPECT_EQ(s.versus[1].wins, 1u);
    EXPECT_EQ(s.versus[0].inGame, 1);
    MatchSummary summary;
    GetMatchSummary(&summary);
    EXPECT_EQ(summary.versus.roundsEnded, 1);
    EXPECT_EQ(summary.versus.lastWinner, 1);
}

TEST_F(ToyCoreMatch, ShippedScenariosOfTheOtherGames) {
    // One Core is restarted for each ROM, and the reader is removed at the end of each pass so
    // that every ROM installs its own.
    for (const char* rom : {"sf2ce", "kof97", "wof", "ddsom", "kov"}) {
        SCOPED_TRACE(rom);
        ShippedScenario(rom);
        const std::u16string wide(rom, rom + std::strlen(rom));
        ASSERT_EQ(core_.Start(wide), 0);
        ASSERT_EQ(InstallMatchReader(wide.c_str(), core_.players, 0), 0);
        uint32_t inputs[8] = {};
        for (int f = 0; f < 600; ++f) {
            // Each button is held for frame 400 only and released on every other frame.
            inputs[1] = f == 400 ? kInputButton1 : 0;  // wof's seat 1 joins
            inputs[2] = f == 400 ? kInputStart : 0;    // ddsom's seat 2 joins
            core_.Frame(inputs);
        }
        const GameStateRecord s = State();
        // Versus titles are checked by wins and losses, co-op titles by score gain and play state.
        if (s.kind == kMatchVersus) {
            EXPECT_EQ(s.versus[0].wins, 1u);
            // Each counted round gives one loss for each win, so the two totals must match.
            EXPECT_EQ(s.versus[0].losses + s.versus[1].losses, s.versus[0].wins + s.versus[1].wins);
        } else {
            EXPECT_GT(s.coop[0].bestGain, 0);
            EXPECT_EQ(s.coop[0].inPlay, 0);
        }
        const std::string name(rom);
        if (name == "wof") {
            EXPECT_EQ(s.coop[1].inPlay, 1);
        }
        if (name == "ddsom") {
            EXPECT_EQ(s.coop[2].inPlay, 1);
        }
        if (name == "kof97") {
            EXPECT_EQ(s.versus[1].losses, 1u);
            EXPECT_TRUE(fs::exists("p1Hero.txt"));
            EXPECT_TRUE(fs::exists("p2Hero.txt"));
        }
        RemoveMatchReader();
    }
}

// The scenario runs inside the machine step: a state saved before a poke and loaded again
// meets the poke again.
TEST_F(ToyCoreMatch, ScenarioRepeatsFromASavedState) {
    // Each line is a trigger, a width in bits, an address and a value. The first line pokes 16
    // bits when the frame count reaches 5. The second pokes 8 bits when seat 1 presses button 1.
    // Text after # is ignored.
    Scenario("kof98", "5 16 0x20000 0xBEEF\nbutton1:1 8 0x20002 0x7E # seat 1's button\n");
    ASSERT_EQ(core_.Start(u"kof98"), 0);
    core_.Frame();
    const std::vector<uint8_t> early = core_.Save();
    uint8_t* memory = nullptr;
    for (int f = 1; f <= 5; ++f) memory = core_.Frame();
    // Reads the 16-bit poke back low byte first, which matches the value 0xBEEF written by the
    // scenario.
    EXPECT_EQ(memory[0x20000] | memory[0x20001] << 8, 0xBEEF);
    // The button poke has not happened yet, because no input has been given so far.
    EXPECT_EQ(memory[0x20002], 0);
    const uint32_t press[8] = {0, kInputButton1};
    memory = core_.Frame(press);
    EXPECT_EQ(memory[0x20002], 0x7E);
    const std::vector<uint8_t> late = core_.Save();

    // restore takes the size by pointer, so the vector's size is copied into a local first.
    uint32_t size = uint32_t(early.size());
    ASSERT_EQ(core_.restore(early.data(), &size), 0);
    for (int f = 1; f <= 5; ++f) core_.Frame();
    core_.Frame(press);
    // The same frames and presses after the restore give a byte-identical state. This shows both
    // the timed poke and the button poke are replayed from the saved state.
    EXPECT_EQ(core_.Save(), late);
}

// Each bad line follows a comment, a blank line and a valid poke, so a failed load can only come
// from the bad line. The cases are a width of 24, a missing value, an address at 0x40000, 256 in 8
// bits, a word as the frame, seat 9, a 32-bit write at 0x3FFFE that runs past the end, an extra
// field, a non-numeric seat and a negative frame.
TEST_F(ToyCoreMatch, BadScenarioLinesFailTheLoad) {
    const char* bad[] = {"12 24 0x100 1\n",      "12 8 0x100\n",         "12 8 0x40000 1\n", "12 8 0x100 256\n",
                         "soon 8 0x100 1\n",     "start:9 8 0x100 1\n",  "12 32 0x3FFFE 1\n", "12 8 0x100 1 2\n",
                         "button1:x 8 0x10 1\n", "-1 8 0x100 1\n"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        Scenario("kof98", std::string("# fine\n\n1 8 0x10 1\n") + line);
        EXPECT_EQ(core_.Start(u"kof98"), 1);
    }
    // The last four bytes below 0x40000 take a full 32-bit value, which sets the upper edge for
    // the address cases above.
    Scenario("kof98", "1 32 0x3FFFC 0xFFFFFFFF\n");
    EXPECT_EQ(core_.Start(u"kof98"), 0);
}

// The block begins with a table of area pointers; the test copies its first three entries.
TEST_F(ToyCoreMatch, PointerTableTitlesGetTheirAreas) {
    // contra's seat 0 starts with its flags in the CPU RAM area and scores 100 per unit.
    Scenario("contra", "1 8 0x30090 1\n1 8 0x30018 5\n1 16 0x307E2 3\n10 16 0x307E2 10\n20 8 0x30038 1\n");
    ASSERT_EQ(core_.Start(u"contra"), 0);
    ASSERT_EQ(InstallMatchReader(u"contra", core_.players, 0), 0);
    uint8_t* block = nullptr;
    for (int f = 0; f < 30; ++f) block = core_.Frame();
    uint8_t* entries[3];
    std::memcpy(entries, block, sizeof entries);
    // Entry 1 has no area for this title and stays null.
    EXPECT_EQ(entries[1], nullptr);
    // Entries 0 and 2 point into one image, at the same distance apart as the two toycore area
    // constants.
    EXPECT_EQ(entries[2] - entries[0], int(toycore::kTableSecondArea - toycore::kTableCpuRam));
    const GameStateRecord s = State();
    EXPECT_EQ(s.coop[0].bestGain, 700);
    EXPECT_EQ(s.coop[0].inPlay, 0);
}

}  // namespace
