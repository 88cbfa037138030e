/*
 * Fetches the notice text once through a cancellable transfer, takes a checked page address from
 * it, and starts the announcement browser with that address. StartAnnouncementThread and
 * EndAnnouncementThread bracket the run with one shared StoppableTransfers. Begin is called before
 * the thread starts and End after it finishes, and Stop cuts a fetch short before the join.
 */
#include "web/Announcement.h"

#include <filesystem>
#include <string>

#include "base/Config.h"
#include "shell/LiveLoop.h"
#include "shell/WindowUtils.h"
#include "web/DlDlg.h"
#include "web/StoppableTransfers.h"
#include "web/WebEndpoints.h"

namespace {

struct AnnouncementSettings {
    std::string noticeUrl;
    uint8_t fullscreen = 0;
};

AnnouncementSettings CurrentSettings() {
    AnnouncementSettings s;
    s.noticeUrl = NoticeAddress();
    s.fullscreen = g_config.fullscreen;
    return s;
}

StoppableTransfers& Transfers() {
    // Never destroyed, so a thread still running at exit can still reach it.
    static StoppableTransfers* transfers = new StoppableTransfers;
    return *transfers;
}

uint32_t RunAnnouncement(const AnnouncementSettings& settings) {
    char body[2048] = {};
    {
        CDlDlg download;
        bool fetched = false;
        Transfers().Run(download, [&] {
            fetched = download.HttpGet(settings.noticeUrl.c_str(), body, int32_t(sizeof body), nullptr, 0);
        });
        // A failed or stopped fetch ends quietly. The downloader's scope closes before any launch.
        if (!fetched) return 0;
    }
    std::string text(body);
    // A leading byte-order mark is skipped; the text stays UTF-8, as Linux programs take it.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    const std::string address = CheckedAnnouncementAddress(ParseAnnouncementAddress(text));
    if (address.empty()) return 0;
    // Fullscreen, or any loop other than the GUI loop, suppresses the browser.
    if (settings.fullscreen != 0 || g_liveMain.loopMode != kLoopGui) return 0;
    const std::string path = (std::filesystem::current_path() / "surfex.exe").string();
    LaunchProcess(path, {address, "1", kAnnouncementTitle});
    return 0;
}

}  // namespace

uint32_t AnnouncementThread(void*) { return RunAnnouncement(CurrentSettings()); }

std::thread StartAnnouncementThread() {
    // A refused Begin returns an empty thread, which EndAnnouncementThread does not join.
    if (!Transfers().Begin()) return std::thread();
    try {
        return std::thread([settings = CurrentSettings()] {
            RunAnnouncement(settings);
            Transfers().End();
        });
    } catch (...) {
        Transfers().End();
        throw;
    }
}

void EndAnnouncementThread(std::thread& thread) {
    Transfers().Stop();
    if (thread.joinable()) thread.join();
}
