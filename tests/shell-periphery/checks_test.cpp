// Start-up checks without a display: the process search over renamed copies of `sleep` in a
// process table of the test's own, closing a program that will not end, the display adapter over
// sysfs fixtures and the colour depth with injected depths and answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "base/Config.h"
#include "shell/DetectProc.h"
#include "shell/StartupChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitLimit.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

fs::path TestDir(const std::string& name) {
    fs::path dir = fs::path(TOLVEX_TEST_TMP) / ("shellperiph-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A process table of the test's own: the search sees only the processes the test links
// into it, so nothing else on the machine is found, let alone ended.
class ProcTable {
public:
    explicit ProcTable(const std::string& name) : dir_(TestDir(name + "-proc")), previous_(ProcRoot()) {
        SetProcRoot(dir_.string());
    }
    ~ProcTable() {
        SetProcRoot(previous_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove_all(dir_.string() + "-bin", ec);
    }
    const fs::path& dir() const { return dir_; }
    void Add(pid_t pid) {
        fs::create_directory_symlink("/proc/" + std::to_string(pid), dir_ / std::to_string(pid));
    }
    // A reaped child's id may be reused by anything: it leaves the table.
    void Remove(pid_t pid) { fs::remove(dir_ / std::to_string(pid)); }

private:
    fs::path dir_;
    std::string previous_;
};

// A copy of `sleep` under another name, running until the test ends it, in the test's table.
class Sleeper {
public:
    Sleeper(ProcTable& table, const std::string& name) : table_(table) {
        path_ = fs::path(table.dir().string() + "-bin") / name;
        fs::create_directories(path_.parent_path());
        fs::copy_file("/usr/bin/sleep", path_, fs::copy_options::overwrite_existing);
        std::string file = path_.string(), seconds = "60";
        char* argv[] = {file.data(), seconds.data(), nullptr};
        if (posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
        if (!pid_) return;
        table.Add(pid_);
        // Until exec has replaced the child, /proc names the test program.
        EXPECT_TRUE(testsupport::PollUntil([&] { return FindProcessByName(Utf16(name).c_str(), false) == pid_; }))
            << name << " did not show in the process table";
    }
    ~Sleeper() {
        if (pid_ && !reaped_) testsupport::WaitExit(pid_, std::chrono::seconds(0));  // killed
    }
    pid_t pid() const { return pid_; }
    // Waits for it to end within the limit: WaitExit's code, 128 + the signal that ended it.
    // Once reaped its id may be reused, so it is never signalled again.
    int Reap() {
        const int code = testsupport::WaitExit(pid_, testsupport::kWaitLimit);
        reaped_ = true;
        table_.Remove(pid_);
        return code;
    }
    static std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

private:
    ProcTable& table_;
    fs::path path_;
    pid_t pid_ = 0;
    bool reaped_ = false;
};

struct Boxes {
    std::vector<std::pair<std::u16string, bool>> seen;
    bool answer = false;
    void Install() {
        SetStartupBoxHook([this](const std::u16string& text, bool question) {
            seen.emplace_back(text, question);
            return answer;
        });
    }
    ~Boxes() { SetStartupBoxHook(nullptr); }
};

TEST(ProcessSearch, MatchesBaseNameWithoutCaseAndWithExe) {
    ProcTable table("search");
    Sleeper emule(table, "eMule.exe");
    ASSERT_NE(emule.pid(), 0);
    EXPECT_EQ(FindProcessByName(u"emule", true), emule.pid());
    EXPECT_EQ(FindProcessByName(u"EMULE.EXE", false), emule.pid());
    EXPECT_EQ(FindProcessByName(u"emule", false), 0);
    EXPECT_EQ(FindProcessByName(u"emul", true), 0);
    EXPECT_EQ(FindProcessByName(u"", true), 0);
    EXPECT_EQ(FindProcessByName(nullptr, true), 0);
}

TEST(DetectDownloadPrograms, ListsRunningRowsInTableOrder) {
    ProcTable table("detect");
    Boxes boxes;
    boxes.Install();
    DetectDownloadPrograms();
    EXPECT_TRUE(boxes.seen.empty()) << "no download program runs: no box";

    {
        Sleeper thunder(table, "thunder.exe");
        DetectDownloadPrograms();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_TRUE(boxes.seen[0].second);
        EXPECT_EQ(boxes.seen[0].first,
                  u"检测到您开着迅雷，如果正在下载或者上传，\n将严重影响网络速度和游戏品质，"
                  u"是否全部关闭（点“是”关闭）？");
    }
    boxes.seen.clear();
    Sleeper thunder5(table, "Thunder5.exe"), thunder(table, "thunder.exe"), peer(table, "peer");
    Sleeper emule(table, "emule.exe");
    DetectDownloadPrograms();  // answered No: everything keeps running
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].first.rfind(u"检测到您开着电驴，迅雷，peer.exe，迅雷，如果", 0), 0u);
    for (pid_t pid : {thunder5.pid(), thunder.pid(), peer.pid(), emule.pid()})
        EXPECT_EQ(kill(pid, 0), 0);
}

// Five seconds pass in a few steps: every reading of the clock moves it on by 600 ms.
uint32_t g_steppedNow = 0;
uint32_t SteppedClock() { return g_steppedNow += 600; }

TEST(CloseDownloadPrograms, ProgramStillRunningAfterTheWait) {
    ProcTable table("close");
    Sleeper stays(table, "flashget.exe");
    ASSERT_NE(stays.pid(), 0);
    platform::SetTickSource(SteppedClock);
    EXPECT_EQ(CloseDownloadPrograms(stays.pid(), false), 0u);
    EXPECT_EQ(kill(stays.pid(), 0), 0) << "without force it keeps running";
    EXPECT_EQ(CloseDownloadPrograms(stays.pid(), true), 1u);
    platform::SetTickSource(nullptr);
    EXPECT_EQ(stays.Reap(), 128 + SIGKILL);
    EXPECT_EQ(CloseDownloadPrograms(stays.pid(), false), 1u) << "gone counts as ended";
}

TEST(DetectDownloadPrograms, YesKillsEveryListedProgram) {
    ProcTable table("yes");
    Sleeper a(table, "BitComet.exe"), b(table, "ppsap.exe");
    Boxes boxes;
    boxes.answer = true;
    boxes.Install();
    platform::SetTickSource(SteppedClock);
    DetectDownloadPrograms();
    platform::SetTickSource(nullptr);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].first.rfind(u"检测到您开着BT下载，PPSAP.exe，如果", 0), 0u);
    for (Sleeper* s : {&a, &b}) EXPECT_GT(s->Reap(), 128) << "not ended by a signal";
}

void PciDevice(const fs::path& root, const std::string& slot, const std::string& cls,
               const std::string& vendor, bool driver) {
    const fs::path dev = root / "bus/pci/devices" / slot;
    fs::create_directories(dev);
    std::ofstream(dev / "class") << cls << "\n";
    std::ofstream(dev / "vendor") << vendor << "\n";
    if (driver) fs::create_directory_symlink("../../../drivers/x", dev / "driver");
}

TEST(CheckDisplayAdapter, NvidiaWithoutDriverGetsTheUpgradeNote) {
    struct Case {
        const char* name;
        const char* cls;
        const char* vendor;
        bool driver;
        uint8_t useopengl;
        bool note;
    };
    const Case cases[] = {
        {"nvidia-generic", "0x030000", "0x10de", false, 1, true},
        {"nvidia-generic-already-off", "0x030200", "0x10de", false, 0, true},
        {"nvidia-driver", "0x030000", "0x10de", true, 1, false},
        {"intel-generic", "0x030000", "0x8086", false, 1, false},
        {"nvidia-audio", "0x040300", "0x10de", false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = TestDir(c.name);
        PciDevice(root, "0000:00:02.0", "0x060000", "0x8086", true);
        PciDevice(root, "0000:01:00.0", c.cls, c.vendor, c.driver);
        SetSysfsRoot(root.string());
        Boxes boxes;
        boxes.Install();
        g_config.useopengl = c.useopengl;
        EXPECT_EQ(CheckDisplayAdapter(), 0u);
        if (c.note) {
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].first,
                      u"您的显卡驱动需要升级，请google \"nvidia driver\"（不含双引号），下载安装");
            EXPECT_FALSE(boxes.seen[0].second);
            EXPECT_EQ(g_config.useopengl, 0);
        } else {
            EXPECT_TRUE(boxes.seen.empty());
            EXPECT_EQ(g_config.useopengl, c.useopengl);
        }
    }
    SetSysfsRoot(TestDir("missing").string() + "/nothing");
    EXPECT_EQ(CheckDisplayAdapter(), 1u);
    SetSysfsRoot("/sys");
}

TEST(CheckColorDepth, DepthsAndAnswers) {
    struct Case {
        int depth;
        bool answer;
        uint32_t result;
        std::vector<std::pair<std::u16string, bool>> boxes;
    };
    const std::u16string question = u"平台可能需要32位色才能运行，是否设置成32位色？";
    const Case cases[] = {
        {32, true, 0, {}},
        {24, true, 0, {}},
        {16, false, 0, {{question, true}}},
        {16, true, 1, {{question, true}, {u"设置成32位色失败", false}}},
        {8, true, 1, {{question, true}, {u"设置成32位色失败", false}}},
        {0, true, 0, {{u"获取显示设置失败", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        Boxes boxes;
        boxes.answer = c.answer;
        boxes.Install();
        SetScreenDepthForTest(c.depth);
        EXPECT_EQ(CheckColorDepth(), c.result);
        EXPECT_EQ(boxes.seen, c.boxes);
    }
    SetScreenDepthForTest(-1);
}

// Once the program is asked to stop, the checks ask nothing: a question counts as No, so a
// Yes the user never gave closes no download program and changes no colour depth.
TEST(StartupChecks, AStopRequestShowsNoBoxAndAnswersNo) {
    ProcTable table("stop");
    Sleeper emule(table, "emule.exe");
    ASSERT_NE(emule.pid(), 0);
    Boxes boxes;
    boxes.answer = true;
    boxes.Install();
    volatile std::sig_atomic_t stop = 1;
    SetStartupStopFlag(&stop);
    for (int depth : {16, 0}) {
        SetScreenDepthForTest(depth);
        EXPECT_EQ(CheckColorDepth(), 0u) << depth;
    }
    SetScreenDepthForTest(-1);
    DetectDownloadPrograms();
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen.size() << " boxes";
    EXPECT_EQ(kill(emule.pid(), 0), 0) << "closed on an answer nobody gave";
    stop = 0;  // the same flag, not yet set: the checks ask again
    boxes.answer = false;
    DetectDownloadPrograms();
    EXPECT_EQ(boxes.seen.size(), 1u);
    SetStartupStopFlag(nullptr);
}

}  // namespace
