// The GUI resources of the program, loaded once CEGUI is bootstrapped: the resource
// groups over the GUI data folder, the TaharezLook scheme, the CJK font as the default
// font, the start-up image sets, and the root window `background_wnd`. The test fixtures
// make the same set-up through these calls.
#pragma once
#include <string>

namespace CEGUI {
class Font;
class Window;
}  // namespace CEGUI

// `guidata` ends in a slash ("./guidata/" in the program).
void SetGuiResourceGroups(const std::string& guidata);
// Returns the default font.
CEGUI::Font& LoadGuiResources();
// The program's background picture.
constexpr char kRootWindowImage[] = "BgAndBtns/bg.png";
// Creates `background_wnd` over the whole display, showing `image` (none when null), and
// makes it the GUI sheet.
CEGUI::Window* CreateRootWindow(const char* image);
