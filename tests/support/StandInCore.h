// A stand-in core library opened by hand with its nine entries, and the state a stand-in
// core has right after loading a game: what an initial-state file of that game
// (Init/<rom>.int) holds, read from the built libkormain.so of the program folder.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emuvs/CoreInterface.h"
#include "base/TextConv.h"

namespace testsupport {

struct StandInCore {
    void* handle = nullptr;
    KorBootInf inf{};
    uint32_t rate = 0, samples = 0, width = 0, height = 0;
    double fps = 0;
    int32_t players = 0;
    uint8_t info[kGameInfoBytes];

    explicit StandInCore(const std::string& path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        void** slots = reinterpret_cast<void**>(&inf);
        for (int i = 0; i < 9; ++i) slots[i] = dlsym(handle, kKorbootEntryNames[i]);
    }
    ~StandInCore() {
        if (handle) dlclose(handle);
    }
    StandInCore(const StandInCore&) = delete;
    StandInCore& operator=(const StandInCore&) = delete;

    // `rom` loaded as the runtime's instance.
    bool Start(const char16_t* rom) {
        return handle && inf.init(rom, &rate, &samples, &width, &height, &fps, 0, &players) == 0 &&
               inf.loadGame(nullptr, info, kCoreInstanceRuntime, nullptr) == 0;
    }
    std::vector<uint8_t> Save() {
        uint32_t size = 0;
        inf.saveState(nullptr, &size);
        std::vector<uint8_t> state(size);
        inf.saveState(state.data(), &size);
        return state;
    }
    void Load(std::vector<uint8_t> state) {
        uint32_t size = uint32_t(state.size());
        ASSERT_EQ(inf.loadState(state.data(), &size), 0);
    }
};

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
