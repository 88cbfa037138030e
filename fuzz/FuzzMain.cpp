// tolvex-fuzz: every harness in one program, so the product is linked once. The harness
// is chosen by the program's name (fuzz-<name>, a link beside it) or TOLVEX_FUZZ_TARGET.
// TOLVEX_FUZZ_SEEDS=DIR writes the harness's seed inputs into DIR and exits;
// TOLVEX_FUZZ_LIST=1 lists the harnesses and exits.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/Fuzz.h"
#include "platform/Clock.h"

namespace fuzz {
namespace {

// A function-local static, so that Registration objects built during static initialisation in
// other files find the map already constructed, whatever order those files initialise in.
std::map<std::string, Target>& Targets() {
    static std::map<std::string, Target> targets;
    return targets;
}
// Set once by LLVMFuzzerInitialize, which exits whenever no harness matches, so
// LLVMFuzzerTestOneInput can dereference it unchecked.
const Target* g_target = nullptr;

const uint8_t kSeparator[4] = {'F', 'U', 'Z', '|'};

// Atomic so the tick source can be read on one thread while StepClock advances it on another; it
// moves only by StepClock.
std::atomic<uint32_t> g_ticks{100000};
uint32_t SteppedTicks() { return g_ticks.load(); }

void RemoveScratch() {
    std::error_code e;
    std::filesystem::remove_all(ScratchFolder(), e);
}

}  // namespace

// A later registration under the same name replaces the earlier one.
Registration::Registration(const Target& target) { Targets()[target.name] = target; }

// Each separator match ends a part and is skipped whole, so n separators give n+1 parts:
// "aFUZ|bFUZ|" gives "a", "b" and an empty last part, and an empty input gives one empty part.
std::vector<Bytes> SplitParts(const uint8_t* data, size_t size) {
    std::vector<Bytes> parts;
    size_t start = 0;
    for (size_t i = 0; i < size;) {
        if (i + 4 <= size && std::memcmp(data + i, kSeparator, 4) == 0) {
            parts.emplace_back(data + start, data + i);
            i += 4;
            start = i;
        } else {
            ++i;
        }
    }
    parts.emplace_back(data + start, data + size);
    return parts;
}

// The inverse of SplitParts, as long as no part itself contains the separator.
Bytes JoinParts(const std::vector<Bytes>& parts) {
    Bytes out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.insert(out.end(), kSeparator, kSeparator + 4);
        out.insert(out.end(), parts[i].begin(), parts[i].end());
    }
    return out;
}

const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvex-fuzz-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; the harnesses cannot run without the folder, so
        // failure aborts.
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    // Registered after the folder's construction completes, so RemoveScratch runs before the
    // static path is destroyed; the static bool makes the registration happen once.
    static const bool removed = (std::atexit(RemoveScratch), true);
    (void)removed;
    return folder;
}

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Keeps the previous folder as an open descriptor, so the destructor can return to it with fchdir
// without needing its path.
InScratchFolder::InScratchFolder() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || chdir(ScratchFolder().c_str()) != 0) std::abort();
}
InScratchFolder::~InScratchFolder() {
    if (fchdir(previous_) != 0) std::abort();
    close(previous_);
}

void UseSteppedClock() { platform::SetTickSource(&SteppedTicks); }
void StepClock(uint32_t ms) { g_ticks += ms; }

}  // namespace fuzz

// List mode comes first, then TOLVEX_FUZZ_TARGET overrides the program name, then seed mode.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    using namespace fuzz;
    if (std::getenv("TOLVEX_FUZZ_LIST")) {
        for (const auto& t : Targets()) std::printf("%s\n", t.first.c_str());
        std::exit(0);
    }
    std::string name;
    if (const char* chosen = std::getenv("TOLVEX_FUZZ_TARGET")) name = chosen;
    if (name.empty() && *argc > 0) {
        const std::string program = std::filesystem::path((*argv)[0]).filename().string();
        // rfind at position 0 is a prefix test: "fuzz-mesh" selects "mesh".
        if (program.rfind("fuzz-", 0) == 0) name = program.substr(5);
    }
    const auto found = Targets().find(name);
    if (found == Targets().end()) {
        std::fprintf(stderr, "tolvex-fuzz: no harness \"%s\"; run one as fuzz-<name> or with "
                             "TOLVEX_FUZZ_TARGET=<name>. Harnesses:\n", name.c_str());
        for (const auto& t : Targets()) std::fprintf(stderr, "  %s\n", t.first.c_str());
        std::exit(2);
    }
    g_target = &found->second;
    if (const char* dir = std::getenv("TOLVEX_FUZZ_SEEDS")) {
        std::filesystem::create_directories(dir);
        const std::vector<Bytes> seeds = g_target->seeds();
        for (size_t i = 0; i < seeds.size(); ++i) {
            char file[32];
            // Names pad to three digits: seed-000, seed-001 and so on.
            std::snprintf(file, sizeof file, "seed-%03zu", i);
            WriteFile(std::filesystem::path(dir) / file, seeds[i].data(), seeds[i].size());
        }
        std::printf("%s: %zu seeds in %s\n", name.c_str(), seeds.size(), dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::g_target->run(data, size);
    return 0;
}
