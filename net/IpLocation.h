// The IP-location table: turns an IPv4 address into a region and a detail text, from the
// read-only file "ipdata" beside the program. Without the file every lookup gives the
// defaults (region "未知", empty detail).
//
// File layout (little-endian, texts GBK and zero-terminated): u32 offset of the first and
// of the last index row; index rows of 7 bytes {u32 start address, u24 record offset};
// a record is {u32 end address, location part}. Every offset and text is checked against
// the file: a read that would leave it gives the defaults.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

struct IpDatabase {
    std::vector<uint8_t> data;  // the whole file and 9 zero bytes; empty: not loaded
    size_t fileSize = 0;
    uint32_t firstRow = 0;      // offset of index row 0
    uint32_t rowCount = 0;
};
extern IpDatabase g_ipDatabase;

// Region and detail, GBK, zero-terminated; overwritten by the next lookup.
struct IpLocation {
    const char* region;
    const char* detail;
};

// Loads "ipdata" from the program's folder, or leaves the table unloaded.
void LoadIpDatabase();
// The same from a given file; true when loaded.
bool LoadIpDatabaseFrom(const std::filesystem::path& file);
void FreeIpDatabase();

// `address` is p.q.r.s as p * 2^24 + q * 2^16 + r * 2^8 + s. Main thread only.
const IpLocation* LookupIpLocation(uint32_t address);
// The two texts in UTF-16, each cut to its buffer (sizes in characters, terminator
// included). A null buffer or a size of 0 is left alone.
void GetIpLocationText(uint32_t address, char16_t* region, size_t regionSize, char16_t* detail,
                       size_t detailSize);

// An address as the network carries it (first byte first) into the lookup's number.
constexpr uint32_t ByteSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// A 3-byte little-endian offset.
inline uint32_t ReadU24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
