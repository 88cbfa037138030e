// The online activity configuration: an INI text the web host publishes as
// "<web data base>/config_ol2.txt" (kept as "config_ol.ini" in the program's folder) with the
// pictures and image sets it names (kept in guidata/imagesets). It configures the link
// buttons (LinkButtonPanel.h), the activity window (ActivityDlg.h), the live-streaming and
// lottery pages and the replay window's advertisement.
//
// Loading runs once at start-up on a thread of its own; a click on a browser link reloads it
// on the main thread. Every download is a libcurl transfer into "<file>.tmp" that replaces
// the file only after a whole reply with status 200, so a failed download keeps the earlier
// file, which then counts as present. Failures are silent: the windows show no buttons.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One button or page.
struct OnlineConfigEntry {
    uint32_t valid = 0;          // 1 once read from the file
    std::u16string targetUrl;    // "targeturl", at most 259 units
    double left = 0, top = 0, width = 0, height = 0;  // relative to the parent window
    uint8_t cmd = 0;             // 1 portal ticket, 2 single sign-on, else the browser
};

constexpr size_t kOnlineConfigMaxActivities = 10;
// Link sections read at most: the panel counts links in a signed byte.
constexpr int32_t kOnlineConfigMaxLinks = 255;

struct OnlineConfig {
    int8_t linkCount = 0;        // low 8 bits of [cfg] count
    uint8_t activityCount = 0;   // [act] count, at most 10
    std::u16string linkImagesetFile;      // "<name>.imageset"
    std::u16string linkTextureFile;
    std::u16string activityImagesetFile;
    std::u16string activityTextureFile;
    std::u16string watchAdvTextureFile;
    OnlineConfigEntry watchAdv;  // targetUrl and cmd only
    std::vector<OnlineConfigEntry> links;
    std::vector<OnlineConfigEntry> activities = std::vector<OnlineConfigEntry>(kOnlineConfigMaxActivities);
};

// The record and the two page addresses below are written by a load and read by the
// windows; both hold g_onlineConfigLock (re-entrant) meanwhile. A load replaces them at its
// end (also after a failure, with what it had read until then).
extern std::recursive_mutex g_onlineConfigLock;
extern OnlineConfig g_onlineConfig;
extern std::u16string g_liveStreamUrl;  // [livestreaming] livestreamurl
extern std::u16string g_lotteryUrl;     // [lottery] targeturl

class OnlineConfigManager {
public:
    static OnlineConfigManager& Instance();
    // Starts OnlineConfigThread and gives it a 10 ms head start.
    static void StartLoad(OnlineConfigManager* manager);
    void StartLoad() { StartLoad(this); }
    // Ends the start-up load (its running transfer is cancelled, the rest skipped) and
    // joins its thread; before libcurl's clean-up. Also run when the program's globals go.
    static void StopLoad();
    // The whole fetch and read; true when every required file is there. Files are relative
    // to the working folder (the program's folder). The web data base is the settings' as it
    // is now (WebDataBase, web/WebEndpoints.h), or the one given (so that a thread never
    // reads the settings).
    bool Load();
    bool Load(const std::string& webBase);
    // Guarded by g_onlineConfigLock.
    static OnlineConfig* GetConfig();
    // (Re)creates the link image set from linkImagesetFile and returns its name (the file
    // name up to its first "."); main thread. Empty when there is none.
    static std::string LoadImageset(OnlineConfigManager* manager);

    std::atomic<uint8_t> loaded{0};  // 1 after the start-up load succeeded
    std::string imagesetName;        // of the link image set created last (main thread)

private:
    OnlineConfigManager() = default;
};

// Load (of the web data base given, or of the settings' now); loaded = 1 when it succeeds.
uint32_t OnlineConfigThread(OnlineConfigManager* manager);
uint32_t OnlineConfigThread(OnlineConfigManager* manager, const std::string& webBase);

// 1 when the file exists, reads whole and its CRC-32 equals `expected`, else 0. The wide
// path is taken as the file system's UTF-8 name.
int32_t CheckFileCrcW(const char16_t* path, uint32_t expected);

// Where the configuration's files go, relative to the program's folder.
constexpr char kOnlineConfigFile[] = "config_ol.ini";
constexpr char kOnlineConfigImageFolder[] = "guidata/imagesets";
