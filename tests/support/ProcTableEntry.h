// Entries of a process table of a test's own (the program's TOLVEX_PROC_ROOT), written as
// the kernel writes /proc/PID.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// A stat line as the kernel writes it, fields 4 to 52 holding their own numbers but for the
// start time (22), so that a field read from the wrong place shows.
inline std::string StatLine(pid_t pid, const std::string& command, const std::string& startTime) {
    std::string line = std::to_string(pid) + " (" + command + ") S";
    for (int field = 4; field <= 52; ++field) line += " " + (field == 22 ? startTime : std::to_string(field));
    return line + "\n";
}

// A status text with the real, effective, saved and file-system user ids given.
inline std::string UidStatus(uid_t real, uid_t effective, uid_t saved, const std::string& name = "emule.exe") {
    return "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + std::to_string(real) + "\t" +
           std::to_string(effective) + "\t" + std::to_string(saved) + "\t" + std::to_string(effective) +
           "\nGid:\t0\t0\t0\t0\n";
}

// Lists a process of the user's own named `name` under `pid` in the process table of the
// program's folder: its command name, a stat line with a start time and a status naming
// the test's user as its owner.
inline void ListOwnProcess(const std::filesystem::path& folder, long pid, const std::string& name) {
    const std::filesystem::path entry = folder / "proc-table" / std::to_string(pid);
    std::filesystem::create_directories(entry);
    std::ofstream(entry / "comm") << name << "\n";
    std::ofstream(entry / "stat") << StatLine(pid_t(pid), name, "4242");
    std::ofstream(entry / "status") << UidStatus(getuid(), getuid(), getuid(), name);
}

}  // namespace testsupport
