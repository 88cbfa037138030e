/*
 * Builds, removes and handles clicks of the configured link buttons. Create reuses or reloads the
 * image set, then, under g_onlineConfigLock, makes one image button per valid link whose four
 * state images exist and records each created path in names. Destroy later finds those buttons
 * again by path rather than through parent. Each button's user data packs its list and index. The
 * click handler unpacks them, re-reads the entry under the lock, and either requests a portal or
 * single sign-on ticket or reloads the configuration and opens the page in the browser.
 */
#include "web/LinkButtonPanel.h"

#include <CEGUI/CEGUI.h>

#include <cstdio>

#include "net/MessageLayer.h"
#include "platform/CodePage.h"
#include "base/TextConv.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "web/OnlineConfigManager.h"
#include "web/WebEndpoints.h"
#include "web/WebTicket.h"

namespace {

// Byte limit for button names and converted page texts; longer ones are cut to this length.
constexpr size_t kNameBytes = 259;
// The low 16 bits of user data hold the index and the bits above hold the list, e.g.
// LinkButtonData(Activity, 3) = (2 << 16) | 3 = 0x20003.
constexpr uintptr_t kIndexBits = 16;

// True only when all four state images are defined, e.g. set "ad" with index 2 needs
// "ad/ad2.pngNormal" through "ad/ad2.pngDisable".
bool HasImages(const std::string& set, size_t index) {
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    for (const char* state : {"Normal", "Hover", "Pushed", "Disable"}) {
        const std::string image = set + "/" + set + std::to_string(index) + ".png" + state;
        if (!images.isDefined(CeguiText(image.c_str()))) return false;
    }
    return true;
}

std::string GbkOf(const std::u16string& text) {
    std::string bytes = platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageGbk);
    if (bytes.size() > kNameBytes) bytes.resize(kNameBytes);
    return bytes;
}

// Whether a link button of the image set `set` (a window "<set><i>") exists anywhere.
bool LinkImagesShown(const std::string& set) {
    if (set.empty()) return false;
    const CEGUI::String prefix = CeguiText(set.c_str());
    for (auto it = CEGUI::WindowManager::getSingleton().getIterator(); !it.isAtEnd(); ++it) {
        const CEGUI::Window* w = it.getCurrentValue();
        if (w->getType() == "TaharezLook/ImageButton" && w->getName().compare(0, prefix.length(), prefix) == 0)
            return true;
    }
    return false;
}

}  // namespace

// With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept; "Lobby/ad3"
// gives "ad3".
std::string LinkButtonLeaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void DestroyLinkButtons(const std::string& base, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.empty()) continue;
        // An empty base makes each name a path from the root window.
        CEGUI::Window* button = FindWindow((base.empty() ? name : base + "/" + name).c_str());
        if (!button) continue;
        button->activate();
        // The button is detached from its holder before it is destroyed.
        if (CEGUI::Window* holder = button->getParent()) holder->removeChild(button);
        CEGUI::WindowManager::getSingleton().destroyWindow(button);
    }
}

uintptr_t LinkButtonData(LinkSource source, size_t index) {
    return (uintptr_t(source) << kIndexBits) | (uintptr_t(index) & ((uintptr_t(1) << kIndexBits) - 1));
}

bool CreateLinkButton(CEGUI::Window* parent, const std::string& name, const std::string& imageset, size_t index,
                      uintptr_t userData, double left, double top, double width, double height) {
    // Nothing is created here, so Create leaves this link's slot unfilled.
    if (!HasImages(imageset, index)) return false;
    CEGUI::Window* button = CEGUI::WindowManager::getSingleton().createWindow(
        "TaharezLook/ImageButton", CeguiText(LinkButtonLeaf(name).c_str()));
    parent->addChild(button);
    button->setPosition(CEGUI::UVector2(CEGUI::UDim(float(left), 0), CEGUI::UDim(float(top), 0)));
    button->setSize(CEGUI::USize(CEGUI::UDim(float(width), 0), CEGUI::UDim(float(height), 0)));
    const std::string stem = "set:" + imageset + " image:" + imageset + std::to_string(index) + ".png";
    SetImageProperty(button, "NormalImage", stem + "Normal");
    SetImageProperty(button, "HoverImage", stem + "Hover");
    SetImageProperty(button, "PushedImage", stem + "Pushed");
    SetImageProperty(button, "DisabledImage", stem + "Disable");
    // The packed integer is stored as the pointer value itself and is never dereferenced.
    button->setUserData(reinterpret_cast<void*>(userData));
    button->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&OnLinkButtonClicked));
    return true;
}

int32_t LinkButtonPanel::Create(CEGUI::Window* parentWindow, const char* prefix) {
    OnlineConfigManager& manager = OnlineConfigManager::Instance();
    try {
        // Old buttons go first, so calling Create again does not leave duplicates behind.
        Destroy();
        // The panels of several windows share the image set (the lobby's stay under the
        // chooser): it is loaded again, for what a newer configuration names, only while
        // no button shows it, as its images go with it.
        const std::string set = LinkImagesShown(manager.imagesetName) ? manager.imagesetName
                                                                       : OnlineConfigManager::LoadImageset(&manager);
        // A null parent still loads the image set and leaves the panel empty.
        if (!parentWindow) return 0;
        parent = parentWindow;
        // The lock stays held while linkCount and links are read, so a reload cannot change them
        // in between.
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        const int32_t count = g_onlineConfig.linkCount;
        // Created names fill the front slots; the rest stay empty, and DestroyLinkButtons skips
        // empty names.
        names.assign(size_t(count > 0 ? count : 0), std::string());
        size_t slot = 0;
        // The loop stops at whichever is smaller, linkCount or the list's length.
        for (int32_t i = 0; i < count && size_t(i) < g_onlineConfig.links.size(); ++i) {
            const OnlineConfigEntry& entry = g_onlineConfig.links[size_t(i)];
            if (!entry.valid || set.empty()) continue;
            std::string name = std::string(prefix ? prefix : "") + "/" + set + std::to_string(i);
            if (name.size() > kNameBytes) name.resize(kNameBytes);
            if (!CreateLinkButton(parent, name, set, size_t(i), LinkButtonData(LinkSource::Link, size_t(i)),
                                  entry.left, entry.top, entry.width, entry.height))
                continue;
            names[slot++] = name;
        }
    } catch (const CEGUI::Exception&) {
        Destroy();
    }
    return 0;
}

// The parent may be gone with its window (the lobby is destroyed on room entry): the
// buttons are looked up by name, never through it.
int32_t LinkButtonPanel::Destroy() {
    // parent is only tested, as a sign that Create ran.
    if (parent) DestroyLinkButtons("", names);
    names.clear();
    parent = nullptr;
    return 0;
}

void DisableWithCooldown(CEGUI::Window* window) {
    if (!window) return;
    window->setEnabled(false);
    AddButtonCooldown(window, 4);
}

std::string PortalHomePage() { return WebHostAddress() + "portal/index.html"; }
std::string ProductHomePage() { return WebHostAddress() + "?siteid=1"; }

bool OnLinkButtonClicked(const CEGUI::EventArgs& args) {
    const auto& event = static_cast<const CEGUI::WindowEventArgs&>(args);
    CEGUI::Window* button = event.window;
    // Buttons without user data are ignored, and the click still counts as handled.
    if (!button || !button->getUserData()) return true;
    const uintptr_t data = reinterpret_cast<uintptr_t>(button->getUserData());
    const auto source = LinkSource(data >> kIndexBits);
    const size_t index = size_t(data & ((uintptr_t(1) << kIndexBits) - 1));
    // The button is disabled before the lookup, so repeated clicks are held off even when the
    // entry is gone.
    DisableWithCooldown(button);

    // The entry by index, under the lock: a reload may have replaced the list.
    auto lookUp = [source, index](OnlineConfigEntry& entry) {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        if (source == LinkSource::WatchAdvert) {
            // The advert has a single entry, index 0, and it counts only when it has a page.
            if (index != 0 || g_onlineConfig.watchAdv.targetUrl.empty()) return false;
            entry = g_onlineConfig.watchAdv;
            return true;
        }
        const std::vector<OnlineConfigEntry>& list =
            source == LinkSource::Activity ? g_onlineConfig.activities : g_onlineConfig.links;
        // An index beyond a list shortened by a reload, or an invalid entry, opens nothing.
        if (index >= list.size() || !list[index].valid) return false;
        entry = list[index];
        return true;
    };
    OnlineConfigEntry entry;
    if (!lookUp(entry)) return true;
    const std::string page = GbkOf(entry.targetUrl);
    switch (entry.cmd) {
    case 1: {
        // A session id of -1 returns false and requests no ticket.
        if (g_sessionId.load() == -1) return false;
        // A link without a page gets the portal home page.
        const std::string target = page.empty() ? PortalHomePage() : page;
        RequestWebTicket(kTicketPortal, OnPortalTicketIe, UrlListAddress(kUrlKeyPortal).c_str(), 1, target.c_str(),
                         nullptr, nullptr, 0);
        return true;
    }
    case 2: {
        if (g_sessionId.load() == -1) return false;
        const std::string target = page.empty() ? ProductHomePage() : page;
        RequestWebTicket(kTicketSso, OnSsoTicketIe, SsoPageAddress().c_str(), 0, target.c_str(), nullptr, nullptr, 0);
        return true;
    }
    default:
        DisableWithCooldown(button);
        // The entry is looked up again after the reload, so the browser gets the reloaded page, or
        // nothing when the link is gone.
        OnlineConfigManager::Instance().Load();
        if (lookUp(entry)) OpenInBrowser(U16ToUtf8(entry.targetUrl));
        return true;
    }
}
