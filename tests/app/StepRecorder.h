// Records the start-up and shutdown steps of the main object, and stands in for chosen
// steps with a result (a forced failure) instead of running them.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "app/TvxLiveMain.h"

namespace testapp {

struct StepRecorder {
    static std::vector<std::string>& Steps() {
        static std::vector<std::string> steps;
        return steps;
    }
    static std::map<std::string, int32_t>& Forced() {
        static std::map<std::string, int32_t> forced;
        return forced;
    }
    static bool Hook(const char* step, int32_t* result) {
        Steps().push_back(step);
        auto it = Forced().find(step);
        if (it == Forced().end()) return false;
        *result = it->second;
        return true;
    }
    StepRecorder() {
        Steps().clear();
        Forced().clear();
        SetLiveStepHook(&Hook);
    }
    ~StepRecorder() { SetLiveStepHook(nullptr); }
    void Force(const std::string& step, int32_t result) { Forced()[step] = result; }
    void Clear() { Steps().clear(); }
    const std::vector<std::string>& steps() const { return Steps(); }
};

using Names = std::vector<std::string>;

inline Names Join(std::initializer_list<Names> parts) {
    Names all;
    for (const Names& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Init up to the network start, in order.
inline const Names kServicesUp = {
    "curl_global_init", "MigrateConfig", "LoadConfig", "CheckDisplayAdapter", "UpnpInit",
    "UpnpMapGamePorts", "InitTimers", "LoadIpDatabase", "LoadBlackList", "StartTaskQueue",
    "ChooseLoginServer", "NetInit"};
// What a failed start stops again, in order.
inline const Names kServicesDown = {"FreeIpDatabase", "NetCleanup",    "FreeTimers",
                                    "SaveConfig",     "SaveBlackList", "StopTaskQueue",
                                    "UpnpShutdown",   "curl_global_cleanup"};
inline const Names kShutdown = {
    "CloseLoginWindow", "FreeIpDatabase", "NetCleanup", "FreeTimers", "FreeUserInfoCache",
    "AvatarSystem::Exit", "SaveConfig", "SaveBlackList", "StopTaskQueue",
    "CloseAnnouncementWindow", "UpnpShutdown", "curl_global_cleanup"};

}  // namespace testapp
