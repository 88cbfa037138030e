#include "tests/support/GuiSetup.h"

#include <CEGUI/CEGUI.h>

#include "shell/GuiResources.h"
#include "shell/MyRenderedStringParser.h"

namespace testsupport {

std::string GuiDataDir() { return std::string(TOLVEX_BIN_DIR) + "/guidata/"; }

CEGUI::Font* SetUpProgramGui(float width, float height) {
    SetGuiResourceGroups(GuiDataDir());
    CEGUI::Font* font = &LoadGuiResources();

    CEGUI::GUIContext& ctx = CEGUI::System::getSingleton().getDefaultGUIContext();
    // Clicks must land: the cursor is confined to an empty area until told otherwise.
    const CEGUI::Rectf area(0, 0, width, height);
    ctx.getMouseCursor().setConstraintArea(&area);
    ctx.setMouseButtonClickTimeout(0);
    InstallDefaultTextParser();
    CreateRootWindow(nullptr);  // a plain background keeps screenshots simple to read
    return font;
}

}  // namespace testsupport
