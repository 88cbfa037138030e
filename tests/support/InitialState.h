// The state a stand-in core has right after loading a game: what an initial-state file of
// that game (Init/<rom>.int) holds. Read from the built libkormain.so of the program folder.
#pragma once
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emuvs/CoreInterface.h"
#include "shell/TextConv.h"

namespace testsupport {

// Empty when the core could not be loaded or did not load `rom`.
inline std::vector<uint8_t> MakeInitialState(const std::string& rom) {
    std::vector<uint8_t> state;
    void* lib = dlopen((std::filesystem::path(TOLVEX_BIN_DIR) / "libkormain.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return state;
    auto init = reinterpret_cast<KorbootInitFn>(dlsym(lib, "KorbootInit"));
    auto load = reinterpret_cast<KorbootLoadGameFn>(dlsym(lib, "KorbootLoadGame"));
    auto save = reinterpret_cast<KorbootSaveStateFn>(dlsym(lib, "KorbootSaveState"));
    auto exit = reinterpret_cast<KorbootExitFn>(dlsym(lib, "KorbootExit"));
    const std::u16string wide = Utf8ToU16(rom);
    uint32_t a, b, w, h, size = 0;
    double fps;
    int32_t players;
    uint8_t info[kGameInfoBytes];
    if (init(wide.c_str(), &a, &b, &w, &h, &fps, 0, &players) == 0 &&
        load(nullptr, info, kCoreInstanceProbe, nullptr) == 0 && save(nullptr, &size) == 0) {
        state.resize(size);
        if (save(state.data(), &size) != 0) state.clear();
    }
    exit();
    dlclose(lib);
    return state;
}

}  // namespace testsupport
