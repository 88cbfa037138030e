/*
 * Loads the location table file into memory and answers lookups by a binary search over its index
 * rows. It then reads the matched record's region and detail texts, following the one- or two-step
 * redirects the format allows. Every read goes through FileView, which bounds it by the file's own
 * size, so a damaged offset ends in the default texts instead of a read outside the data. Lookups
 * write their answer into one shared IpLocation whose pointers refer into the loaded bytes or to
 * the default texts. A result is therefore valid only until the next lookup, reload or free.
 */
#include "net/IpLocation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"

IpDatabase g_ipDatabase;

namespace {

// Record offsets are 24-bit; the index may lie behind the records. Real tables are a few MB.
constexpr size_t kMaxIpDatabaseBytes = 256u << 20;

const char kUnknownRegion[] = "\xCE\xB4\xD6\xAA";  // "未知" in GBK
const char kEmpty[] = "";
// The shared result; every lookup resets it to the defaults before searching.
IpLocation g_location = {kUnknownRegion, kEmpty};

uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bounded reads over the file's bytes (never the 9 bytes of padding).
struct FileView {
    const uint8_t* bytes;
    size_t size;
    // Written as n <= size - at after checking at <= size, so the sum at + n is never formed and
    // cannot wrap; with size 10, at 8 and n 4 it fails.
    bool Has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    // The zero-terminated text at `at`, or nullptr when it runs past the file.
    const char* Text(uint64_t at) const {
        if (at >= size) return nullptr;
        // memchr looks for the terminator only within the file's bytes, so a text whose terminator
        // would lie in the padding counts as running past the file.
        return std::memchr(bytes + at, 0, size - at) ? reinterpret_cast<const char*>(bytes + at) : nullptr;
    }
};

// The detail part at `at`: a mode-2 redirect or the text itself.
const char* ReadDetail(const FileView& f, uint64_t at) {
    if (!f.Has(at, 1)) return nullptr;
    // A mode-2 marker takes 4 bytes, the marker and a 3-byte offset, and the text is read at that
    // offset.
    if (f.bytes[at] == 2) return f.Has(at, 4) ? f.Text(ReadU24(f.bytes + at + 1)) : nullptr;
    return f.Text(at);
}

bool ReadLocation(const FileView& f, uint64_t at, IpLocation& out) {
    if (!f.Has(at, 1)) return false;
    if (f.bytes[at] == 1) {  // the whole part lives elsewhere; followed once
        if (!f.Has(at, 4)) return false;
        at = ReadU24(f.bytes + at + 1);
        if (!f.Has(at, 1)) return false;
    }
    // Mode 2 here redirects only the region, and the detail starts right after the 4-byte marker.
    // Otherwise the region is inline and the detail follows its terminator: a 6-byte region at 100
    // ends at 106, so the detail starts at 107.
    uint64_t detailAt = 0;
    if (f.bytes[at] == 2) {
        if (!f.Has(at, 4)) return false;
        out.region = f.Text(ReadU24(f.bytes + at + 1));
        detailAt = at + 4;
    } else {
        out.region = f.Text(at);
        if (out.region) detailAt = at + std::strlen(out.region) + 1;
    }
    if (!out.region) return false;
    out.detail = ReadDetail(f, detailAt);
    // Success needs both texts; on false the caller keeps the defaults, never a half-filled
    // result.
    return out.detail != nullptr;
}

}  // namespace

bool LoadIpDatabaseFrom(const std::filesystem::path& file) {
    // Freed first, so a failed load leaves the table unloaded instead of keeping the previous one.
    FreeIpDatabase();
    std::vector<uint8_t> bytes;
    // The read is capped, and fewer than 8 bytes cannot hold the two header offsets.
    if (!platform::ReadWholeFile(file, &bytes, kMaxIpDatabaseBytes) || bytes.size() < 8) return false;
    const uint32_t first = LoadU32(bytes.data());
    const uint32_t last = LoadU32(bytes.data() + 4);
    // The index is whole 7-byte rows from first to last inclusive: first 1000 and last 1014 give 3
    // rows, while a distance that is not a multiple of 7 rejects the file.
    if (uint32_t(last - first) % 7 != 0) return false;
    const size_t size = bytes.size();
    bytes.resize(size + 9, 0);
    g_ipDatabase.data = std::move(bytes);
    g_ipDatabase.fileSize = size;
    g_ipDatabase.firstRow = first;
    g_ipDatabase.rowCount = uint32_t(last - first) / 7 + 1;
    return true;
}

void LoadIpDatabase() { LoadIpDatabaseFrom(platform::ProgramFolder() / "ipdata"); }

void FreeIpDatabase() {
    g_ipDatabase.data.clear();
    g_ipDatabase.data.shrink_to_fit();
    g_ipDatabase.fileSize = 0;
    g_ipDatabase.firstRow = 0;
    g_ipDatabase.rowCount = 0;
}

const IpLocation* LookupIpLocation(uint32_t address) {
    g_location = {kUnknownRegion, kEmpty};
    if (g_ipDatabase.data.empty()) return &g_location;
    const FileView f{g_ipDatabase.data.data(), g_ipDatabase.fileSize};
    const uint64_t first = g_ipDatabase.firstRow;
    auto rowAt = [&](uint32_t i) { return first + uint64_t(i) * 7; };
    // Searches for the last row whose start address is at most the address, since low only moves
    // to rows starting at or below it. With rows starting at 0, 100 and 200 and address 150,
    // middle 1 sets low to 1, then middle 2 sets high to 2, ending on row 1.
    uint32_t low = 0, high = g_ipDatabase.rowCount;
    while (low + 1 < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (!f.Has(rowAt(middle), 7)) return &g_location;
        if (address >= LoadU32(f.bytes + rowAt(middle)))
            low = middle;
        else
            high = middle;
    }
    if (!f.Has(rowAt(low), 7)) return &g_location;
    // Below the first row's start no row covers the address.
    if (address < LoadU32(f.bytes + rowAt(low))) return &g_location;
    const uint32_t record = ReadU24(f.bytes + rowAt(low) + 4);
    // The record begins with its range's end address; an address past it lies between ranges and
    // stays unknown.
    if (!f.Has(record, 4) || address > LoadU32(f.bytes + record)) return &g_location;
    IpLocation found{};
    if (ReadLocation(f, uint64_t(record) + 4, found)) g_location = found;
    return &g_location;
}

void GetIpLocationText(uint32_t address, char16_t* region, size_t regionSize, char16_t* detail,
                       size_t detailSize) {
    const IpLocation* loc = LookupIpLocation(address);
    auto put = [](const char* gbk, char16_t* out, size_t units) {
        if (!out || units == 0) return;
        const std::u16string text = platform::BytesToUtf16(gbk, std::strlen(gbk), platform::kCodePageGbk);
        // Cut to units - 1 characters to leave room for the terminator: with units 5, an
        // 8-character text copies 4 characters and a zero.
        const size_t n = std::min(text.size(), units - 1);
        std::memcpy(out, text.data(), n * sizeof(char16_t));
        out[n] = 0;
    };
    put(loc->region, region, regionSize);
    put(loc->detail, detail, detailSize);
}
