#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

}  // namespace platform
