#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreTestFolder.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/InitState.h"
#include "base/TextConv.h"
#include "stubs/cores/ToyMachine.h"

namespace {

using coretest::AnyCoreMapped;
using coretest::kBinDir;
using coretest::ProgramFolder;

std::vector<double> g_progress;
int Record(double total) {
    g_progress.push_back(total);
    return 0;
}

// The sequence only grows, never passes 1.0, and ends with a call for exactly 1.0.
void ExpectWellFormedProgress() {
    ASSERT_FALSE(g_progress.empty());
    for (size_t i = 1; i < g_progress.size(); ++i) EXPECT_GE(g_progress[i], g_progress[i - 1]) << "call " << i;
    for (double p : g_progress) EXPECT_LE(p, 1.0);
    EXPECT_EQ(g_progress.back(), 1.0);
}

TEST(SyncTest, PassesAndWritesAFileTheLoaderAccepts) {
    ProgramFolder folder("sync-pass");
    folder.LinkStandardCores();
    std::filesystem::remove_all(folder.Dir() / "Init");  // the test makes the folder itself
    g_progress.clear();
    ASSERT_EQ(BuildInitFile(u"kof98", nullptr, Record), 0u) << U16ToUtf8(GetCoreErrorText());
    EXPECT_EQ(std::u16string(GetCoreErrorText()), u"");
    ExpectWellFormedProgress();
    // Load progress, then one call per percent of each of the four runs, then the last.
    EXPECT_GT(g_progress.size(), 4u * 99u);
    EXPECT_LE(g_progress.size(), 4u * 100u + 10u);
    EXPECT_FALSE(AnyCoreMapped());

    auto file = folder.ReadFile("Init/kof98.int");
    EXPECT_EQ(file.size(), toycore::kStateBytes);
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 0u) << U16ToUtf8(GetCoreErrorText());
    EXPECT_EQ(std::vector<uint8_t>(g_initialState, g_initialState + GetStateSize()), file);
    UnloadEmulatorCores();
}

TEST(SyncTest, FailuresWriteNothingAndEndTheProgress) {
    struct Case {
        const char* label;
        const char16_t* rom;
        const char16_t* suffix;
        const char16_t* text;
        size_t minCalls;  // progress calls before the failure shows how far the test got
    } cases[] = {
        // All four runs happen: the first comparisons match, the last does not.
        {"follower drifts on its third run", u"desync", nullptr, u"同步测试失败", 4 * 99},
        {"init fails", u"failinit", nullptr, u"KorbootInit失败", 1},
        {"load fails", u"failload", nullptr, u"载入游戏失败", 1},
        {"no such core variant", u"kof98", u"_none", u"无法载入kormain.dll", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramFolder folder("sync-fail");
        folder.LinkStandardCores();
        // A file already there stays as it was.
        std::u16string fileName = u"Init/" + std::u16string(c.rom) + u".int";
        folder.WriteFile(U16ToUtf8(fileName), {1, 2, 3});
        g_progress.clear();
        EXPECT_EQ(BuildInitFile(c.rom, c.suffix, Record), 1u);
        EXPECT_EQ(std::u16string(GetCoreErrorText()), c.text);
        ExpectWellFormedProgress();
        EXPECT_GE(g_progress.size(), c.minCalls);
        EXPECT_EQ(folder.ReadFile(U16ToUtf8(fileName)), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_FALSE(AnyCoreMapped());
    }
}

TEST(SyncTest, WorksWithoutACallbackAndLeavesTheLoaderAlone) {
    ProgramFolder folder("sync-quiet");
    folder.LinkStandardCores();
    EXPECT_EQ(BuildInitFile(u"toy4p", nullptr, nullptr), 0u);
    EXPECT_EQ(folder.ReadFile("Init/toy4p.int").size(), toycore::kStateBytes);
    EXPECT_EQ(g_kormainInf.init, nullptr);
    EXPECT_EQ(GetStateSize(), 0u);
    // A ROM name that is not a plain file name is never written.
    EXPECT_EQ(BuildInitFile(u"../toy4p", nullptr, nullptr), 1u);
    EXPECT_EQ(std::u16string(GetCoreErrorText()), u"生成初始档失败");
    EXPECT_FALSE(std::filesystem::exists(folder.Dir() / "toy4p.int"));
}

}  // namespace
