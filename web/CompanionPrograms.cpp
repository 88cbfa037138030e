/*
 * Runs the download windows that sit over the lobby and starts the updater for the two sibling
 * programs. OpenDownloadWindow checks that the layout and image-set files exist, loads both, and
 * ties the window's OK and Exit buttons to the handlers in its DownloadWindow entry. For the match
 * client, StartPlatformUpdater asks for a ticket at once when Kestlobby.exe is already there.
 * Otherwise it runs LaunchUpdater and starts the WatchQzClientInstall timer. Closing a window
 * clears its button's blink counter, tells the lobby, and destroys the window and its image set.
 */
#include "web/CompanionPrograms.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "net/MessageLayer.h"
#include "platform/CodePage.h"
#include "base/Config.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "shell/WindowOrder.h"
#include "web/ActivityDlg.h"
#include "web/WebApiClient.h"
#include "web/WebTicket.h"

int32_t g_qzDownloadBlink = 0;
int32_t g_brixDownloadBlink = 0;

namespace {

namespace fs = std::filesystem;

constexpr char kLobby[] = "Channel";
constexpr size_t kLoginNameBytes = 64;

// One download window's description; `ok` and `exit` are subscribed to the window's Back/OK and
// Back/Exit buttons.
struct DownloadWindow {
    const char* root;        // window name under the lobby
    const char* layout;      // under guidata/layouts
    const char* imageset;    // under guidata/imagesets, without ".imageset"
    bool (*ok)(const CEGUI::EventArgs&);
    bool (*exit)(const CEGUI::EventArgs&);
};

bool OnBrixExit(const CEGUI::EventArgs&) {
    CloseBrixDlWindow();
    return true;
}

bool OnPlatformExit(const CEGUI::EventArgs&) {
    ClosePlatformDlWindow();
    return true;
}

const DownloadWindow kBrixWindow{"BrixDl", "brixdl.layout", "BrixInfo", StartBrixUpdater, OnBrixExit};
const DownloadWindow kPlatformWindow{"PlatformDl", "platformdl.layout", "PlatFormInfo", StartPlatformUpdater,
                                     OnPlatformExit};

bool IsFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Paths are relative to the lobby window, so "BrixDl" is looked up as "Channel/BrixDl".
CEGUI::Window* FindInLobby(const std::string& path) { return FindWindow((std::string(kLobby) + "/" + path).c_str()); }

void OpenDownloadWindow(const DownloadWindow& w) {
    const std::string imagesetFile = std::string(w.imageset) + ".imageset";
    // Both files must exist; if either is missing the call quietly does nothing.
    if (!IsFile(fs::path("guidata/imagesets") / imagesetFile) || !IsFile(fs::path("guidata/layouts") / w.layout))
        return;
    CEGUI::Window* lobby = FindWindow(kLobby);
    // An open window is not loaded a second time, so repeated clicks leave one copy.
    if (!lobby || FindInLobby(w.root)) return;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // Any collection of that name is dropped first, so each opening loads the image set from
        // its file.
        images.destroyImageCollection(w.imageset);
        images.loadImageset(CeguiText(imagesetFile.c_str()));
        CEGUI::Window* window = LoadLayoutUnder(lobby, w.layout);
        // A layout that fails to load leaves the image set in place until the window is closed.
        if (!window) return;
        window->activate();
        if (CEGUI::Window* ok = FindInLobby(std::string(w.root) + "/Back/OK"))
            ok->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(w.ok));
        if (CEGUI::Window* exit = FindInLobby(std::string(w.root) + "/Back/Exit"))
            exit->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(w.exit));
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(CEGUI::String("OpenDownloadWindow() ") + e.getMessage());
    }
}

void CloseDownloadWindow(const DownloadWindow& w) {
    // The lobby is told even when the window is already gone, so its update always restarts.
    LobbyDialogClosed();
    if (CEGUI::Window* window = FindInLobby(w.root)) {
        ActivateInPlace(window);  // a box that came up over the lobby stays over it
        if (CEGUI::Window* lobby = FindWindow(kLobby)) lobby->removeChild(window);
        CEGUI::WindowManager::getSingleton().destroyWindow(window);
    }
    // The image set is destroyed even when no window was found.
    CEGUI::ImageManager::getSingleton().destroyImageCollection(w.imageset);
}

// Prepares the work folder, writes Gup.xml and starts the updater there; false when the
// input file cannot be written.
bool LaunchUpdater(const fs::path& folder, bool brix) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path work = fs::absolute(folder, ec);
    // The login window's updater, as Gup.exe, and its language file; failures are not
    // looked at (an earlier copy may serve).
    fs::copy_file(UpdaterPath(), work / "Gup.exe", fs::copy_options::overwrite_existing, ec);
    fs::copy_file("nativeLang.xml", work / "nativeLang.xml", fs::copy_options::overwrite_existing, ec);
    {
        std::ofstream out(work / "Gup.xml", std::ios::binary | std::ios::trunc);
        if (!out) return false;
        // The settings field is a fixed array that need not be terminated, so its length is
        // bounded by the array size.
        const std::string url(g_config.installInfoUrl, strnlen(g_config.installInfoUrl, sizeof g_config.installInfoUrl));
        out << GupInputText(brix, url);
        if (!out.flush()) return false;
    }
    std::vector<std::string> args;
    // The "-u" login name is passed only while a session exists (id other than -1), and is cut to
    // 64 bytes.
    if (g_sessionId.load() != -1) {
        std::string ansi = LoginUserNameAnsi();
        if (ansi.size() > kLoginNameBytes) ansi.resize(kLoginNameBytes);
        args.push_back("-u" + ansi);
    }
    args.push_back("-c" + std::to_string(kSiblingUpdaterCode));
    LaunchProcess((work / "Gup.exe").string(), args, work.string());
    return true;
}

}  // namespace

// The text is built as UTF-16 and then written out as GBK. The address is decoded from GBK first,
// so its bytes come through unchanged. Brix=false gives "<Version>QZ</Version>" and titles
// beginning with "QZ".
std::string GupInputText(bool brix, const std::string& infoUrl) {
    const std::u16string kind = brix ? u"Brix" : u"QZ";
    const std::u16string text = u"<?xml version=\"1.0\" ?>\r\n"
                                u"<GUPInput>\r\n"
                                u"<Version>" + kind + u"</Version>\r\n"
                                u"<InfoUrl>" + platform::BytesToUtf16(infoUrl.data(), infoUrl.size(), platform::kCodePageGbk) +
                                u"</InfoUrl>\r\n"
                                u"<!--ClassName2Close></ClassName2Close-->\r\n"
                                u"<MessageBoxTitle>" + kind + u"比赛下载</MessageBoxTitle>\r\n"
                                u"<SilentMode>no</SilentMode>\r\n"
                                u"<UpdateHintMode>no</UpdateHintMode>\r\n"
                                u"<DownloadDlgTitle>" + kind + u"比赛下载进度：</DownloadDlgTitle>\r\n"
                                u"</GUPInput>\r\n";
    return platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageGbk);
}

bool IsQzPlatformInstalled(char* path, size_t pathSize) {
    // Cleared first, so a caller that gets false early still sees an empty path.
    if (path && pathSize) path[0] = 0;
    const std::string icon(g_config.qzPlatformIcon, strnlen(g_config.qzPlatformIcon, sizeof g_config.qzPlatformIcon));
    if (icon.empty()) return false;
    // There must be room for the terminator: a 10-byte icon path needs a pathSize of at least 11.
    if (!path || pathSize <= icon.size()) return false;
    std::memcpy(path, icon.c_str(), icon.size() + 1);
    // The recorded value is copied even when its file does not exist.
    return IsFile(icon);
}

bool QzClientFileExists(const char* fileName, char* path, size_t pathSize) {
    if (path && pathSize) path[0] = 0;
    std::error_code ec;
    const fs::path folder = fs::absolute(kQzClientFolder, ec);
    std::string name = fileName ? fileName : "";
    while (!name.empty() && (name[0] == '/' || name[0] == '\\')) name.erase(0, 1);
    const std::string full = (folder / name).string();
    if (!path || pathSize <= full.size()) return false;
    std::memcpy(path, full.c_str(), full.size() + 1);
    // An empty name would point at the folder itself, so it never counts as a file.
    return !name.empty() && IsFile(full);
}

void CreateBrixDlWindow() { OpenDownloadWindow(kBrixWindow); }
void CreatePlatformDlWindow() { OpenDownloadWindow(kPlatformWindow); }

bool IsBrixDlWindowOpen() { return FindInLobby(kBrixWindow.root) != nullptr; }
bool IsPlatformDlWindowOpen() { return FindInLobby(kPlatformWindow.root) != nullptr; }

void CloseBrixDlWindow() {
    g_brixDownloadBlink = 0;
    CloseDownloadWindow(kBrixWindow);
}

void ClosePlatformDlWindow() {
    g_qzDownloadBlink = 0;
    CloseDownloadWindow(kPlatformWindow);
}

// The launch result is not used; the click always counts as handled.
bool StartBrixUpdater(const CEGUI::EventArgs&) {
    LaunchUpdater(kBrixFolder, true);
    return true;
}

bool StartPlatformUpdater(const CEGUI::EventArgs&) {
    char path[1024];
    // With the client already installed, no download is started; only the login ticket is
    // requested.
    if (QzClientFileExists("/Kestlobby.exe", path, sizeof path)) {
        RequestQzClientTicket();
        return true;
    }
    // The watch starts only when the updater's input was written.
    if (LaunchUpdater(kQzClientFolder, false)) AddTimer(WatchQzClientInstall, 0, 1000, 0, 0);
    return true;
}

void WatchQzClientInstall(uintptr_t) {
    char path[1024];
    // Both files are needed, so the watch waits for an install that has also been run, not just
    // unpacked.
    if (!QzClientFileExists("/Kestlobby.exe", path, sizeof path) || !QzClientFileExists("/tvx_QZMatch.log", path, sizeof path))
        return;
    // The timer is removed before the request, so the ticket is asked for only once.
    RemoveTimer(WatchQzClientInstall, 0);
    RequestQzClientTicket();
}
