// The avatar system of a test with its pictures from a web stand-in: the stand-in serves the
// product site and an avatar base, and one refresh downloads the base's pictures into a
// fresh folder of the test's own (where a downloaded picture then loads from).
#pragma once
#include <curl/curl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/TimerManager.h"
#include "stubs/web-server/AvatarBase.h"
#include "stubs/web-server/ProductSite.h"
#include "stubs/web-server/WebServer.h"
#include "web/AvatarSystem.h"

namespace testsupport {

// Starts the avatar system without its periodic refresh, and makes one refresh from the
// started `site` serving `pictures` into the folder `name` (with this process's id) under
// the test folder; that folder.
inline std::filesystem::path DownloadAvatars(webstub::WebServer& site, const std::string& name,
                                             const std::vector<webstub::AvatarPicture>& pictures) {
    namespace fs = std::filesystem;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    AvatarSystem::Init();
    RemoveTimer(AvatarRefreshTick, 0);
    const fs::path folder = fs::path(TOLVEX_TEST_TMP) / (name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    webstub::ServeProductSite(site, webstub::ProductSite());
    webstub::ServeAvatarBase(site, pictures);
    g_avatarConfigUrl = site.BaseUrl() + "tvxplat/scrips/GetUrls.aspx?version=AVATAR";
    SetAvatarImageFolder(folder.string());
    AvatarRefreshTask(0);
    return folder;
}

}  // namespace testsupport
