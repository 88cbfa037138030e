// The single-instance guard between processes, and a second start of the program itself;
// what another user of the machine can do never makes the program take itself for a
// second copy.
#include <gtest/gtest.h>
#include <grp.h>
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
#include <string>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "tests/support/ProgramFolder.h"
#include "base/LaunchCommandLine.h"

namespace {

namespace fs = std::filesystem;

std::atomic<int> g_raised{0};

// A display name of our own (the guard is per user and display) and the test's runtime folder.
class InstanceGuard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string display = ":guard-test-" + std::to_string(getpid());
        setenv("DISPLAY", display.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", testsupport::TestRuntimeFolder().c_str(), 1);
        SetRaiseRunningCopyHook([] { ++g_raised; });
    }
};

// A child process of the test that runs `body` and waits until it is released, so that what
// it took stays held; its own start-up report is what `body` returned.
class Holder {
public:
    explicit Holder(const std::function<bool()>& body) {
        int channel[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return;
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
        if (pid_ > 0 && read(release_, &c, 1) == 1) ok_ = c == '1';
    }
    ~Holder() { Release(); }
    bool ok() const { return ok_; }
    // Lets the child end, and waits for it; its exit code.
    int Release() {
        if (pid_ <= 0) return -1;
        if (send(release_, "x", 1, MSG_NOSIGNAL) != 1) kill(pid_, SIGKILL);
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ok_ = false;
};

// Whether a fresh process (a child of the test) finds another copy running.
bool ChildFindsAnotherCopy() {
    const pid_t pid = fork();
    if (pid == 0) _exit(ActivateRunningInstance() ? 1 : 0);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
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

    // This process is now a second copy, which raises the first's window...
    const int raisedBefore = g_raised;
    EXPECT_TRUE(ActivateRunningInstance());
    EXPECT_EQ(g_raised, raisedBefore + 1);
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

bool DropToNobody() {
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && geteuid() == 65534;
}

// A fresh folder `name` in the test's folder, with this mode.
fs::path FreshFolder(const fs::path& folder, const std::string& name, mode_t mode) {
    const fs::path f = folder / name;
    fs::create_directories(f);
    chmod(f.c_str(), mode);
    return f;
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
        Holder other([] { return ActivateRunningInstance(); });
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
// its runtime folder where this user's points, and takes the name of this user's fallback
// folder in the shared temporary folder first. The program starts.
TEST_F(InstanceGuard, AnotherUsersProcessDoesNotStopTheProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "a process under another user id needs root";
    const fs::path folder = testsupport::MakeProgramFolder("guard-others", true);
    std::vector<std::string> env;
    // The name of the fallback folder, as this user's copy makes it.
    SetVariable(env, "XDG_RUNTIME_DIR", nullptr);
    const fs::path probe = FreshFolder(folder, "tmp-probe", 0700);
    SetVariable(env, "TMPDIR", probe.c_str());
    ASSERT_FALSE(ChildFindsAnotherCopy());
    const std::vector<fs::path> made(fs::directory_iterator(probe), fs::directory_iterator{});
    ASSERT_EQ(made.size(), 1u);
    const fs::path fallbackName = made[0].filename();

    env.clear();
    const fs::path theirs = FreshFolder(folder, "run-theirs", 0700);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    SetVariable(env, "XDG_RUNTIME_DIR", theirs.c_str());
    const fs::path shared = FreshFolder(folder, "tmp-shared", 01777);
    SetVariable(env, "TMPDIR", shared.c_str());
    Holder other([&] {
        return DropToNobody() && BindSharedName(0) && !ActivateRunningInstance() &&
               mkdir((shared / fallbackName).c_str(), 0700) == 0;
    });
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(ChildFindsAnotherCopy());
    EXPECT_TRUE(ProgramStarts(folder, env));
    fs::remove_all(folder);
}

}  // namespace
