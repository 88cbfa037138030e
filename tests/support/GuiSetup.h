// The GUI set-up the program makes once CEGUI is bootstrapped (through the program's own
// calls of shell/GuiResources.h), shared by the test fixtures of both renderers: resource
// groups over ${TOLVEX_BIN_DIR}/guidata, the TaharezLook scheme, the CJK font as the default
// font, the start-up image sets, the mouse cursor confined to the display, our text parser
// as CEGUI's default custom parser, and the root window `background_wnd` (without the
// background picture) as the GUI sheet.
#pragma once
#include <string>

namespace CEGUI {
class Font;
}

namespace testsupport {

// The program folder's GUI data, ending in a slash.
std::string GuiDataDir();

// Returns the default font.
CEGUI::Font* SetUpProgramGui(float width, float height);

}  // namespace testsupport
