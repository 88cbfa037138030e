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

// What TryLockPrivateFiles found: the descriptors that hold the locks until they are closed
// (programs started later do not inherit them), or, when another process holds one, that
// process's id as it recorded it (0 when it has recorded none yet).
struct PrivateLockResult {
    std::vector<int> held;
    bool heldElsewhere = false;
    long holder = 0;
};

// Takes the exclusive lock of the file `name` (a plain name), without waiting, in every
// folder where a lock held for this user is looked for, and records this process's id in
// each. Those folders do not depend on the environment a copy was started from: they are
// every folder that only this user (and the system) can put anything in among the
// system's runtime folder of the user (/run/user/<uid>), ".tolvex-guard-<machine>" in the
// user's home as the user database names it (when nobody else may write in the home),
// $XDG_RUNTIME_DIR, and "tolvex-<uid>" in /tmp and in $TMPDIR (made so when missing); one
// that is not this user's alone (a link, open to others, another user's) is left out. Two
// processes of the user whatever their environments share the home's (which no other
// user can take first), /tmp's and /run/user's where they are to be had, and take the
// locks in one order, so that of two starting at once one wins.
// When another process holds one of them, nothing is kept (heldElsewhere). An empty
// `held` without heldElsewhere: no such folder to be had. The test switch
// TOLVEX_GUARD_ROOT names a folder that stands for "/" in the three fixed places (the
// home included).
PrivateLockResult TryLockPrivateFiles(const std::string& name);

}  // namespace platform
