// Whole-file reading, and replacing a file only by a complete new one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

// A folder no other user can put anything in: $XDG_RUNTIME_DIR when it is an absolute path
// to a folder of this user closed to everyone else, else "tolvex-<uid>" in $TMPDIR (or
// /tmp), made so when missing. Empty when neither is to be had (another user made the
// second first, or it is open to others): nothing is then kept there.
std::filesystem::path PrivateRuntimeFolder();

// Takes the exclusive lock of the file `name` (a plain name) in PrivateRuntimeFolder(),
// without waiting: the descriptor that holds it until it is closed (programs started later
// do not inherit it), or -1, with `heldElsewhere` set when another process holds it, clear
// when there is no lock to be had.
int TryLockPrivateFile(const std::string& name, bool* heldElsewhere);

}  // namespace platform
