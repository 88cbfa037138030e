// A test's handle on the recording stand-in of libscorewire.so: binds the program's calls
// to it and reads what they sent.
#pragma once
#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

#include "matchstate/ScorewireCalls.h"

class FakeScorewireClient {
public:
    // `path`: the stand-in library's file. Every program call goes there from now on.
    explicit FakeScorewireClient(const std::string& path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            reset_ = reinterpret_cast<void (*)(int)>(dlsym(handle_, "FakeScorewireReset"));
            log_ = reinterpret_cast<int (*)(char*, int)>(dlsym(handle_, "FakeScorewireLog"));
        }
        SetScorewireLibraryPath(path);
        Reset(0);
    }
    ~FakeScorewireClient() {
        SetScorewireLibraryPath("");
        if (handle_) dlclose(handle_);
    }
    FakeScorewireClient(const FakeScorewireClient&) = delete;
    FakeScorewireClient& operator=(const FakeScorewireClient&) = delete;

    bool Ok() const { return reset_ && log_; }
    // Forgets the calls; every later call returns `result`.
    void Reset(int result) {
        if (reset_) reset_(result);
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        if (!log_) return lines;
        std::string text(size_t(log_(nullptr, 0)) + 1, '\0');
        log_(&text[0], int(text.size()));
        std::istringstream in(text.c_str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    void* handle_ = nullptr;
    void (*reset_)(int) = nullptr;
    int (*log_)(char*, int) = nullptr;
};
