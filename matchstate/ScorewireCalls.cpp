// Binding of libscorewire.so; see ScorewireCalls.h.
#include "matchstate/ScorewireCalls.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Paths.h"

namespace {

using ReadFn = int (*)(const char*, int, char*, int*);
using StateFn = int (*)(const char*, int, int, const char*);
using ScoreFn = int (*)(const char*, int, int, int, int);
using UploadFn = int (*)(const char*, int, const char*);
using CreateFn = int (*)(const char*, int, const char*);

// The one binding: the library handle and its calls, each of them null when loading or lookup
// failed.
struct Binding {
    std::string path;  // empty: the program's folder
    void* handle = nullptr;
    // Set on the first load attempt whether or not it succeeds, so a missing library is sought
    // only once until SetScorewireLibraryPath resets the binding.
    bool tried = false;
    ReadFn getGameInfo = nullptr;
    ReadFn getTeamInfo = nullptr;
    CreateFn createTeamInfo = nullptr;
    StateFn updateGameState = nullptr;
    ScoreFn updateGameScore = nullptr;
    StateFn updateGameResult = nullptr;
    UploadFn uploadVideoFile = nullptr;
};

std::mutex& BindingLock() {
    static std::mutex lock;
    return lock;
}

Binding& TheBinding() {
    static Binding binding;
    return binding;
}

// Caller holds BindingLock().
Binding& Bound() {
    Binding& b = TheBinding();
    if (b.tried) return b;
    b.tried = true;
    const std::string file =
        b.path.empty() ? (platform::ProgramFolder() / "libscorewire.so").string() : b.path;
    // RTLD_NOW resolves all of the library's symbols at load time, so unresolved ones fail here
    // rather than in a later call. RTLD_LOCAL keeps its symbols out of later loads.
    b.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!b.handle) {
        // With TOLVEX_DEBUG set, the loader's reason for the failure goes to standard error.
        if (std::getenv("TOLVEX_DEBUG")) std::fprintf(stderr, "tolvex: %s\n", dlerror());
        return b;
    }
    // A missing symbol leaves only that pointer null, so its call returns -1 while the others
    // still work.
    b.getGameInfo = reinterpret_cast<ReadFn>(dlsym(b.handle, "GetGameInfoSync"));
    b.getTeamInfo = reinterpret_cast<ReadFn>(dlsym(b.handle, "GetTeamInfoSync"));
    b.createTeamInfo = reinterpret_cast<CreateFn>(dlsym(b.handle, "CreateTeamInfoSync"));
    b.updateGameState = reinterpret_cast<StateFn>(dlsym(b.handle, "UpdateGameStateSync"));
    b.updateGameScore = reinterpret_cast<ScoreFn>(dlsym(b.handle, "UpdateGameScoreSync"));
    b.updateGameResult = reinterpret_cast<StateFn>(dlsym(b.handle, "UpdateGameResultSync"));
    b.uploadVideoFile = reinterpret_cast<UploadFn>(dlsym(b.handle, "UploadVideoFileSync"));
    return b;
}

}  // namespace

void SetScorewireLibraryPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(BindingLock());
    Binding& b = TheBinding();
    // Closes the old library and replaces every field, tried included, so the next call loads from
    // the new path.
    if (b.handle) dlclose(b.handle);
    b = Binding();
    b.path = path;
}

int ApiGetGameInfo(const char* sid, int player, char* buffer, int* length) {
    ReadFn fn;
    {
        // The lock covers only the lookup. The call itself runs outside it, so this lock does not
        // serialize calls from several threads; the same holds for every Api call below.
        std::lock_guard<std::mutex> lock(BindingLock());
        fn = Bound().getGameInfo;
    }
    // Returns -1 when the library or its symbol is absent, otherwise the library's own result.
    return fn ? fn(sid, player, buffer, length) : -1;
}

int ApiGetTeamInfo(const char* sid, int player, char* buffer, int* length) {
    ReadFn fn;
    {
        std::lock_guard<std::mutex> lock(BindingLock());
        fn = Bound().getTeamInfo;
    }
    return fn ? fn(sid, player, buffer, length) : -1;
}

int ApiCreateTeamInfo(const char* sid, int player, const char* data) {
    CreateFn fn;
    {
        std::lock_guard<std::mutex> lock(BindingLock());
        fn = Bound().createTeamInfo;
    }
    return fn ? fn(sid, player, data) : -1;
}

int ApiUpdateGameState(const char* sid, int player, int state, const char* data) {
    StateFn fn;
    {
        std::lock_guard<std::mutex> lock(BindingLock());
        fn = Bound().updateGameState;
    }
    return fn ? fn(sid, player, state, data) : -1;
}

int ApiUpdateGameScore(const char* sid, int player, int round, int win, int lose) {
    ScoreFn fn;
    {
        std::lock_guard<std::mutex> lock(BindingLock());
        fn = Bound().updateGameScore;
    }
    return fn ? fn(sid, player, round, win, lose) : -1;
}

int ApiUpdateGameResult(const char* sid, int player, int round, const char* data) {
    StateFn fn;
    {
        std::lock_guard<std::mutex> lock(BindingLock());
        fn = Bound().updateGameResult;
    }
    return fn ? fn(sid, player, round, data) : -1;
}

int ApiUploadVideoFile(const char* sid, int player, const char* path) {
    UploadFn fn;
    {
        std::lock_guard<std::mutex> lock(BindingLock());
        fn = Bound().uploadVideoFile;
    }
    return fn ? fn(sid, player, path) : -1;
}
