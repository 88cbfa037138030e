/*
 * Finds the program's folder from /proc/self/exe unless SetProgramFolder has stored one under a
 * mutex, and finds a loaded module's folder through dladdr. It also checks and builds single file
 * names against the 255-byte limit, counting wide names in their UTF-8 length.
 */
#include "platform/Paths.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

std::mutex g_programFolderLock;
std::filesystem::path g_programFolder;  // empty: the executable's

}  // namespace

std::filesystem::path ProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(g_programFolderLock);
        // The lock is held only to read the override; reading the link happens without it.
        if (!g_programFolder.empty()) return g_programFolder;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the working directory is used instead, or an empty path if that
    // also fails.
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

void SetProgramFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    absolute = absolute.lexically_normal();
    // "/opt/game/" normalises with an empty filename and becomes "/opt/game"; "/" has no relative
    // part and is kept as it is.
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();  // "dir/"
    std::lock_guard<std::mutex> lock(g_programFolderLock);
    g_programFolder = absolute;
}

std::filesystem::path ModuleFolder(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0]) {
        std::error_code ec;
        // canonical resolves links and relative names. When dladdr finds nothing, the program's
        // folder stands in.
        auto path = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) return path.parent_path();
    }
    return ProgramFolder();
}

bool EnterProgramFolder() {
    std::error_code ec;
    std::filesystem::current_path(ProgramFolder(), ec);
    return !ec;
}

size_t Utf8Bytes(const std::u16string& text) {
    size_t bytes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) bytes += 1;
        else if (c < 0x800) bytes += 2;
        else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            bytes += 4;
            ++i;
        } else bytes += 3;
    }
    return bytes;
}

static size_t NameBytes(const std::string& name) { return name.size(); }
static size_t NameBytes(const std::u16string& name) { return Utf8Bytes(name); }

template <typename Text>
static bool PlainName(const Text& name) {
    // The limit is in bytes, not characters.
    if (name.empty() || NameBytes(name) > kMaxFileNameBytes) return false;
    for (auto c : name)
        if (c == '/' || c == '\\' || c == 0 || c == ':') return false;
    bool allDots = true;
    // Names made only of dots are rejected, including ".", ".." and "...".
    for (auto c : name) allDots = allDots && c == '.';
    return !allDots;
}

bool IsPlainFileName(const std::string& name) { return PlainName(name); }
bool IsPlainFileName(const std::u16string& name) { return PlainName(name); }

void AppendFileNamePart(std::string& name, const std::string& text) {
    for (const unsigned char b : text) {
        // Stops once fewer than 3 bytes of room remain, even for a plain character, so a "%XX" is
        // never cut. At 253 bytes nothing more is added.
        if (name.size() + 3 > kMaxFileNameBytes) return;
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || std::strchr("._-", b)) {
            name += char(b);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", b);
            name += escaped;
        }
    }
}

}  // namespace platform
