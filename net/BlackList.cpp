/*
 * Keeps the block list as a fixed 100-row image guarded by one mutex, loads it from and saves it
 * to a file that is exactly that image, and handles additions, removals and look-ups by linear
 * scans of the rows. A free row is one whose user id is kBlackListFree. Loading starts from
 * defaults, so a missing or mismatched file leaves an empty list.
 */
#include "net/BlackList.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "net/Fields.h"
#include "platform/Files.h"

// The static start-up state is already the empty list, so look-ups made before LoadBlackList see
// no blocked users.
BlackList g_blackList = [] {
    BlackList list{};
    list.version = kBlackListVersion;
    for (auto& row : list.rows) row.userId = kBlackListFree;
    return list;
}();

namespace {

const char kFileName[] = "BlackList.dat";
std::mutex g_blackListLock;

void SetDefaults() {
    std::memset(&g_blackList, 0, sizeof g_blackList);
    g_blackList.version = kBlackListVersion;
    for (auto& row : g_blackList.rows) row.userId = kBlackListFree;
}

void FreeRow(BlackListEntry& row) {
    row.userId = kBlackListFree;
    std::memset(row.name, 0, sizeof row.name);
}

bool RemoveLocked(uint32_t userId) {
    for (auto& row : g_blackList.rows)
        if (row.userId == userId) {
            FreeRow(row);
            return true;
        }
    return false;
}

}  // namespace

uint32_t LoadBlackListFrom(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> lock(g_blackListLock);
    // Defaults are set before reading so that each failure return leaves an empty version-1 list,
    // never a half-loaded one.
    SetDefaults();
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFile(file, &bytes, kBlackListFileBytes + 1) || bytes.size() != kBlackListFileBytes)
        return 1;
    if (GetU32(bytes.data()) != kBlackListVersion) return 1;
    const uint8_t* p = bytes.data() + 4;
    // Each on-disk row is 4 bytes of id and 80 bytes of name, the 84 bytes of BlackListEntry, so p
    // steps by that size.
    for (auto& row : g_blackList.rows) {
        row.userId = GetU32(p);
        for (size_t i = 0; i < kBlackListNameUnits; ++i) row.name[i] = char16_t(GetU16(p + 4 + 2 * i));
        row.name[kBlackListNameUnits - 1] = 0;  // a full field still ends
        p += sizeof(BlackListEntry);
    }
    return 0;
}

uint32_t LoadBlackList() { return LoadBlackListFrom(kFileName); }

uint32_t SaveBlackListTo(const std::filesystem::path& file) {
    uint8_t bytes[kBlackListFileBytes];
    {
        std::lock_guard<std::mutex> lock(g_blackListLock);
        PutU32(bytes, int32_t(g_blackList.version));
        uint8_t* p = bytes + 4;
        for (const auto& row : g_blackList.rows) {
            PutU32(p, int32_t(row.userId));
            for (size_t i = 0; i < kBlackListNameUnits; ++i) PutU16(p + 4 + 2 * i, int16_t(row.name[i]));
            p += sizeof(BlackListEntry);
        }
    }
    return platform::WriteFileReplacing(file, bytes, sizeof bytes) ? 0 : 1;
}

uint32_t SaveBlackList() { return SaveBlackListTo(kFileName); }

uint32_t AddToBlackList(uint32_t userId, const char16_t* name) {
    std::lock_guard<std::mutex> lock(g_blackListLock);
    // Removing any existing row first keeps at most one row per user. It also frees a row, so
    // re-adding a user who is already listed succeeds even when all 100 rows are in use.
    RemoveLocked(userId);
    for (auto& row : g_blackList.rows)
        if (row.userId == kBlackListFree) {
            row.userId = userId;
            // The row is cleared before copying so a shorter name leaves no tail of the previous
            // one.
            std::memset(row.name, 0, sizeof row.name);
            CopyWideString(row.name, kBlackListNameUnits, name);
            return 0;
        }
    return 1;
}

uint32_t RemoveFromBlackList(uint32_t userId) {
    std::lock_guard<std::mutex> lock(g_blackListLock);
    return RemoveLocked(userId) ? 0 : 1;
}

bool IsBlackListed(uint32_t userId) {
    if (userId == kBlackListFree) return false;  // the mark of a free row is nobody
    std::lock_guard<std::mutex> lock(g_blackListLock);
    for (const auto& row : g_blackList.rows)
        if (row.userId == userId) return true;
    return false;
}

BlackList CopyBlackList() {
    std::lock_guard<std::mutex> lock(g_blackListLock);
    // Returns the whole 8,404-byte image by value.
    return g_blackList;
}
