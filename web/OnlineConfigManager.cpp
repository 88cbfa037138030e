/*
 * Fetches the online configuration file and the pictures and image sets it names, parses it into
 * an OnlineConfig record, and publishes that record with the two page addresses under
 * g_onlineConfigLock. StartLoad runs the whole load on a loader thread. The loader's transfers are
 * registered with LoaderTransfers, so StopLoad can cancel them and join; a static object's
 * destructor also calls StopLoad at exit. Load fills a local copy of the shared record outside the
 * lock and moves it in at the end, so readers only ever see a record between loads. LoadImageset
 * then turns the link image set file into a CEGUI image collection on the main thread.
 */
#include "web/OnlineConfigManager.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "base/Config.h"
#include "base/TextConv.h"
#include "shell/WindowPath.h"
#include "web/AvatarSystem.h"
#include "web/DlDlg.h"
#include "web/StoppableTransfers.h"
#include "web/WebEndpoints.h"

std::recursive_mutex g_onlineConfigLock;
// Until a load replaces it, this holds the defaults: no links and ten empty activity entries.
OnlineConfig g_onlineConfig;
std::u16string g_liveStreamUrl;
std::u16string g_lotteryUrl;

namespace {

// The start-up loader: joined, never left running while the records above are destroyed.
std::mutex g_loaderLock;  // g_loader
std::thread g_loader;
// Set only on the loader thread. Fetch routes only the loader's transfers through LoaderTransfers,
// so StopLoad never cancels a reload that calls Load on the main thread.
thread_local bool t_isLoader = false;

StoppableTransfers& LoaderTransfers() {
    // Never deleted, so Stop can still be called on it from JoinLoaderAtExit's destructor during
    // static destruction.
    static StoppableTransfers* transfers = new StoppableTransfers;  // stopped at static destruction
    return *transfers;
}

// Defined after the records above, so its destructor runs before theirs and joins a loader that
// may still be writing them.
struct JoinLoaderAtExit {
    ~JoinLoaderAtExit() { OnlineConfigManager::StopLoad(); }
} g_joinLoaderAtExit;

namespace fs = std::filesystem;

// Wide cuts after converting, so the limit counts UTF-16 units: a 300-character target address
// keeps its first 259.
constexpr size_t kTextUnits = 259;   // texts of the record
// Short cuts before parsing, so for example only the first 49 bytes of a long "pos" value are
// scanned.
constexpr size_t kShortBytes = 49;   // "pos", "cmd" and "tgacrc"

std::u16string Wide(const std::string& text) {
    std::u16string wide = platform::BytesToUtf16(text.data(), text.size(), platform::kCodePageGbk);
    if (wide.size() > kTextUnits) wide.resize(kTextUnits);
    return wide;
}

std::string Short(const std::string& text) { return text.substr(0, kShortBytes); }

// The file name an address is saved under: its last path part, when that is a plain name.
// Empty when the address has no "/" or the part is not plain.
std::string LastPart(const std::string& url) {
    const size_t slash = url.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string part = url.substr(slash + 1);
    return platform::IsPlainFileName(part) && part.find('\\') == std::string::npos ? part : std::string();
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // The error_code overload reports a missing path as false instead of throwing; a folder with
    // that name also counts as missing.
    return fs::is_regular_file(path, ec);
}

// One transfer into folder/name; the outcome is not looked at (an earlier file stays). Every
// transfer of the start-up loader goes through here, so that StopLoad can end it.
void Fetch(const std::string& url, const std::string& folder, const std::string& name) {
    DownloadItem item;
    // When MakeDownloadItem refuses the address or name, nothing is fetched, and the caller's
    // Exists check decides.
    if (!MakeDownloadItem(item, url, folder, name)) return;
    CDlDlg download;
    auto fetch = [&] { download.Download({item}, nullptr, nullptr, 0); };
    // While a stop is under way, Run skips the transfer entirely; that is how the rest of a
    // stopped load is skipped.
    if (t_isLoader)
        LoaderTransfers().Run(download, fetch);
    else
        fetch();
}

OnlineConfigEntry ReadEntry(const platform::IniFile& ini, const std::string& section) {
    OnlineConfigEntry entry;
    entry.targetUrl = Wide(ini.Text(section, "targeturl"));
    double left = 0, top = 0, right = 0, bottom = 0;
    const std::string pos = Short(ini.Text(section, "pos", "0.6,0,1,0.2"));
    // The four numbers are left, top, right, bottom, kept as origin and size. The default
    // "0.6,0,1,0.2" gives left 0.6, top 0, width 0.4, height 0.2. Numbers sscanf does not read
    // stay 0.
    std::sscanf(pos.c_str(), "%lf,%lf,%lf,%lf", &left, &top, &right, &bottom);
    entry.left = left;
    entry.top = top;
    entry.width = right - left;
    entry.height = bottom - top;
    // A non-numeric cmd gives 0, and the cast keeps the low 8 bits, so 257 becomes 1.
    entry.cmd = uint8_t(std::strtol(Short(ini.Text(section, "cmd")).c_str(), nullptr, 10));
    entry.valid = 1;
    return entry;
}

// Fetches "<url>.txt" as "<last part>.imageset"; its file name, or empty when missing.
std::string FetchImageset(const std::string& url, const std::string& folder) {
    const std::string part = LastPart(url);
    if (part.empty()) return std::string();
    const std::string name = part + ".imageset";
    // For example, ".../links" is fetched as ".../links.txt" and saved as "links.imageset". The
    // Exists check also accepts a copy kept from an earlier load.
    Fetch(url + ".txt", folder, name);
    return Exists(folder + "/" + name) ? name : std::string();
}

// Reads the file under `base` into `cfg` and the two pages; false at the first missing piece.
bool ReadConfig(const std::string& base, OnlineConfig& cfg, std::u16string& liveStream, std::u16string& lottery) {
    const std::string folder = kOnlineConfigImageFolder;
    std::error_code ec;
    // An existing folder or a failure throws nothing; a failure shows up later as missing files.
    fs::create_directories(folder, ec);
    // The configuration file goes to the working folder, not the image folder.
    Fetch(OnlineConfigAddress(base), ".", kOnlineConfigFile);
    platform::IniFile ini;
    if (!Exists(kOnlineConfigFile) || !ini.Load(kOnlineConfigFile)) return false;

    const int32_t linkCount = ini.Int("cfg", "count", 0);
    // Only the low byte is kept, read as signed: a count of 200 is stored as -56.
    cfg.linkCount = int8_t(uint8_t(linkCount & 0xFF));
    const std::string imagesetUrl = ini.Text("cfg", "imageseturl");
    const std::string textureUrl = ini.Text("cfg", "tgaurl");
    if (imagesetUrl.empty() || textureUrl.empty()) return false;
    const std::string imageset = FetchImageset(imagesetUrl, folder);
    if (imageset.empty()) return false;
    cfg.linkImagesetFile = Wide(imageset);
    const std::string texture = LastPart(textureUrl);
    if (texture.empty()) return false;
    Fetch(textureUrl, folder, texture);
    if (!Exists(folder + "/" + texture)) return false;
    cfg.linkTextureFile = Wide(texture);

    // A count beyond what any file holds reads no more keys.
    for (int32_t n = std::min(ini.Int("other", "count", 0), kOnlineConfigMaxLinks + 1) - 1; n >= 0; --n) {
        const std::string url = ini.Text("other", "tgaurl" + std::to_string(n));
        const std::string part = LastPart(url);
        if (!part.empty()) Fetch(url, folder, part);
    }

    const int32_t links = std::max(0, std::min(linkCount, kOnlineConfigMaxLinks));
    // assign discards the links of the copied record, so a shorter list from this load leaves no
    // older entries behind.
    cfg.links.assign(size_t(links), OnlineConfigEntry());
    for (int32_t i = 0; i < links; ++i) cfg.links[size_t(i)] = ReadEntry(ini, "config" + std::to_string(i));

    liveStream = Wide(ini.Text("livestreaming", "livestreamurl"));
    lottery = Wide(ini.Text("lottery", "targeturl"));

    const int32_t activities = std::max(0, std::min(ini.Int("act", "count", 0), int32_t(kOnlineConfigMaxActivities)));
    cfg.activityCount = uint8_t(activities);
    if (activities != 0) {
        const std::string actImagesetUrl = ini.Text("act", "imageseturl");
        const std::string actTextureUrl = ini.Text("act", "tgaurl");
        if (actImagesetUrl.empty() || actTextureUrl.empty()) return false;
        const std::string actImageset = FetchImageset(actImagesetUrl, folder);
        if (actImageset.empty()) return false;
        cfg.activityImagesetFile = Wide(actImageset);
        const std::string actTexture = LastPart(actTextureUrl);
        if (actTexture.empty()) return false;
        const std::string path = folder + "/" + actTexture;
        // A texture already on disk is fetched again only when tgacrc is empty, has no hexadecimal
        // digits, or CheckFileCrc reports a mismatch; for example, "1A2B" is compared as 0x1A2B.
        bool fetch = true;
        if (Exists(path)) {
            const std::string crc = Short(ini.Text("act", "tgacrc"));
            char* end = nullptr;
            const unsigned long expected = std::strtoul(crc.c_str(), &end, 16);
            fetch = crc.empty() || end == crc.c_str() || CheckFileCrc(path, uint32_t(expected)) == 0;
        }
        if (fetch) Fetch(actTextureUrl, folder, actTexture);
        if (!Exists(path)) return false;
        cfg.activityTextureFile = Wide(actTexture);
        // The record already holds ten slots, so resize is a no-op then, and slots past
        // `activities` keep what an earlier load put there.
        cfg.activities.resize(kOnlineConfigMaxActivities);
        for (int32_t i = 0; i < activities; ++i)
            cfg.activities[size_t(i)] = ReadEntry(ini, "activity" + std::to_string(i));
    }

    const std::string advUrl = ini.Text("watch_adv", "tgaurl");
    const std::string adv = LastPart(advUrl);
    // The advertisement is optional: a missing picture keeps the earlier watchAdvTextureFile and
    // does not fail the load.
    if (!adv.empty()) {
        Fetch(advUrl, folder, adv);
        if (Exists(folder + "/" + adv)) cfg.watchAdvTextureFile = Wide(adv);
    }
    cfg.watchAdv.targetUrl = Wide(ini.Text("watch_adv", "targeturl"));
    cfg.watchAdv.cmd = uint8_t(std::strtol(Short(ini.Text("watch_adv", "cmd")).c_str(), nullptr, 10));
    return true;
}

}  // namespace

OnlineConfigManager& OnlineConfigManager::Instance() {
    // Never deleted, so the pointer handed to the loader thread stays valid through static
    // destruction.
    static OnlineConfigManager* manager = new OnlineConfigManager;
    return *manager;
}

void OnlineConfigManager::StartLoad(OnlineConfigManager* manager) {
    // The earlier thread must be joined first: assigning to a joinable std::thread terminates the
    // program.
    StopLoad();  // an earlier one, should there be one
    {
        std::lock_guard<std::mutex> guard(g_loaderLock);
        // Begin is false while another thread's stop is under way; then no loader starts and
        // g_loader stays empty.
        if (!LoaderTransfers().Begin()) return;
        // The address is taken here: the loader never reads the settings, which the main
        // thread may replace meanwhile.
        g_loader = std::thread([manager, base = WebDataBase()] {
            t_isLoader = true;
            OnlineConfigThread(manager, base);
            LoaderTransfers().End();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void OnlineConfigManager::StopLoad() {
    std::thread loader;
    {
        std::lock_guard<std::mutex> guard(g_loaderLock);
        // The thread is moved out under the lock, so the join below holds no lock. The Stop before
        // the join cancels a stalled transfer, so the join does not wait on the server.
        loader = std::move(g_loader);
    }
    LoaderTransfers().Stop();
    if (loader.joinable()) loader.join();
}

uint32_t OnlineConfigThread(OnlineConfigManager* manager) { return OnlineConfigThread(manager, WebDataBase()); }

uint32_t OnlineConfigThread(OnlineConfigManager* manager, const std::string& webBase) {
    // Only a success sets loaded; a failed reload does not reset an earlier 1.
    if (manager && manager->Load(webBase)) manager->loaded = 1;
    return 0;
}

bool OnlineConfigManager::Load() { return Load(WebDataBase()); }

bool OnlineConfigManager::Load(const std::string& webBase) {
    OnlineConfig cfg;
    {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        // The copy is taken so that fields this load does not rewrite keep their earlier values.
        // The lock is released for the network work, so the windows can read meanwhile.
        cfg = g_onlineConfig;
    }
    std::u16string liveStream, lottery;
    const bool ok = ReadConfig(webBase, cfg, liveStream, lottery);
    std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
    g_onlineConfig = std::move(cfg);
    g_liveStreamUrl = std::move(liveStream);
    g_lotteryUrl = std::move(lottery);
    return ok;
}

// No lock is taken here; the caller holds g_onlineConfigLock while it uses the pointer.
OnlineConfig* OnlineConfigManager::GetConfig() { return &g_onlineConfig; }

std::string OnlineConfigManager::LoadImageset(OnlineConfigManager* manager) {
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    // The collection made last time is destroyed before the new one is loaded.
    if (!manager->imagesetName.empty()) {
        images.destroyImageCollection(CeguiText(manager->imagesetName.c_str()));
        manager->imagesetName.clear();
    }
    std::u16string file;
    {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        file = g_onlineConfig.linkImagesetFile;
    }
    if (file.empty()) return std::string();
    const std::string name = U16ToUtf8(file);
    // "links.imageset" gives the set name "links"; a file name without "." is used whole.
    const std::string setName = name.substr(0, name.find('.'));
    // Any collection already holding this name is cleared before loadImageset creates it again.
    images.destroyImageCollection(CeguiText(setName.c_str()));
    images.loadImageset(CeguiText(name.c_str()));
    manager->imagesetName = setName;
    return setName;
}

int32_t CheckFileCrcW(const char16_t* path, uint32_t expected) {
    // A null path counts as a failed check.
    if (!path) return 0;
    return CheckFileCrc(U16ToUtf8(std::u16string(path)), expected);
}
