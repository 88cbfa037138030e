/*
 * Opens, fills and closes the activity dialog that sits inside the lobby window "Channel".
 * CreateActivityWindow reads the configured image-set file under the online configuration's lock,
 * loads that set and ActivityDlg.layout, and then has BuildActivityButtons make a link button for
 * each valid activity and record its name. CloseActivityWindow undoes this in order: the buttons,
 * the lobby's hook, the dialog window, then the image set. The image-set name, the button panel
 * and the button names are globals these calls share.
 */
#include "web/ActivityDlg.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <filesystem>

#include "base/TextConv.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"
#include "shell/WindowOrder.h"
#include "web/LinkButtonPanel.h"
#include "web/OnlineConfigManager.h"

std::string g_activityImageset;
CEGUI::Window* g_activityParent = nullptr;
std::vector<std::string> g_activityButtonNames;

namespace {

// Set by the lobby through SetLobbyDialogClosedHook; while it is null, LobbyDialogClosed does
// nothing.
void (*g_lobbyDialogClosed)() = nullptr;  // main thread

constexpr char kRoot[] = "ActivityDlg";
// Paths inside the lobby window "Channel", which holds the dialog.
constexpr char kPanel[] = "ActivityDlg/ActivityDlg";
constexpr char kExit[] = "ActivityDlg/ActivityDlg/Exit";
constexpr char kLobby[] = "Channel";

// Builds "Channel/<path>", since the dialog's windows live under the lobby window.
CEGUI::Window* FindInLobby(const char* path) {
    return FindWindow((std::string(kLobby) + "/" + path).c_str());
}
constexpr char kLayoutFile[] = "guidata/layouts/ActivityDlg.layout";

bool IsFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

void CreateActivityWindow() {
    std::u16string file;
    {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        file = g_onlineConfig.activityImagesetFile;
    }
    if (file.empty()) return;
    const std::string name = U16ToUtf8(file);
    // Both the image-set file in the online-config image folder and the layout file must exist
    // before anything is changed.
    if (!IsFile(std::filesystem::path(kOnlineConfigImageFolder) / name) || !IsFile(kLayoutFile)) return;
    CEGUI::Window* lobby = FindWindow(kLobby);
    if (!lobby) return;
    // One dialog at a time: another click brings the open one to the front. Its image set
    // stays, as its buttons show it.
    if (CEGUI::Window* open = FindInLobby(kRoot)) {
        open->activate();
        return;
    }
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // The set's name is the file name up to its first dot: "summer.imageset" gives "summer".
        g_activityImageset = name.substr(0, name.find('.'));
        // A set of that name is destroyed before loading, so a replaced file is read afresh.
        images.destroyImageCollection(CeguiText(g_activityImageset.c_str()));
        images.loadImageset(CeguiText(name.c_str()));
        CEGUI::Window* dialog = LoadLayoutUnder(lobby, "ActivityDlg.layout");
        if (!dialog) return;
        dialog->activate();
        if (CEGUI::Window* panel = FindInLobby(kPanel)) BuildActivityButtons(panel, kPanel);
        if (CEGUI::Window* exit = FindInLobby(kExit))
            exit->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&OnActivityExitClicked));
    } catch (const CEGUI::Exception&) {
        // Any CEGUI failure removes whatever part had been built.
        CloseActivityWindow();
    }
}

void BuildActivityButtons(CEGUI::Window* panel, const char* prefix) {
    g_activityParent = panel;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        const std::string set = g_activityImageset;
        if (images.isDefined(CeguiText((set + "/bk").c_str())))
            SetImageProperty(panel, "Image", "set:" + set + " image:bk");
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        // Takes only as many entries as both the configured count and the list hold. Names fill
        // from slot 0, so skipped entries leave empty names at the end.
        const size_t count = std::min<size_t>(g_onlineConfig.activityCount, g_onlineConfig.activities.size());
        g_activityButtonNames.assign(count, std::string());
        size_t slot = 0;
        for (size_t i = 0; i < count; ++i) {
            const OnlineConfigEntry& entry = g_onlineConfig.activities[i];
            if (!entry.valid) continue;
            // Example: prefix "ActivityDlg/ActivityDlg", set "summer" and entry 2 give
            // "ActivityDlg/ActivityDlg/summer2", a path relative to "Channel".
            const std::string name = std::string(prefix ? prefix : "") + "/" + set + std::to_string(i);
            if (!CreateLinkButton(panel, name, set, i, LinkButtonData(LinkSource::Activity, i), entry.left, entry.top,
                                  entry.width, entry.height))
                continue;
            g_activityButtonNames[slot++] = name;
        }
    } catch (const CEGUI::Exception&) {
        DestroyActivityButtons();
    }
}

void DestroyActivityButtons() {
    // The stored names are relative to "Channel", so the lobby window is passed as their base.
    if (g_activityParent) DestroyLinkButtons(kLobby, g_activityButtonNames);
    g_activityButtonNames.clear();
    g_activityParent = nullptr;
}

bool IsActivityWindowOpen() { return FindInLobby(kRoot) != nullptr; }

void CloseActivityWindow() {
    DestroyActivityButtons();
    // The hook runs even when no dialog is open.
    LobbyDialogClosed();
    CEGUI::Window* lobby = FindWindow(kLobby);
    if (CEGUI::Window* dialog = FindInLobby(kRoot)) {
        ActivateInPlace(dialog);  // a box that came up over the lobby stays over it
        if (lobby) lobby->removeChild(dialog);
        CEGUI::WindowManager::getSingleton().destroyWindow(dialog);
    }
    // The image set goes only after the window that shows it is destroyed.
    if (!g_activityImageset.empty()) {
        CEGUI::ImageManager::getSingleton().destroyImageCollection(CeguiText(g_activityImageset.c_str()));
        g_activityImageset.clear();
    }
}

bool OnActivityExitClicked(const CEGUI::EventArgs&) {
    CloseActivityWindow();
    return true;
}

void SetLobbyDialogClosedHook(void (*hook)()) { g_lobbyDialogClosed = hook; }

void LobbyDialogClosed() {
    if (g_lobbyDialogClosed) g_lobbyDialogClosed();
}
