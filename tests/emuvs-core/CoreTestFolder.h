// A throw-away program folder for core tests: links to the stand-in core libraries, an
// Init and a Replay folder, and the working directory moved into it for the test's life.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace coretest {

namespace fs = std::filesystem;

inline const fs::path kBinDir = TOLVEX_BIN_DIR;
inline const fs::path kTestCores = fs::path(TOLVEX_BIN_DIR).parent_path() / "test-cores";

class ProgramFolder {
public:
    explicit ProgramFolder(const std::string& name) {
        dir_ = fs::path(TOLVEX_TEST_TMP) / ("core-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "Init");
        fs::create_directories(dir_ / "Replay");
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    ~ProgramFolder() {
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& Dir() const { return dir_; }

    // lib<family><suffix>.so pointing at `target` (a path to a built library).
    void Link(const std::string& family, const std::string& suffix, const fs::path& target) {
        fs::create_symlink(target, dir_ / ("lib" + family + suffix + ".so"));
    }
    // The three plain stand-in cores under `suffix`.
    void LinkStandardCores(const std::string& suffix = "") {
        for (const char* family : {"kormain", "korlead", "korfoll"})
            Link(family, suffix, kBinDir / (std::string("lib") + family + ".so"));
    }
    void WriteFile(const fs::path& relative, const std::vector<uint8_t>& bytes) {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream out(dir_ / relative, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<uint8_t> ReadFile(const fs::path& relative) const {
        std::ifstream in(dir_ / relative, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path dir_, old_;
};

// True while any library of that file name is mapped into the process.
inline bool IsMapped(const std::string& fileName) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/" + fileName) != std::string::npos) return true;
    return false;
}

// True while any stand-in core library is mapped.
inline bool AnyCoreMapped() {
    for (const char* lib : {"libkormain.so", "libkorlead.so", "libkorfoll.so", "libtoycore_noentry.so",
                            "libtoycore_wide.so"})
        if (IsMapped(lib)) return true;
    return false;
}

}  // namespace coretest
