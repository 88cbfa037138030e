// Start-up of the real program: time from exec to the first drawn GUI frame, and the CPU
// the idle GUI loop uses per second (it should sleep, not spin). Needs a display; run
// through bench/startup.sh, which provides one under Xvfb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path Program() { return platform::ProgramFolder() / ".." / "bin" / "tolvex"; }

// Spawns the program with its stderr sent to a per-process log file; WaitFirstFrame polls that log
// for the first-frame line, and the destructor sends SIGTERM, reaps the child and deletes the log.
class Running {
public:
    Running() {
        // The benchmark's own pid in the name keeps two benchmark runs from sharing one log.
        log_ = fs::temp_directory_path() / ("tolvex-bench-" + std::to_string(getpid()) + ".err");
        // The two settings go ahead of a copy of the inherited environment; envp holds pointers
        // into these strings, so env must stay alive until posix_spawn returns.
        std::vector<std::string> env = {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1"};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string path = Program().string();
        char* argv[] = {const_cast<char*>("tolvex"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's fd 2 is opened on the log and truncated, so each run's log holds only that
        // run's output.
        posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Taken before the spawn, so the measured time includes exec and loading.
        start_ = Clock::now();
        // On failure pid_ stays -1: the destructor then sends no signal, and WaitFirstFrame
        // returns -1 at once.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        fs::remove(log_);
    }
    // Seconds from exec to the first frame, or a negative value on failure.
    double WaitFirstFrame() {
        // Gives up 60 s after the spawn.
        const auto limit = start_ + std::chrono::seconds(60);
        while (Clock::now() < limit && pid_ > 0) {
            std::ifstream in(log_);
            std::stringstream text;
            text << in.rdbuf();
            // The time is taken when the line is found, so it includes up to one 1 ms poll
            // interval plus the read of the log.
            if (text.str().find("tolvex: first frame drawn") != std::string::npos)
                return std::chrono::duration<double>(Clock::now() - start_).count();
            // A child that exited without the line is reaped here; pid_ = -1 ends the loop and
            // keeps the destructor from signalling a pid that may have been reused.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
    // User plus system CPU seconds the process has used.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name in parentheses may contain spaces or ')', so parsing starts two
        // characters after the last ')', which is field 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // Counting fields from 3, field 14 is utime and field 15 is stime, both in clock ticks.
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) {
                stime = std::stoull(field);
                break;
            }
        }
        // Ticks to seconds: 250 ticks at 100 ticks per second give 2.5 s.
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
    Clock::time_point start_;
};

// Checks only that DISPLAY is set; a set but unusable display shows up later as no frame drawn.
bool HaveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("needs a display: run bench/startup.sh");
    return false;
}

void BM_ExecToFirstFrame(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    for (auto _ : state) {
        Running program;
        const double seconds = program.WaitFirstFrame();
        if (seconds < 0) {
            state.SkipWithError("the program drew no frame");
            return;
        }
        // With manual time, the reported time is exec to first frame, without the wait for the
        // child to exit.
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ExecToFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The GUI loop sleeps 15 ms a frame: its CPU per idle second should be a small fraction.
void BM_IdleGuiCpuPerSecond(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    for (auto _ : state) {
        Running program;
        if (program.WaitFirstFrame() < 0) {
            state.SkipWithError("the program drew no frame");
            return;
        }
        // One second after the first frame passes before the measuring starts.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = program.CpuSeconds();
        const auto from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        // CPU per wall second: 0.2 s of CPU over 4.0 s gives 0.05.
        state.counters["cpu_per_idle_second"] = (program.CpuSeconds() - before) / wall;
    }
}
BENCHMARK(BM_IdleGuiCpuPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
