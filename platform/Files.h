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

// Writes the bytes to a new file beside `path`, then renames it over `path`: an existing
// file is replaced only by a complete new one. With `accept`, the new file also has to pass
// it (given the new file's path) first. False (and `path` untouched) on failure.
bool WriteFileReplacing(const std::filesystem::path& path, const void* bytes, size_t size,
                        const std::function<bool(const std::filesystem::path&)>& accept = nullptr);

}  // namespace platform
