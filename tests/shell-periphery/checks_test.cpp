// Start-up checks without a display: the process search over renamed copies of `sleep` (one of
// another user where the test may start it) and entries the test writes, in a process table of
// the test's own, closing a program that will not end, the display adapter over sysfs fixtures
// and the colour depth with injected depths and answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "base/Config.h"
#include "shell/DetectProc.h"
#include "shell/StartupChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProcTableEntry.h"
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
    void Remove(pid_t pid) {
        std::error_code ec;
        fs::remove_all(dir_ / std::to_string(pid), ec);
    }
    // An entry the test writes: what the search reads of a process, without a process. Its
    // `stat` and `status` files hold the texts given, its `exe` link names `exe`.
    void Forge(pid_t pid, const std::string& stat, const std::string& status, const std::string& exe) {
        const fs::path entry = dir_ / std::to_string(pid);
        fs::create_directory(entry);
        std::ofstream(entry / "stat") << stat;
        std::ofstream(entry / "status") << status;
        fs::create_symlink(exe, entry / "exe");
    }

private:
    fs::path dir_;
    std::string previous_;
};

// Starts `argv` as `user` (testsupport::BecomeUser) and returns once exec has replaced the
// child: until then /proc names the test program under the test's user. 0 when it could not
// start.
pid_t SpawnAs(uid_t user, char* const argv[]) {
    int exec[2];
    if (pipe2(exec, O_CLOEXEC) != 0) return 0;
    char* const noEnvironment[] = {nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        close(exec[0]);
        if (testsupport::BecomeUser(user)) execve(argv[0], argv, noEnvironment);
        const int error = errno;
        (void)!write(exec[1], &error, sizeof error);
        _exit(127);
    }
    close(exec[1]);
    int error = 0;
    bool late = false;
    // The pipe closes on exec: end of file without a word is the exec done.
    const size_t got =
        pid > 0 ? testsupport::ReadWithin(exec[0], &error, sizeof error, testsupport::kWaitLimit, &late) : 0;
    close(exec[0]);
    if (pid < 0) return 0;
    if (got != 0 || late) {
        ADD_FAILURE() << argv[0] << " as user " << user
                      << (late ? ": exec had not happened within the limit" : ": " + std::string(std::strerror(error)));
        testsupport::WaitExit(pid, std::chrono::seconds(0));
        return 0;
    }
    return pid;
}

// A copy of `sleep` under another name, running until the test ends it, in the test's table;
// as another user when one is given (only root can). That user's copy lies in a folder of
// its own that the user can reach, not beside the table in the build folder.
class Sleeper {
public:
    Sleeper(ProcTable& table, const std::string& name, std::optional<uid_t> user = std::nullopt) : table_(table) {
        if (user) {
            reachable_.emplace("shellperiph-uid");
            if (!reachable_->ok()) {
                ADD_FAILURE() << "no folder for the copy of user " << *user << ": " << reachable_->error();
                return;
            }
            path_ = reachable_->path() / name;
        } else {
            path_ = fs::path(table.dir().string() + "-bin") / name;
            fs::create_directories(path_.parent_path());
        }
        fs::copy_file("/usr/bin/sleep", path_, fs::copy_options::overwrite_existing);
        std::string file = path_.string(), seconds = "60";
        char* argv[] = {file.data(), seconds.data(), nullptr};
        if (user) {
            pid_ = SpawnAs(*user, argv);
            if (pid_) table.Add(pid_);
            return;
        }
        if (posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
        if (!pid_) return;
        table.Add(pid_);
        // Until exec has replaced the child, /proc names the test program.
        EXPECT_TRUE(testsupport::PollUntil([&] { return FindProcessByName(Utf16(name).c_str(), false).pid == pid_; }))
            << name << " did not show in the process table";
    }
    ~Sleeper() {
        if (pid_ && !reaped_) testsupport::WaitExit(pid_, std::chrono::seconds(0));  // killed
    }
    pid_t pid() const { return pid_; }
    // Ends it with `signal` and reaps it: 128 + `signal`, unless it had ended or been sent a
    // SIGKILL before (a kill already sent decides the end, however late it lands).
    int EndWith(int signal) {
        if (!pid_ || reaped_) return -1;
        kill(pid_, signal);
        return Reap();
    }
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
    std::optional<testsupport::SharedTempFolder> reachable_;  // removed once the copy has ended
    fs::path path_;
    pid_t pid_ = 0;
    bool reaped_ = false;
};

uint32_t SteppedClock();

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
    // The search answered Yes, its waits on the stepped clock.
    void DetectAnsweringYes() {
        answer = true;
        Install();
        platform::SetTickSource(SteppedClock);
        DetectDownloadPrograms();
        platform::SetTickSource(nullptr);
    }
};

TEST(ProcessSearch, MatchesBaseNameWithoutCaseAndWithExe) {
    ProcTable table("search");
    Sleeper emule(table, "eMule.exe");
    ASSERT_NE(emule.pid(), 0);
    EXPECT_EQ(FindProcessByName(u"emule", true).pid, emule.pid());
    EXPECT_EQ(FindProcessByName(u"EMULE.EXE", false).pid, emule.pid());
    EXPECT_EQ(FindProcessByName(u"emule", false).pid, 0);
    EXPECT_EQ(FindProcessByName(u"emul", true).pid, 0);
    EXPECT_EQ(FindProcessByName(u"", true).pid, 0);
    EXPECT_EQ(FindProcessByName(nullptr, true).pid, 0);
}

using testsupport::StatLine;
using testsupport::UidStatus;

// Each entry's start time and owner as the kernel writes them: a command name may hold spaces
// and ')' itself; an entry of another user, or one holding another user's rights, is not the
// user's; a malformed entry is passed over, never misread.
TEST(ProcessSearch, ReadsStartTimeAndOwnerOfAnEntry) {
    const uid_t me = getuid(), other = me + 1;
    const pid_t pid = 999999;  // only a name in the test's table: nothing is signalled
    struct Case {
        const char* name;
        std::string stat, status;
        unsigned long long startTime;  // 0: not found
    };
    const Case cases[] = {
        {"plain", StatLine(pid, "emule.exe", "4242"), UidStatus(me, me, me), 4242},
        {"command name with spaces and ')'", StatLine(pid, "a) S 1 (b c) ", "4242"), UidStatus(me, me, me), 4242},
        {"largest start time", StatLine(pid, "emule.exe", "18446744073709551615"), UidStatus(me, me, me),
         18446744073709551615ull},
        {"another user's", StatLine(pid, "emule.exe", "4242"), UidStatus(other, other, other), 0},
        {"another user's rights (set-user-id)", StatLine(pid, "emule.exe", "4242"), UidStatus(me, other, other), 0},
        {"another user's rights kept for later", StatLine(pid, "emule.exe", "4242"), UidStatus(me, me, other), 0},
        {"status without user ids", StatLine(pid, "emule.exe", "4242"), "Name:\temule.exe\n", 0},
        {"user ids cut short", StatLine(pid, "emule.exe", "4242"), "Uid:\t" + std::to_string(me) + "\t", 0},
        {"stat without ')'", std::to_string(pid) + " (emule.exe S 4 5 6 7", UidStatus(me, me, me), 0},
        {"stat cut before the start time", std::to_string(pid) + " (emule.exe) S 4 5 6\n", UidStatus(me, me, me), 0},
        {"start time not a number", StatLine(pid, "emule.exe", "42x"), UidStatus(me, me, me), 0},
        {"start time out of range", StatLine(pid, "emule.exe", "18446744073709551616"), UidStatus(me, me, me), 0},
        {"empty files", "", "", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcTable table("forged-" + std::to_string(n++));
        table.Forge(pid, c.stat, c.status, "/nowhere/emule.exe");
        const ProcessIdentity found = FindProcessByName(u"emule", true);
        EXPECT_EQ(found.pid, c.startTime ? pid : 0);
        EXPECT_EQ(found.startTime, c.startTime);
    }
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
    const ProcessIdentity found = FindProcessByName(u"flashget", true);
    ASSERT_EQ(found.pid, stays.pid());
    platform::SetTickSource(SteppedClock);
    EXPECT_EQ(CloseDownloadPrograms(found, false), 0u);
    EXPECT_EQ(kill(stays.pid(), 0), 0) << "without force it keeps running";
    EXPECT_EQ(CloseDownloadPrograms(found, true), 1u);
    platform::SetTickSource(nullptr);
    EXPECT_EQ(stays.Reap(), 128 + SIGKILL);
    EXPECT_EQ(CloseDownloadPrograms(found, false), 1u) << "gone counts as ended";
}

// The stepped clock, making a change at the first of its readings that is `afterMs` past its
// first: at 0 the close has looked at the process and begins its wait; at 5 s the wait is
// over, right before the kill.
struct ClockChange {
    std::function<void()> change;
    uint32_t afterMs = 0;
    std::optional<uint32_t> first;
};
ClockChange g_clockChange;
uint32_t SteppedClockWithChange() {
    const uint32_t now = SteppedClock();
    if (!g_clockChange.first) g_clockChange.first = now;
    if (g_clockChange.change && now - *g_clockChange.first >= g_clockChange.afterMs) {
        const std::function<void()> change = g_clockChange.change;
        g_clockChange.change = nullptr;
        change();
    }
    return now;
}

// A Yes closes the process the question named. Should its id name another process by then
// (the first ended and its id was taken), seen by a start time other than the one recorded
// when it was found, that process is left alone: when the close begins, as it waits for the
// end, and right before the kill.
TEST(CloseDownloadPrograms, AnIdNamingAnotherProcessByThenIsLeftAlone) {
    enum class Change { kNone, kRecordedStartTime, kBeforeTheClose, kAsTheWaitBegins, kRightBeforeTheKill };
    struct Case {
        const char* name;
        Change change;
        bool killed;
    };
    const Case cases[] = {
        {"the process found", Change::kNone, true},
        {"a start time other than the process's", Change::kRecordedStartTime, false},
        {"another process by the close", Change::kBeforeTheClose, false},
        {"another process as the wait begins", Change::kAsTheWaitBegins, false},
        {"another process right before the kill", Change::kRightBeforeTheKill, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcTable table("identity-" + std::to_string(n++));
        Sleeper asked(table, "flashget.exe");
        ASSERT_NE(asked.pid(), 0);
        ProcessIdentity found = FindProcessByName(u"flashget", true);
        ASSERT_EQ(found.pid, asked.pid());
        // The id now names a process of the same name and user that started later.
        const auto replace = [&] {
            table.Remove(found.pid);
            table.Forge(found.pid, StatLine(found.pid, "flashget.exe", std::to_string(found.startTime + 1)),
                        UidStatus(getuid(), getuid(), getuid()), "/nowhere/flashget.exe");
        };
        g_clockChange = ClockChange();
        if (c.change == Change::kRecordedStartTime) found.startTime += 1;
        if (c.change == Change::kBeforeTheClose) replace();
        if (c.change == Change::kAsTheWaitBegins) g_clockChange.change = replace;
        if (c.change == Change::kRightBeforeTheKill) g_clockChange = {replace, 5000, std::nullopt};
        platform::SetTickSource(SteppedClockWithChange);
        EXPECT_EQ(CloseDownloadPrograms(found, true), 1u);
        platform::SetTickSource(nullptr);
        EXPECT_FALSE(g_clockChange.change) << "the close ended before the change was made";
        g_clockChange = ClockChange();
        if (c.killed)
            EXPECT_EQ(asked.Reap(), 128 + SIGKILL);
        else
            EXPECT_EQ(asked.EndWith(SIGTERM), 128 + SIGTERM) << "the process asked about was ended";
    }
}

// As root the search sees every user's processes: another user's program of a listed name is
// neither found nor closed on a Yes, only the user's own.
TEST(DetectDownloadPrograms, AnotherUsersProgramIsNeitherFoundNorClosed) {
    if (geteuid() != 0) GTEST_SKIP() << "starting a process of another user takes root";
    const uid_t other = testsupport::kOtherUser;
    ProcTable table("uid");
    Sleeper theirs(table, "emule.exe", other);
    ASSERT_NE(theirs.pid(), 0);
    EXPECT_EQ(FindProcessByName(u"emule", true).pid, 0) << "found the process of user " << other;
    Sleeper ours(table, "emule");
    ASSERT_NE(ours.pid(), 0);
    EXPECT_EQ(FindProcessByName(u"emule", true).pid, ours.pid());
    Boxes boxes;
    boxes.DetectAnsweringYes();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].first.rfind(u"检测到您开着电驴，如果", 0), 0u);
    EXPECT_EQ(ours.Reap(), 128 + SIGKILL);
    EXPECT_EQ(theirs.EndWith(SIGTERM), 128 + SIGTERM) << "the process of user " << other << " was ended";
}

TEST(DetectDownloadPrograms, YesKillsEveryListedProgram) {
    ProcTable table("yes");
    Sleeper a(table, "BitComet.exe"), b(table, "ppsap.exe");
    Boxes boxes;
    boxes.DetectAnsweringYes();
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
