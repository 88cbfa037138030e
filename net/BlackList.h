// The local block list: up to 100 users whose chat lines this client does not show,
// kept in "BlackList.dat" in the working folder (the program's folder) as an 8,404-byte
// image: u32 version 1, then 100 rows {u32 user id (0xFFFFFFFF: free), wchar[40] name}.
// Every function takes the list's own lock, so the network thread may ask while the
// in-game window changes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

constexpr size_t kBlackListRows = 100;
constexpr size_t kBlackListNameUnits = 40;  // terminator included
constexpr size_t kBlackListFileBytes = 8404;
constexpr uint32_t kBlackListVersion = 1;
constexpr uint32_t kBlackListFree = 0xFFFFFFFFu;

struct BlackListEntry {
    uint32_t userId;
    char16_t name[kBlackListNameUnits];
};
static_assert(sizeof(BlackListEntry) == 84, "BlackListEntry is kept raw at 84 bytes");

struct BlackList {
    uint32_t version;
    BlackListEntry rows[kBlackListRows];
};
static_assert(sizeof(BlackList) == kBlackListFileBytes, "the block list is its file's image");

// Read through the functions below (they hold the lock).
extern BlackList g_blackList;

// 0 loaded; 1 defaults (no file, another size or version): an empty list of version 1.
uint32_t LoadBlackList();
uint32_t LoadBlackListFrom(const std::filesystem::path& file);
// 0 written; 1 the file cannot be created. An existing file is replaced only whole.
uint32_t SaveBlackList();
uint32_t SaveBlackListTo(const std::filesystem::path& file);
// 0 added (a row with the same user is replaced); 1 all rows in use. A name longer than
// 39 characters is cut; nullptr is an empty name.
uint32_t AddToBlackList(uint32_t userId, const char16_t* name);
// 0 removed; 1 not in the list.
uint32_t RemoveFromBlackList(uint32_t userId);
bool IsBlackListed(uint32_t userId);
// A copy of the image, taken under the lock (for windows that list it).
BlackList CopyBlackList();
