// A random password that the test program keeps only masked, and a scan of a process's
// writable memory for it in each width a program may hold it: UTF-8 or GBK (1 byte per
// character), UTF-16 (2) and CEGUI's UTF-32 (4). The characters come from a set that no
// fixed text shares a run of, and are unmasked one at a time as memory is compared.
#pragma once
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace passwordscan {

constexpr size_t kLength = 15;  // the longest password the login window takes
constexpr uint8_t kMask = 0xA5;

struct Masked {
    std::array<uint8_t, kLength> bytes{};
    char At(size_t i) const { return char(bytes[i] ^ kMask); }
};

inline Masked Choose() {
    std::random_device random;
    const char kChars[] = "QWXZJKVqwxzjkv";  // not an English run, not in any fixed text
    Masked password;
    for (size_t i = 0; i < kLength; ++i)
        password.bytes[i] = uint8_t(kChars[random() % (sizeof kChars - 1)]) ^ kMask;
    return password;
}

// Where `password`'s characters from `first` on occur in `width` bytes per character
// (little-endian, the upper bytes zero) in the writable memory of process `pid`: "address
// (mapping)" per hit. The process should be stopped while it is read, or a copy may move
// under the scan.
inline std::vector<std::string> CopiesFrom(const Masked& password, size_t first, size_t width,
                                           const std::string& pid) {
    std::vector<std::string> hits;
    std::ifstream maps("/proc/" + pid + "/maps");
    const int mem = open(("/proc/" + pid + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) {
        if (mem >= 0) close(mem);
        return {"cannot read the memory of process " + pid};
    }
    const size_t needle = (kLength - first) * width;
    const uint8_t firstChar = uint8_t(password.At(first));
    std::vector<uint8_t> chunk(1 << 20);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w') continue;
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        if (to - from > (1ul << 30)) continue;  // reservations, not memory in use
        for (unsigned long at = from; at < to;) {
            const size_t want = std::min<unsigned long>(chunk.size(), to - at);
            const ssize_t got = pread(mem, chunk.data(), want, off_t(at));
            if (got <= 0) break;
            // Candidates by the first character alone (the C library's search, fast however
            // this file is compiled): the scans read every writable page several times.
            const uint8_t* const base = chunk.data();
            for (size_t i = 0; i + needle <= size_t(got); ++i) {
                const void* next = std::memchr(base + i, firstChar, size_t(got) - needle + 1 - i);
                if (!next) break;
                i = size_t(static_cast<const uint8_t*>(next) - base);
                size_t k = 0;
                for (; k < kLength - first; ++k) {
                    const uint8_t* c = &chunk[i + k * width];
                    if (c[0] != uint8_t(password.At(first + k))) break;
                    if (std::any_of(c + 1, c + width, [](uint8_t b) { return b != 0; })) break;
                }
                // The scan's own buffer holds what it read: not a copy of the program's.
                const unsigned long address = at + i, own = reinterpret_cast<unsigned long>(chunk.data());
                if (k == kLength - first && (address < own || address >= own + chunk.size())) {
                    char where[64];
                    std::snprintf(where, sizeof where, "%#lx in ", address);
                    hits.push_back(where + line);
                }
            }
            // Overlap so that a copy across two chunks is seen.
            at += size_t(got) > needle ? size_t(got) - needle : size_t(got);
            if (size_t(got) < want) break;
        }
    }
    close(mem);
    // What it read of a copy would be found by the next scan.
    explicit_bzero(chunk.data(), chunk.size());
    return hits;
}

// Where the whole of `password` occurs in `width` bytes per character in the writable memory
// of process `pid` ("self" for this one).
inline std::vector<std::string> Copies(const Masked& password, size_t width, const std::string& pid = "self") {
    return CopiesFrom(password, 0, width, pid);
}

// What a freed heap block keeps of a wide copy: the allocator writes two pointers over the
// block's first 16 bytes, so a UTF-16 copy loses its first 8 characters and a UTF-32 one its
// first 4, and the scan for the whole password misses it. Its last 7 characters, in the wide
// widths only (a narrow text of the letters may turn up by chance).
constexpr size_t kRemnantFrom = 8;
inline std::vector<std::string> Remnants(const Masked& password, size_t width, const std::string& pid = "self") {
    return CopiesFrom(password, kRemnantFrom, width, pid);
}

}  // namespace passwordscan
