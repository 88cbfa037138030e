#include "platform/Files.h"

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
                        const std::function<bool(const std::filesystem::path&)>& accept) {
    std::filesystem::path temp = path;
    temp += ".part" + std::to_string(getpid());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(bytes, size, 1, f) == 1;
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && accept) ok = accept(temp);
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace platform
