/*
 * Opens the three core libraries of one variant from the working directory and binds each one's
 * nine entry points into the caller's tables, and keeps the one failure text shared by the loader,
 * the session and the synchronisation test. OpenCoreLibraries opens all three families first and
 * binds only after that. Any failure sets the error text, closes whatever was opened through
 * CloseCoreLibraries and returns 1, so the caller never holds half a set.
 */
#include "emuvs/CoreLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "emuvs/CoreLoader.h"
#include "platform/CodePage.h"
#include "base/TextConv.h"

namespace {

// Written by the loading, core-test and session threads while the main thread shows it:
// read and written only under its lock, and handed out as a copy.
std::mutex g_coreErrorLock;
// Always zero-terminated, because SetCoreErrorText stops one unit short of kCoreErrorUnits;
// GetCoreErrorText builds its copy while holding the lock.
char16_t g_coreErrorText[kCoreErrorUnits];

const char* const kFamilyNames[3] = {"kormain", "korlead", "korfoll"};
const char16_t* const kLoadTexts[3] = {coretext::kKormainLoad, coretext::kKorleadLoad,
                                       coretext::kKorfollLoad};

// Refuses any separator, any embedded zero and suffixes of 200 units or more, so the built name
// stays a single file name in the working folder. An empty suffix passes.
bool IsPlainSuffix(const std::u16string& suffix) {
    for (char16_t c : suffix)
        if (c == u'/' || c == u'\\' || c == 0) return false;
    return suffix.size() < 200;
}

// All nine names are looked up before any field is written, so a library that lacks one export
// leaves `inf` untouched.
bool BindEntries(void* handle, KorBootInf* inf) {
    void* entries[9];
    for (int i = 0; i < 9; ++i) {
        entries[i] = dlsym(handle, kKorbootEntryNames[i]);
        if (!entries[i]) return false;
    }
    inf->entry1 = reinterpret_cast<KorbootEntry1Fn>(entries[0]);
    inf->init = reinterpret_cast<KorbootInitFn>(entries[1]);
    inf->loadGame = reinterpret_cast<KorbootLoadGameFn>(entries[2]);
    inf->runFrame = reinterpret_cast<KorbootRunFrameFn>(entries[3]);
    inf->exit = reinterpret_cast<KorbootExitFn>(entries[4]);
    inf->loadState = reinterpret_cast<KorbootLoadStateFn>(entries[5]);
    inf->saveState = reinterpret_cast<KorbootSaveStateFn>(entries[6]);
    inf->entry8 = reinterpret_cast<KorbootEntry8Fn>(entries[7]);
    inf->setVideo = reinterpret_cast<KorbootSetVideoFn>(entries[8]);
    return true;
}

}  // namespace

void SetCoreErrorText(const char16_t* text) {
    std::lock_guard<std::mutex> lock(g_coreErrorLock);
    size_t n = 0;
    for (; text && text[n] && n + 1 < kCoreErrorUnits; ++n) g_coreErrorText[n] = text[n];
    g_coreErrorText[n] = 0;
}

std::u16string GetCoreErrorText() {
    std::lock_guard<std::mutex> lock(g_coreErrorLock);
    return g_coreErrorText;
}

uint32_t OpenCoreLibraries(const char16_t* suffix, CoreLibraries* libs, KorBootInf* infs[3]) {
    for (int f = 0; f < 3; ++f) *infs[f] = KorBootInf{};
    // A null suffix is treated like an empty one.
    std::u16string wideSuffix = suffix ? std::u16string(suffix, platform::U16Length(suffix)) : u"";
    bool plain = IsPlainSuffix(wideSuffix);
    std::string narrowSuffix = U16ToUtf8(wideSuffix);
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::current_path(ec);

    for (int f = 0; f < 3; ++f) {
        std::string file = std::string("lib") + kFamilyNames[f] + narrowSuffix + ".so";
        void* handle = nullptr;
        // With a refused suffix or an unreadable working directory the handle stays null and the
        // family fails like a missing library. For example, suffix u"x" opens
        // "<cwd>/libkorleadx.so" for korlead.
        if (plain && !ec) handle = dlopen((folder / file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            SetCoreErrorText(kLoadTexts[f]);
            // The families opened before this one already have their handles stored, so this
            // closes them.
            CloseCoreLibraries(libs);
            return 1;
        }
        libs->handles[f] = handle;
    }
    for (int f = 0; f < 3; ++f) {
        if (!BindEntries(libs->handles[f], infs[f])) {
            // Clears every table, including those already bound, so no caller keeps pointers into
            // libraries that are about to close.
            for (int g = 0; g < 3; ++g) *infs[g] = KorBootInf{};
            SetCoreErrorText(coretext::kBindFailed);
            CloseCoreLibraries(libs);
            return 1;
        }
    }
    return 0;
}

void CloseCoreLibraries(CoreLibraries* libs) {
    // Closes in reverse order of opening: korfoll, then korlead, then kormain.
    for (int f = 2; f >= 0; --f) {
        if (libs->handles[f]) dlclose(libs->handles[f]);
        libs->handles[f] = nullptr;
    }
}
