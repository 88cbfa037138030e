/*
 * Checks how the core loader brings up the three core libraries from symlinks in a throw-away
 * program folder, and what it leaves in the global state after a successful load, after an unload
 * and after each kind of failure. A successful load depends on a core library for each of the
 * three families and an initial-state file whose size matches the core's state. The test then
 * reads back the frame geometry, the ROM check value, the state buffers, the slot locks and the
 * frame pacer period. The LoaderTest fixture unloads after every test, so a failing case cannot
 * leave a library mapped for the next one. A closing test covers the patch-path rules and the
 * single buffer they return.
 */
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreTestFolder.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/FramePacer.h"
#include "platform/Paths.h"
#include "base/TextConv.h"
#include "stubs/cores/ToyMachine.h"

namespace {

using coretest::AnyCoreMapped;
using coretest::IsMapped;
using coretest::kBinDir;
using coretest::kTestCores;
using coretest::ProgramFolder;

// Copies the loader's error text into a std::u16string, so that EXPECT_EQ compares the characters
// rather than two pointers.
std::u16string ErrorText() { return GetCoreErrorText(); }

std::vector<uint8_t> StateSizedFile(size_t size = toycore::kStateBytes) {
    return std::vector<uint8_t>(size, 0x5A);
}

uint32_t ToyCheckValue(const std::u16string& rom) {
    uint32_t h = 2166136261u;
    for (char16_t c : rom) {
        h = (h ^ uint8_t(c)) * 16777619u;
        h = (h ^ uint8_t(c >> 8)) * 16777619u;
    }
    return h;
}

class LoaderTest : public ::testing::Test {
protected:
    // Unloading here is harmless after a test that has already unloaded or never loaded. It lets
    // the check below catch any core library that is still mapped.
    void TearDown() override {
        UnloadEmulatorCores();
        EXPECT_FALSE(AnyCoreMapped());
    }
};

TEST_F(LoaderTest, LoadsTheGameAndUnloadsEverything) {
    ProgramFolder folder("load");
    folder.LinkStandardCores();
    folder.WriteFile("Init/kof98.int", StateSizedFile());

    int progressCalls = 0;
    // A lambda with no captures is needed to get a plain function pointer for the progress
    // callback. So the counter is reached through this static pointer, set just before the call.
    static int* calls;
    calls = &progressCalls;
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, [](double) { return ++*calls, 0; }, nullptr), 0u)
        << U16ToUtf8(ErrorText());
    EXPECT_TRUE(AreEmulatorCoresLoaded());
    EXPECT_EQ(ErrorText(), u"");
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(g_coreWidth, 304u);
    EXPECT_EQ(g_coreHeight, 224u);
    EXPECT_EQ(g_coreSampleRate, 44100u);
    EXPECT_EQ(g_coreSamplesPerFrame, 745u);
    EXPECT_DOUBLE_EQ(g_coreFrameRate, 59.1856);
    EXPECT_EQ(GetCorePlayerCount(), 2);
    EXPECT_EQ(GetStateSize(), toycore::kStateBytes);
    EXPECT_EQ(GetRomCheckValue(), ToyCheckValue(u"kof98"));
    EXPECT_EQ(std::u16string(g_coreRomName), u"kof98");
    EXPECT_EQ(std::u16string(g_sessionGameName), u"kof98");
    ASSERT_NE(g_initialState, nullptr);
    ASSERT_NE(g_workState, nullptr);
    EXPECT_EQ(g_initialState[0], 0x5A);
    EXPECT_EQ(g_coreSlots[CoreSlotKorlead].inf, &g_korleadInf);
    EXPECT_EQ(g_coreSlots[CoreSlotKorfoll].inf, &g_korfollInf);
    EXPECT_TRUE(g_coreSlots[0].lock && g_coreSlots[1].lock && g_replayRingLock);
    // The frame pacer runs at the game's rate.
    EXPECT_EQ(GetFramePacerState().period, int64_t(1000000 / 59.1856));
    for (const KorBootInf* inf : {&g_kormainInf, &g_korleadInf, &g_korfollInf}) {
        EXPECT_NE(inf->entry1, nullptr);
        EXPECT_NE(inf->setVideo, nullptr);
    }
    // Three libraries, three instances: korlead is loaded but not initialised.
    uint32_t size = toycore::kStateBytes;
    std::vector<uint8_t> state(size);
    EXPECT_NE(g_korleadInf.saveState(state.data(), &size), 0);
    EXPECT_EQ(g_kormainInf.saveState(state.data(), &size), 0);
    EXPECT_TRUE(IsMapped("libkormain.so") && IsMapped("libkorlead.so") && IsMapped("libkorfoll.so"));

    EXPECT_EQ(UnloadEmulatorCores(), 0u);
    EXPECT_FALSE(AreEmulatorCoresLoaded());
    EXPECT_FALSE(AnyCoreMapped());
    EXPECT_EQ(GetStateSize(), 0u);
    EXPECT_EQ(GetRomCheckValue(), 0u);
    EXPECT_EQ(g_initialState, nullptr);
    EXPECT_EQ(g_kormainInf.init, nullptr);
    EXPECT_EQ(g_coreSlots[0].inf, nullptr);
    EXPECT_FALSE(g_coreSlots[0].lock || g_replayRingLock);
    EXPECT_EQ(std::u16string(g_coreRomName), u"");
}

// Each case arranges the folder, then expects return code 1, its own error text and a state as
// empty as after an unload. The case whose suffix climbs out of the folder fails as if kormain
// were missing. The wide variant fails on the file size because its state is larger than the
// standard-size file.
TEST_F(LoaderTest, FailuresGiveTheirTextAndLeaveNothingLoaded) {
    struct Case {
        const char* label;
        const char16_t* rom;
        const char16_t* suffix;
        const char16_t* text;
        void (*arrange)(ProgramFolder&);
    } cases[] = {
        {"no kormain", u"kof98", u"_x", u"无法载入kormain.dll", [](ProgramFolder&) {}},
        {"no korlead", u"kof98", u"_x", u"无法载入korlead.dll",
         [](ProgramFolder& f) { f.Link("kormain", "_x", kBinDir / "libkormain.so"); }},
        {"no korfoll", u"kof98", u"_x", u"无法载入korfoll.dll",
         [](ProgramFolder& f) {
             f.Link("kormain", "_x", kBinDir / "libkormain.so");
             f.Link("korlead", "_x", kBinDir / "libkorlead.so");
         }},
        {"entry missing", u"kof98", u"_x", u"装载KorBootInf失败",
         [](ProgramFolder& f) {
             f.Link("kormain", "_x", kBinDir / "libkormain.so");
             f.Link("korlead", "_x", kTestCores / "libtoycore_noentry.so");
             f.Link("korfoll", "_x", kBinDir / "libkorfoll.so");
         }},
        {"suffix leaves the folder", u"kof98", u"/../../bin/", u"无法载入kormain.dll",
         [](ProgramFolder& f) { f.LinkStandardCores(); }},
        {"no initial-state file", u"kof98", nullptr, u"装载初始化文件失败",
         [](ProgramFolder& f) { f.LinkStandardCores(); }},
        {"init fails", u"failinit", nullptr, u"KorbootInit失败",
         [](ProgramFolder& f) {
             f.LinkStandardCores();
             f.WriteFile("Init/failinit.int", StateSizedFile());
         }},
        {"load fails", u"failload", nullptr, u"载入游戏失败",
         [](ProgramFolder& f) {
             f.LinkStandardCores();
             f.WriteFile("Init/failload.int", StateSizedFile());
         }},
        {"file one byte short", u"kof98", nullptr, u"初始化文件错误",
         [](ProgramFolder& f) {
             f.LinkStandardCores();
             f.WriteFile("Init/kof98.int", StateSizedFile(toycore::kStateBytes - 1));
         }},
        {"empty file", u"kof98", nullptr, u"初始化文件错误",
         [](ProgramFolder& f) {
             f.LinkStandardCores();
             f.WriteFile("Init/kof98.int", {});
         }},
        {"core variant with a larger state", u"kof98", u"_wide", u"初始化文件错误",
         [](ProgramFolder& f) {
             for (const char* family : {"kormain", "korlead", "korfoll"})
                 f.Link(family, "_wide", kTestCores / "libtoycore_wide.so");
             f.WriteFile("Init/kof98.int", StateSizedFile());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramFolder folder("fail");
        c.arrange(folder);
        EXPECT_EQ(LoadEmulatorCores(c.rom, c.suffix, nullptr, nullptr), 1u);
        EXPECT_EQ(ErrorText(), c.text);
        EXPECT_FALSE(AreEmulatorCoresLoaded());
        EXPECT_FALSE(AnyCoreMapped());
        EXPECT_EQ(GetStateSize(), 0u);
        EXPECT_EQ(g_initialState, nullptr);
        EXPECT_EQ(g_kormainInf.init, nullptr);
        EXPECT_EQ(std::u16string(g_coreRomName), u"");
        // The session game name is still set to the ROM after a failed load.
        EXPECT_EQ(std::u16string(g_sessionGameName), std::u16string(c.rom));
    }
}

// Opening kormain first keeps the library mapped once the loader has closed its own handle. The
// probe therefore sees the same instance, and a failing saveState on it shows that the failed load
// ran the core's exit.
TEST_F(LoaderTest, WrongStateSizeExitsTheProbe) {
    ProgramFolder folder("exit");
    folder.LinkStandardCores();
    folder.WriteFile("Init/kof98.int", StateSizedFile(toycore::kStateBytes - 1));
    // Holding the library keeps the same instance mapped, so its state can be asked after.
    void* probe = dlopen((folder.Dir() / "libkormain.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr);
    auto save = reinterpret_cast<KorbootSaveStateFn>(dlsym(probe, "KorbootSaveState"));
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(ErrorText(), u"初始化文件错误");
    std::vector<uint8_t> state(toycore::kStateBytes);
    uint32_t size = toycore::kStateBytes;
    EXPECT_NE(save(state.data(), &size), 0) << "KorbootExit was not called on kormain";
    dlclose(probe);
}

// A game name, when given, selects both Init/<game>.int and ROMs/<game>.dat, while the core still
// loads the ROM by its own name. Passing a fifth name makes that name the session game name, which
// also selects the initial-state file; the patch still follows the game name.
TEST_F(LoaderTest, GameNameNamesTheInitialStateFile) {
    ProgramFolder folder("gamename");
    folder.LinkStandardCores();
    folder.WriteFile("Init/MyGame.int", StateSizedFile());
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, u"MyGame"), 0u) << U16ToUtf8(ErrorText());
    EXPECT_EQ(std::u16string(g_sessionGameName), u"MyGame");
    EXPECT_EQ(std::u16string(g_coreRomName), u"kof98");
    std::u16string folderText = Utf8ToU16(platform::ProgramFolder().string());
    EXPECT_EQ(std::u16string(g_corePatchPath), folderText + u"/ROMs/MyGame.dat");
    UnloadEmulatorCores();
    // A server's patch: its own initial state and patch file, the game's replay folder.
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, u"MyGame", u"kof98"), 0u) << U16ToUtf8(ErrorText());
    EXPECT_EQ(std::u16string(g_sessionGameName), u"kof98");
    EXPECT_EQ(std::u16string(g_corePatchPath), folderText + u"/ROMs/MyGame.dat");
    UnloadEmulatorCores();

    // Without the game name the ROM's own file is wanted, and it is missing.
    EXPECT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(ErrorText(), u"装载初始化文件失败");
    // A game name that is not a plain file name never reaches the file system.
    EXPECT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, u"../Init/MyGame"), 1u);
    EXPECT_EQ(ErrorText(), u"装载初始化文件失败");
}

// Rules: a given game name picks ROMs/<name>.dat, with no name the ROM gives
// ROMs/<rom>(defaultIPS).dat, and with neither the result is an empty string.
TEST(PatchPath, Rules) {
    std::u16string folder = Utf8ToU16(platform::ProgramFolder().string());
    EXPECT_EQ(std::u16string(FindIpsPatchFile(u"MyKof", u"kof98")), folder + u"/ROMs/MyKof.dat");
    EXPECT_EQ(std::u16string(FindIpsPatchFile(nullptr, u"kof98")), folder + u"/ROMs/kof98(defaultIPS).dat");
    EXPECT_EQ(std::u16string(FindIpsPatchFile(nullptr, nullptr)), u"");
    // One buffer, overwritten by every call.
    const char16_t* first = FindIpsPatchFile(nullptr, u"a");
    EXPECT_EQ(first, FindIpsPatchFile(nullptr, u"b"));
    // Names that would leave the ROMs folder, or a path too long for the buffer, give "".
    EXPECT_EQ(std::u16string(FindIpsPatchFile(u"../../etc/passwd", u"kof98")), u"");
    EXPECT_EQ(std::u16string(FindIpsPatchFile(nullptr, u"a/b")), u"");
    // A name of 250 units cannot fit in the buffer with the folder and suffix in front of it.
    EXPECT_EQ(std::u16string(FindIpsPatchFile(std::u16string(250, u'x').c_str(), nullptr)), u"");
}

}  // namespace
