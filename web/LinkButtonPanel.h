// The configured link buttons of the online configuration (OnlineConfigManager.h) on a
// window: image buttons from the configuration's image set, placed by their configured
// rectangles, that open their page when clicked, plainly in the browser or with a login
// ticket (WebTicket.h). The login window, the chooser and the lobby each own one panel;
// the activity window's buttons share the click handler. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
}  // namespace CEGUI

class LinkButtonPanel {
public:
    // Builds one button per valid link whose four images ("<set><i>.pngNormal", "Hover",
    // "Pushed", "Disable") the image set defines, named "<prefix>/<set><i>". Starts from
    // an empty panel; a GUI error leaves it empty. 0.
    int32_t Create(CEGUI::Window* parentWindow, const char* prefix);
    // Removes and destroys the buttons that still exist, found by their paths. 0.
    int32_t Destroy();

    std::vector<std::string> names;  // one slot per configured link, created ones first
    // The window the buttons were put on; only compared, never followed (it may be gone).
    CEGUI::Window* parent = nullptr;
};

// Which configured list a button's entry belongs to (its user data holds list and index).
// WatchAdvert: the replay window's advert (index 0), whose entry has a page but no rectangle.
enum class LinkSource : uintptr_t { Link = 1, Activity = 2, WatchAdvert = 3 };
// User data of a button for entry `index` of `source`.
uintptr_t LinkButtonData(LinkSource source, size_t index);
// A button's path is "<prefix>/<set><i>"; its window is named by the last part, under its
// parent.
std::string LinkButtonLeaf(const std::string& path);
// Removes and destroys the buttons of these paths, relative to the window path `base`
// (empty: the root), that still exist.
void DestroyLinkButtons(const std::string& base, const std::vector<std::string>& names);
// Creates one "TaharezLook/ImageButton" for the entry under `parent`, subscribed to
// OnLinkButtonClicked; false when the image set lacks one of its images.
bool CreateLinkButton(CEGUI::Window* parent, const std::string& name, const std::string& imageset, size_t index,
                      uintptr_t userData, double left, double top, double width, double height);

// Click handler of every link and activity button: cmd 1 the portal page with a ticket,
// 2 the page through single sign-on (both only when logged in), else the page in the
// browser after a reload of the configuration. A link gone since the button was made opens
// nothing.
bool OnLinkButtonClicked(const CEGUI::EventArgs& args);
// Disables the window for four 500 ms cool-down ticks.
void DisableWithCooldown(CEGUI::Window* window);

// The portal's home page and the product site's home page, for ticket links without a page.
std::string PortalHomePage();
std::string ProductHomePage();
