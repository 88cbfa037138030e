// Window lookup, image references in our layouts' "set:X image:Y" notation and texts for
// CEGUI, shared by every window module.
//
// Windows are named by paths such as "LoginDlg/LoginDlg/ServerList", relative to the root
// window `background_wnd` (the default GUI context's root). Image references are written
// "set:X image:Y"; CEGUI 0.8 names the same image "X/Y".
//
// Main thread only, like everything that touches CEGUI.
#pragma once
#include <string>

namespace CEGUI {
class ListboxItem;
class String;
class Window;
}  // namespace CEGUI

// The name of the root window every window and the message box are children of.
extern const char* const kRootWindowName;

// The root window, or null before the GUI exists.
CEGUI::Window* RootWindow();

// The window at `path` under the root, or null when there is none (never throws). An empty
// path or the root's own name gives the root.
CEGUI::Window* FindWindow(const CEGUI::String& path);
CEGUI::Window* FindWindow(const char* path);

// "set:X image:Y" -> "X/Y" (spaces around the parts ignored); "set:X image:full_image" -> "X",
// the single image of a set made from one image file. Any other text, including an
// already converted "X/Y" and the empty text, is returned unchanged.
std::string ConvertImageRef(const std::string& ref);
CEGUI::String ConvertImageRef(const CEGUI::String& ref);

// Sets an image property ("Image", "NormalImage", ...) of `window` from a reference in the
// system's notation. An unknown image leaves the window without a picture, as CEGUI does;
// the picture it shows already is not set again (that would draw the window again). Returns
// false when the window is null or has no such property.
bool SetImageProperty(CEGUI::Window* window, const char* property, const std::string& ref);

// Texts for CEGUI, which reads a plain `const char*` as Latin-1: from UTF-16 or UTF-8 (null
// gives the empty text), and back to UTF-16.
CEGUI::String CeguiText(const std::u16string& text);
CEGUI::String CeguiText(const char* utf8);
std::u16string WideText(const CEGUI::String& text);

// Set a text only when it differs from the one shown, and say whether it did. Periodic
// updates write their texts through these: setting even the same text dirties the window,
// and a dirty window makes the main loop redraw the whole frame. A null window or item is
// left alone (false).
bool SetTextIfChanged(CEGUI::Window* window, const CEGUI::String& text);
bool SetTextIfChanged(CEGUI::ListboxItem* item, const CEGUI::String& text);
