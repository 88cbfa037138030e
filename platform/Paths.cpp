#include "platform/Paths.h"

#include <dlfcn.h>

#include <system_error>

namespace platform {

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path ModuleFolder(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0]) {
        std::error_code ec;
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

template <typename Text>
static bool PlainName(const Text& name) {
    if (name.empty() || name.size() > 255) return false;
    for (auto c : name)
        if (c == '/' || c == '\\' || c == 0 || c == ':') return false;
    bool allDots = true;
    for (auto c : name) allDots = allDots && c == '.';
    return !allDots;
}

bool IsPlainFileName(const std::string& name) { return PlainName(name); }
bool IsPlainFileName(const std::u16string& name) { return PlainName(name); }

}  // namespace platform
