// The single-instance guard between processes, and a second start of the program itself:
// copies of one user on one display find each other whatever environment each was started
// from, and the second raises only the first's window; what another user of the machine
// can do never makes the program take itself for a second copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/WaitLimit.h"
#include "tests/support/ProgramFolder.h"
#include "base/LaunchCommandLine.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BecomeUser;
using testsupport::kOtherUser;

std::atomic<int> g_raised{0};
std::atomic<long> g_raisedHolder{0};  // the process whose window was raised last

// A display name of our own (the guard is per user and display) and the test's runtime
// folder, which also stands for the machine's fixed places (/run/user, /tmp) unless a test
// names others.
class InstanceGuard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string display = ":guard-test-" + std::to_string(getpid());
        setenv("DISPLAY", display.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", testsupport::TestRuntimeFolder().c_str(), 1);
        setenv("TOLVEX_GUARD_ROOT", testsupport::TestRuntimeFolder().c_str(), 1);
        SetRaiseRunningCopyHook([](long holder) {
            g_raisedHolder = holder;
            ++g_raised;
        });
        if (const char* temp = std::getenv("TMPDIR")) temp_ = temp;
        display_ = display;
    }
    // What a test changed of the environment goes back.
    void TearDown() override {
        setenv("XDG_RUNTIME_DIR", testsupport::TestRuntimeFolder().c_str(), 1);
        setenv("TOLVEX_GUARD_ROOT", testsupport::TestRuntimeFolder().c_str(), 1);
        if (temp_) setenv("TMPDIR", temp_->c_str(), 1);
        else unsetenv("TMPDIR");
        setenv("DISPLAY", display_.c_str(), 1);
    }
    static std::optional<std::string> temp_;
    static std::string display_;
};
std::optional<std::string> InstanceGuard::temp_;
std::string InstanceGuard::display_;

// A child process of the test that runs `body` and waits until it is released, so that what
// it took stays held; its own start-up report is what `body` returned. Every wait on the
// child has the suite's limit: one that never reports or never ends is killed.
class Holder {
public:
    explicit Holder(const std::function<bool()>& body) {
        int channel[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
            report_ = "no socket pair for the holder";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(channel[0]);
            char c = body() ? '1' : '0';
            if (write(channel[1], &c, 1) != 1) _exit(2);
            if (read(channel[1], &c, 1) < 0) _exit(2);  // 0 bytes: the test has ended
            _exit(0);
        }
        close(channel[1]);
        release_ = channel[0];
        char c = 0;
        bool late = false;
        if (pid_ < 0) report_ = "no fork for the holder";
        else if (testsupport::ReadWithin(release_, &c, 1, testsupport::kWaitLimit, &late) != 1) {
            report_ = late ? "the holder's start-up report did not come within the limit"
                           : "the holder ended without its start-up report";
            kill(pid_, SIGKILL);  // Release then need not wait for it
        }
        else if (c != '1')
            report_ = "the holder's body failed";
    }
    ~Holder() { Release(); }
    ::testing::AssertionResult ok() const {
        if (report_.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << report_;
    }
    pid_t pid() const { return pid_; }
    // Lets the child end, and waits for it within the limit; its exit code (-1: it had not
    // ended, and was killed).
    int Release() {
        if (pid_ <= 0) return -1;
        if (send(release_, "x", 1, MSG_NOSIGNAL) != 1) kill(pid_, SIGKILL);
        close(release_);
        const int status = testsupport::WaitExit(pid_, testsupport::kWaitLimit);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::string report_;  // empty: the body succeeded
};

// What a fresh process (a child of the test) finds after `setup`: whether another copy
// runs, and whose window it raised (0: none). A child that does not tell fails the test.
struct SecondStart {
    bool another = false;
    long raised = 0;
};
SecondStart StartInChild(const std::function<void()>& setup = nullptr) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the second start";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (setup) setup();
        g_raisedHolder = 0;
        const long found[2] = {ActivateRunningInstance() ? 1 : 0, g_raisedHolder};
        _exit(write(channel[1], found, sizeof found) == ssize_t(sizeof found) ? 0 : 2);
    }
    close(channel[1]);
    long found[2] = {0, 0};
    bool late = false;
    const bool got =
        pid > 0 && testsupport::ReadWithin(channel[0], found, sizeof found, testsupport::kWaitLimit, &late) ==
                       sizeof found;
    close(channel[0]);
    // One that did not report is not waited for again: it is killed at once.
    const int exit = pid > 0 ? testsupport::WaitExit(pid, got ? testsupport::kWaitLimit : std::chrono::seconds(0)) : -1;
    if (got && exit == 0) return {found[0] == 1, found[1]};
    ADD_FAILURE() << (pid < 0 ? "no fork for the second start"
                      : late  ? "the second start did not report within the limit"
                      : !got  ? "the second start ended without its report"
                              : "the second start did not end within the limit");
    return {};
}

bool ChildFindsAnotherCopy() { return StartInChild().another; }

// A fresh folder `name` in `folder`, with this mode.
fs::path FreshFolder(const fs::path& folder, const std::string& name, mode_t mode) {
    const fs::path f = folder / name;
    fs::create_directories(f);
    chmod(f.c_str(), mode);
    return f;
}

// Whether the program started now, with these environment entries, got past its guard: a
// copy that takes itself for a second one ends before its first start-up step.
bool ProgramStarts(const fs::path& folder, const std::vector<std::string>& env) {
    const fs::path err = folder / "start.err";
    std::vector<std::string> entries = {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1"};
    entries.insert(entries.end(), env.begin(), env.end());
    const pid_t pid = testsupport::StartProgram(folder / "tolvex", {"/G:9"}, entries, err);
    if (pid <= 0) return false;
    testsupport::WaitExit(pid, testsupport::kWaitLimit);
    return !testsupport::StepLines(testsupport::ReadText(err)).empty();
}

TEST_F(InstanceGuard, ASecondProcessFindsTheFirst) {
    Holder first([] { return !ActivateRunningInstance(); });
    ASSERT_TRUE(first.ok()) << "the first copy must find no other";

    // This process is now a second copy, which raises the first's window (and no other)...
    const int raisedBefore = g_raised;
    EXPECT_TRUE(ActivateRunningInstance());
    EXPECT_EQ(g_raised, raisedBefore + 1);
    EXPECT_EQ(g_raisedHolder, first.pid());
    char line[] = "/G:0 /S:abc /M:1";
    EXPECT_EQ(ParseCommandLine(line), 2u);

    // ...and so is the program started now: it ends with 1 before starting anything.
    const fs::path folder = testsupport::MakeProgramFolder("guard", true);
    const auto errFile = folder / "guard.err";
    const pid_t program = testsupport::StartProgram(folder / "tolvex", {"/G:9"}, {"TOLVEX_DEBUG=1"}, errFile);
    ASSERT_GT(program, 0);
    EXPECT_EQ(testsupport::WaitExit(program, testsupport::kWaitLimit), 1);
    EXPECT_TRUE(testsupport::StepLines(testsupport::ReadText(errFile)).empty());
    fs::remove_all(folder);

    EXPECT_EQ(first.Release(), 0);
    // The first copy has ended: the guard is free again. (A child takes it: this process
    // holding it would keep its later children from finding anyone.)
    EXPECT_FALSE(ChildFindsAnotherCopy());
}

// Where a copy was started from: its runtime folder and temporary folder, each a fresh
// folder of the test's, or unset (empty).
struct Environment {
    std::string runtime, temp;
    void Enter() const {
        for (auto [name, value] : {std::pair{"XDG_RUNTIME_DIR", &runtime}, std::pair{"TMPDIR", &temp}})
            if (value->empty()) unsetenv(name);
            else setenv(name, value->c_str(), 1);
    }
    std::vector<std::string> Entries() const { return {"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp}; }
};

// Copies of one user on one display started from different environments (the desktop's
// runtime folder; none, as under su, cron or an ssh shell; another temporary folder) are
// one program: the second, the program itself among them, finds the first and raises its
// window, whichever was started first. The machine's temporary folder is what they share,
// or, where another user took this user's name there first, the runtime folder the system
// made for the user.
TEST_F(InstanceGuard, OneUserAndDisplayWhateverTheEnvironment) {
    const fs::path folder = testsupport::MakeProgramFolder("guard-env", true);
    const std::string uid = std::to_string(geteuid());
    struct Case {
        const char* what;
        const char* firstRuntime;  // names of fresh folders, null for unset
        const char* firstTemp;
        const char* secondRuntime;
        const char* secondTemp;
        bool tempTaken;  // the machine's /tmp/tolvex-<uid> is not this user's alone
    };
    // "=run" and "=tmp" name the machine's own folders: the runtime folder the system made
    // for the user, and /tmp, where the program's folder is then named twice.
    const Case cases[] = {
        {"the desktop's, then one without a runtime folder", "run-a", nullptr, nullptr, "tmp-b", false},
        {"one without a runtime folder, then the desktop's", nullptr, "tmp-a", "run-b", nullptr, false},
        {"two runtime folders and two temporary folders", "run-a", "tmp-a", "run-b", "tmp-b", false},
        {"nothing set, then the desktop's", nullptr, nullptr, "run-b", "tmp-b", false},
        {"/tmp's taken: the system's runtime folder of the user", "run-a", nullptr, nullptr, "tmp-b", true},
        {"the machine's own folders named, then another environment", "=run", "=tmp", "run-b", "tmp-b", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = FreshFolder(folder, "case-" + std::to_string(n++), 0700);
        // The machine as the guard sees it: a shared temporary folder, and the user's
        // runtime folder where the system made one.
        const fs::path root = FreshFolder(base, "root", 0755);
        FreshFolder(root, "tmp", 01777);
        if (c.tempTaken) FreshFolder(root / "tmp", "tolvex-" + uid, 0777);
        const bool systemRuntime = c.tempTaken || (c.firstRuntime && std::string(c.firstRuntime) == "=run");
        if (systemRuntime) FreshFolder(root, "run/user/" + uid, 0700);
        setenv("TOLVEX_GUARD_ROOT", root.c_str(), 1);
        const auto place = [&](const char* name) {
            if (!name) return std::string();
            if (std::string(name) == "=run") return (root / "run/user" / uid).string();
            if (std::string(name) == "=tmp") return (root / "tmp").string();
            return FreshFolder(base, name, 0700).string();
        };
        const Environment first{place(c.firstRuntime), place(c.firstTemp)};
        const Environment second{place(c.secondRuntime), place(c.secondTemp)};

        Holder holder([&] {
            first.Enter();
            return !ActivateRunningInstance();
        });
        ASSERT_TRUE(holder.ok()) << "the first copy must find no other";
        const SecondStart start = StartInChild([&] { second.Enter(); });
        EXPECT_TRUE(start.another);
        EXPECT_EQ(start.raised, holder.pid());
        std::vector<std::string> env = second.Entries();
        env.push_back("TOLVEX_GUARD_ROOT=" + root.string());
        EXPECT_FALSE(ProgramStarts(folder, env));
        EXPECT_EQ(holder.Release(), 0);
        EXPECT_FALSE(StartInChild([&] { second.Enter(); }).another) << "the guard is free again";
    }
    fs::remove_all(folder);
}

// Sets (or, given null, clears) a variable of this process and of the programs it starts.
void SetVariable(std::vector<std::string>& env, const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
    env.push_back(std::string(name) + "=" + (value ? value : ""));
}

// Binds the abstract socket name that the whole machine shares, which any user may take.
bool BindSharedName(uid_t uid) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "tvx_code@_platform/" + std::to_string(uid) + "/" + std::getenv("DISPLAY");
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 && listen(fd, 1) == 0;
}

// Another user can take a name in the abstract socket namespace or the shared temporary
// folder, and write in a folder open to others. None of it is this user's guard: the
// program starts. Here "another user" is a process of this user reaching only where
// another user could: the shared socket namespace, a folder open to others.
TEST_F(InstanceGuard, NothingAnotherUserCanReachStopsTheProgram) {
    const fs::path folder = testsupport::MakeProgramFolder("guard-reach", true);
    {
        SCOPED_TRACE("a socket under the shared name");
        std::vector<std::string> env;
        SetVariable(env, "XDG_RUNTIME_DIR", FreshFolder(folder, "run-socket", 0700).c_str());
        const uid_t uid = geteuid();
        Holder other([&] { return BindSharedName(uid); });
        ASSERT_TRUE(other.ok());
        EXPECT_FALSE(ChildFindsAnotherCopy());
        EXPECT_TRUE(ProgramStarts(folder, env));
    }
    {
        SCOPED_TRACE("a runtime folder open to others, with the guard held in it");
        std::vector<std::string> env;
        const fs::path open = FreshFolder(folder, "run-open", 0700);
        SetVariable(env, "XDG_RUNTIME_DIR", open.c_str());
        SetVariable(env, "TMPDIR", FreshFolder(folder, "tmp-open", 0700).c_str());
        // A holder that shares only the open folder with this copy.
        const fs::path theirs = FreshFolder(folder, "tmp-theirs", 0700);
        Holder other([&] {
            setenv("TMPDIR", theirs.c_str(), 1);
            return ActivateRunningInstance();
        });
        EXPECT_TRUE(ChildFindsAnotherCopy()) << "the holder took the guard";
        chmod(open.c_str(), 0777);
        EXPECT_FALSE(ChildFindsAnotherCopy());
        EXPECT_TRUE(ProgramStarts(folder, env));
        // Copies of this user's still find each other in the folder they moved to.
        Holder mine([] { return !ActivateRunningInstance(); });
        EXPECT_TRUE(mine.ok());
        EXPECT_TRUE(ChildFindsAnotherCopy());
    }
    {
        SCOPED_TRACE("the fallback folder in the temporary folder, open to others");
        std::vector<std::string> env;
        SetVariable(env, "XDG_RUNTIME_DIR", nullptr);
        const fs::path temp = FreshFolder(folder, "tmp-fallback", 0700);
        SetVariable(env, "TMPDIR", temp.c_str());
        Holder other([] { return ActivateRunningInstance(); });
        ASSERT_TRUE(ChildFindsAnotherCopy()) << "the holder took the guard";
        const std::vector<fs::path> made(fs::directory_iterator(temp), fs::directory_iterator{});
        ASSERT_EQ(made.size(), 1u);
        struct stat st {};
        ASSERT_EQ(stat(made[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        chmod(made[0].c_str(), 0777);
        EXPECT_FALSE(ChildFindsAnotherCopy());
        EXPECT_TRUE(ProgramStarts(folder, env));
    }
    fs::remove_all(folder);
}

// As root: a process under another user id binds the shared name, runs its own copy with
// its runtime folder where this user's points, and takes the names of this user's folders
// in the machine's temporary folder and in $TMPDIR first. The program starts. The test's
// folder is closed to others, as a checkout in root's home is.
TEST_F(InstanceGuard, AnotherUsersProcessDoesNotStopTheProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "a process under another user id needs root";
    const fs::path folder = testsupport::MakeProgramFolder("guard-others", true);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    std::vector<std::string> env;
    // The name of the folder in a temporary folder, as this user's copy makes it.
    SetVariable(env, "XDG_RUNTIME_DIR", nullptr);
    const fs::path probe = FreshFolder(folder, "tmp-probe", 0700);
    SetVariable(env, "TMPDIR", probe.c_str());
    ASSERT_FALSE(ChildFindsAnotherCopy());
    const std::vector<fs::path> made(fs::directory_iterator(probe), fs::directory_iterator{});
    ASSERT_EQ(made.size(), 1u);
    const fs::path fallbackName = made[0].filename();

    const testsupport::SharedTempFolder shared("guard-test");
    ASSERT_TRUE(shared.ok()) << shared.error();
    env.clear();
    const fs::path theirs = FreshFolder(shared.path(), "run-theirs", 0700);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    SetVariable(env, "XDG_RUNTIME_DIR", theirs.c_str());
    const fs::path temp = FreshFolder(shared.path(), "tmp-shared", 01777);
    SetVariable(env, "TMPDIR", temp.c_str());
    // The machine's fixed places: its temporary folder, and /run/user, where only the
    // system makes a folder (the other user's).
    const fs::path root = FreshFolder(shared.path(), "root", 0755);
    const fs::path machineTemp = FreshFolder(root, "tmp", 01777);
    const fs::path theirRunUser = FreshFolder(root, "run/user/" + std::to_string(kOtherUser), 0700);
    ASSERT_EQ(chown(theirRunUser.c_str(), kOtherUser, kOtherUser), 0);
    SetVariable(env, "TOLVEX_GUARD_ROOT", root.c_str());
    Holder other([&] {
        return BecomeUser(kOtherUser) && BindSharedName(0) && !ActivateRunningInstance() &&
               mkdir((temp / fallbackName).c_str(), 0700) == 0 && mkdir((machineTemp / fallbackName).c_str(), 0700) == 0;
    });
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(ChildFindsAnotherCopy());
    EXPECT_TRUE(ProgramStarts(folder, env));
    fs::remove_all(folder);
}

// The user's home as the user database names it (where the guard looks, whatever $HOME
// says), under the folder that stands for "/"; empty when the user has none.
fs::path HomeUnder(const fs::path& root) {
    const passwd* entry = getpwuid(geteuid());
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return {};
    return root / fs::path(entry->pw_dir).relative_path();
}

// The one folder the guard made in a home.
fs::path GuardFolderIn(const fs::path& home) {
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(home))
        if (entry.path().filename().string().rfind(".tolvex-guard-", 0) == 0) made.push_back(entry.path());
    return made.size() == 1 ? made[0] : fs::path();
}

// Where the system made no runtime folder for the user (no login manager: a container, cron
// with nobody logged in) and the environment names none, another user who takes the name
// of this user's folder in /tmp first still leaves the two copies of one shell one program:
// the second, the program itself among them, finds the first, through the folder in the
// user's home. As root "another user" is a process under another user id; otherwise a
// folder of this user's open to others, which the guard refuses alike, stands for it.
TEST_F(InstanceGuard, AnotherUserTakingTheTemporaryFolderFirstLeavesTheHome) {
    const fs::path folder = testsupport::MakeProgramFolder("guard-taken", true);
    const std::string uid = std::to_string(geteuid());
    const testsupport::SharedTempFolder shared("guard-test");
    ASSERT_TRUE(shared.ok()) << shared.error();
    const fs::path root = FreshFolder(shared.path(), "root", 0755);
    const fs::path machineTemp = FreshFolder(root, "tmp", 01777);
    const fs::path home = HomeUnder(root);
    if (home.empty()) GTEST_SKIP() << "the user has no home in the user database";
    fs::create_directories(home);
    ASSERT_EQ(chmod(home.c_str(), 0700), 0);
    const fs::path taken = machineTemp / ("tolvex-" + uid);
    if (geteuid() == 0) {
        Holder other([&] { return BecomeUser(kOtherUser) && mkdir(taken.c_str(), 0700) == 0; });
        ASSERT_TRUE(other.ok()) << "another user takes " << taken;
    } else {
        FreshFolder(machineTemp, taken.filename(), 0777);
    }
    std::vector<std::string> env;
    SetVariable(env, "XDG_RUNTIME_DIR", nullptr);
    SetVariable(env, "TMPDIR", nullptr);
    SetVariable(env, "TOLVEX_GUARD_ROOT", root.c_str());

    Holder first([] { return !ActivateRunningInstance(); });
    ASSERT_TRUE(first.ok()) << "the first copy must find no other";
    const SecondStart second = StartInChild();
    EXPECT_TRUE(second.another) << "the second copy of the same shell must find the first";
    EXPECT_EQ(second.raised, first.pid());
    EXPECT_FALSE(ProgramStarts(folder, env));
    const fs::path made = GuardFolderIn(home);
    ASSERT_FALSE(made.empty()) << "the guard's folder in the home";
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first.Release(), 0);
    EXPECT_FALSE(ChildFindsAnotherCopy()) << "the guard is free again";
    fs::remove_all(folder);
}

// The folder in the home is used only while it is the user's alone, as the others are: in a
// home that others may write in (they could have put it there or swap it), open to others
// itself, or a link, it is left out, and a holder reached only through it stops nobody.
// (A fresh process is the program here: the program itself is shown above.)
TEST_F(InstanceGuard, TheHomesFolderOnlyWhileTheUsersAlone) {
    const fs::path folder = FreshFolder(TOLVEX_TEST_TMP, "guard-home-" + std::to_string(getpid()), 0700);
    struct Case {
        const char* what;
        std::function<void(const fs::path& home, const fs::path& made)> change;
        bool asRoot;  // needs a second user id
    };
    const Case cases[] = {
        {"the home open to others", [](const fs::path& home, const fs::path&) { chmod(home.c_str(), 0777); }, false},
        {"the home writable by its group",
         [](const fs::path& home, const fs::path&) { chmod(home.c_str(), 0770); }, false},
        {"the home another user's",
         [](const fs::path& home, const fs::path&) { EXPECT_EQ(chown(home.c_str(), kOtherUser, kOtherUser), 0); }, true},
        {"the folder open to others", [](const fs::path&, const fs::path& made) { chmod(made.c_str(), 0777); }, false},
        {"the folder a link to the held one",
         [](const fs::path&, const fs::path& made) {
             fs::path moved = made;
             moved += "-moved";
             fs::rename(made, moved);
             fs::create_directory_symlink(moved, made);
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && geteuid() != 0) continue;
        const fs::path base = FreshFolder(folder, "case-" + std::to_string(n++), 0700);
        // A machine with no runtime folder and no temporary folder: the copies share the
        // home's folder only.
        const fs::path root = FreshFolder(base, "root", 0755);
        const fs::path home = HomeUnder(root);
        if (home.empty()) GTEST_SKIP() << "the user has no home in the user database";
        fs::create_directories(home);
        ASSERT_EQ(chmod(home.c_str(), 0700), 0);
        setenv("TOLVEX_GUARD_ROOT", root.c_str(), 1);
        unsetenv("TMPDIR");
        const std::string firstRuntime = FreshFolder(base, "run-a", 0700).string();
        setenv("XDG_RUNTIME_DIR", FreshFolder(base, "run-b", 0700).c_str(), 1);

        Holder holder([&] {
            setenv("XDG_RUNTIME_DIR", firstRuntime.c_str(), 1);
            return !ActivateRunningInstance();
        });
        ASSERT_TRUE(holder.ok());
        ASSERT_TRUE(ChildFindsAnotherCopy()) << "the copies share the home's folder";
        const fs::path made = GuardFolderIn(home);
        ASSERT_FALSE(made.empty());
        c.change(home, made);
        EXPECT_FALSE(ChildFindsAnotherCopy());
    }
    fs::remove_all(folder);
}

// The guard goes by the display the X library connects to, not by how it is spelt: the
// screen and the local server's spellings (no host, "unix" as host or protocol) make no
// other display, so a shell that spells it otherwise (su, cron) finds the copy that runs.
// Another number or host is another display, "localhost" too (TCP); a host is reached by TCP
// whether or not the spelling says so. A spelling that does not parse is kept whole: it
// guards against itself and matches no other display.
TEST_F(InstanceGuard, OneDisplayHoweverItIsSpelt) {
    // The test's own places only: its runtime folder, no temporary folder, no fixed place.
    unsetenv("TMPDIR");
    const std::string longName = std::string(300, 'd') + ":0";
    struct Case {
        std::string first, second;
        bool same;
    };
    const Case cases[] = {
        {":0", ":0", true},
        {":0", ":0.0", true},
        {":0", "unix:0", true},
        {":0", "unix:0.1", true},
        {"unix:0.1", ":0.0", true},
        {":0", "unix/:0", true},
        {":0", "unix/otherhost:0", true},
        {":0", ":00", true},
        {"otherhost:0", "otherhost:0.1", true},
        {"otherhost:0", "tcp/otherhost:0.0", true},  // a host alone is reached by TCP
        {":0", ":1", false},
        {":0", "unix:1", false},
        {":0", "otherhost:0", false},
        {":0", "localhost:0", false},
        {"otherhost:0", "otherhost:1", false},
        {"tcp/unix:0", "unix:0", false},  // TCP is never the local server
        // Spellings the X library does not connect with: each guards against itself only.
        {"host/unix:0", "host/unix:0", true},
        {"host/unix:0", ":0", false},
        {"no-colon", "no-colon", true},
        {"no-colon", ":0", false},
        {":0.", ":0.", true},
        {":0.", ":0", false},
        {":x", ":x", true},
        {":", ":", true},
        {"", "", true},
        {"", ":0", false},
        {":99999999999999999999", ":99999999999999999999", true},
        {longName, longName, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first \"" + c.first.substr(0, 40) + "\", second \"" + c.second.substr(0, 40) + "\"");
        setenv("DISPLAY", c.first.c_str(), 1);
        Holder holder([] { return !ActivateRunningInstance(); });
        ASSERT_TRUE(holder.ok()) << "the first copy must find no other";
        const SecondStart second = StartInChild([&] { setenv("DISPLAY", c.second.c_str(), 1); });
        EXPECT_EQ(second.another, c.same);
        EXPECT_EQ(second.raised, c.same ? holder.pid() : 0);
        EXPECT_EQ(holder.Release(), 0);
    }
}

}  // namespace
