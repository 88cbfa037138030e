#include "web/Announcement.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "base/Config.h"
#include "shell/LiveLoop.h"
#include "shell/WindowUtils.h"
#include "web/DlDlg.h"

namespace {

struct AnnouncementSettings {
    std::string webBase;
    uint8_t fullscreen = 0;
};

AnnouncementSettings CurrentSettings() {
    AnnouncementSettings s;
    s.webBase = std::string(g_config.webBaseUrl, strnlen(g_config.webBaseUrl, sizeof g_config.webBaseUrl));
    s.fullscreen = g_config.fullscreen;
    return s;
}

uint32_t RunAnnouncement(const AnnouncementSettings& settings) {
    if (settings.webBase.empty()) return 0;  // no web host known yet
    const std::string url = settings.webBase + "/notice.txt";
    char body[2048] = {};
    {
        CDlDlg download;
        if (!download.HttpGet(url.c_str(), body, int32_t(sizeof body), nullptr, 0)) return 0;
    }
    std::string text(body);
    // A leading byte-order mark is skipped; the text stays UTF-8, as Linux programs take it.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    const std::string address = CheckedAnnouncementAddress(ParseAnnouncementAddress(text));
    if (address.empty()) return 0;
    if (settings.fullscreen != 0 || g_liveMain.loopMode != kLoopGui) return 0;
    const std::string path = (std::filesystem::current_path() / "surfex.exe").string();
    LaunchProcess(path, {address, "1", kAnnouncementTitle});
    return 0;
}

}  // namespace

uint32_t AnnouncementThread(void*) { return RunAnnouncement(CurrentSettings()); }

std::thread StartAnnouncementThread() {
    return std::thread([settings = CurrentSettings()] { RunAnnouncement(settings); });
}
