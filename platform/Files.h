// Whole-file reading, and replacing a file only by a complete new one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace platform {

// Reads the whole file; false when it cannot be opened or read, or is larger than maxBytes.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, size_t maxBytes);

// What WriteFileReplacing adds to the name for its new file: ".part" and a process id
// (at most 7 digits). A name meant for it leaves this much room below the name limit.
constexpr size_t kReplacingSuffixBytes = 12;

// Who may read a file WriteFileReplacing makes: everyone the umask allows, or its owner
// only (files holding a login, a password or a session).
enum class FileAccess { Shared, OwnerOnly };

// Writes the bytes to a new file beside `path`, then renames it over `path`: an existing
// file is replaced only by a complete new one. With `accept`, the new file also has to pass
// it (given the new file's path) first. False (and `path` untouched) on failure.
// An OwnerOnly file is 0600 from its creation on, so the replaced file is too.
bool WriteFileReplacing(const std::filesystem::path& path, const void* bytes, size_t size,
                        const std::function<bool(const std::filesystem::path&)>& accept = nullptr,
                        FileAccess access = FileAccess::Shared);

}  // namespace platform
