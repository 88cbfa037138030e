#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Paths.h"

namespace platform {

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes, size_t maxBytes) {
    bytes->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = size >= 0 && size_t(size) <= maxBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            bytes->resize(size_t(size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ok = ok && std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    std::fclose(f);
    if (!ok) bytes->clear();
    return ok;
}

bool WriteFileReplacing(const std::filesystem::path& path, const void* bytes, size_t size,
                        const std::function<bool(const std::filesystem::path&)>& accept, FileAccess access) {
    std::filesystem::path temp = path;
    temp += ".part" + std::to_string(getpid());
    // A new file of our own (a leftover of a dead process with our id goes first), never one
    // that exists with wider rights or is a link planted there: a secret is never readable
    // by others, not even while it is written.
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        std::filesystem::remove(temp, ec);
        return false;
    }
    bool ok = size == 0 || std::fwrite(bytes, size, 1, f) == 1;
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && accept) ok = accept(temp);
    if (ok) std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

namespace {

// A real folder (not a link to one) of this user that nobody else may enter or write in.
bool IsPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path PrivateRuntimeFolder() {
    // The session's own folder, where the desktop gives one.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) return runtime;
    // Else one of our own in the shared temporary folder: someone else may have taken its
    // name first, so only one that is this user's and closed to others serves.
    const char* temp = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        std::filesystem::path(temp && temp[0] == '/' ? temp : "/tmp") / ("tolvex-" + std::to_string(geteuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolder(folder) ? folder : std::filesystem::path();
}

int TryLockPrivateFile(const std::string& name, bool* heldElsewhere) {
    *heldElsewhere = false;
    if (!IsPlainFileName(name)) return -1;
    const std::filesystem::path folder = PrivateRuntimeFolder();
    if (folder.empty()) return -1;
    const int fd = open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    *heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    return -1;
}

}  // namespace platform
