#include "tests/support/GuiSetup.h"

#include <CEGUI/CEGUI.h>

#include <filesystem>

#include "shell/MyRenderedStringParser.h"
#include "shell/WindowPath.h"

namespace testsupport {

std::string GuiDataDir() { return std::string(TOLVEX_BIN_DIR) + "/guidata/"; }

CEGUI::Font* SetUpProgramGui(float width, float height) {
    const std::string data = GuiDataDir();
    CEGUI::System& system = CEGUI::System::getSingleton();
    auto* rp = static_cast<CEGUI::DefaultResourceProvider*>(system.getResourceProvider());
    rp->setResourceGroupDirectory("schemes", data + "schemes/");
    rp->setResourceGroupDirectory("imagesets", data + "imagesets/");
    rp->setResourceGroupDirectory("layouts", data + "layouts/");
    rp->setResourceGroupDirectory("fonts", data + "fonts/");
    rp->setResourceGroupDirectory("looknfeels", data + "looknfeel/");
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::WindowManager::setDefaultResourceGroup("layouts");

    CEGUI::SchemeManager::getSingleton().createFromFile("TaharezLook.scheme");
    // The program's font file when the build has it, else the CJK face it is made from.
    CEGUI::FontManager& fonts = CEGUI::FontManager::getSingleton();
    CEGUI::Font* font =
        std::filesystem::exists(data + "fonts/chinese.font")
            ? &fonts.createFromFile("chinese.font")
            : &fonts.createFreeTypeFont("wqy-microhei-12", 12.0f, true, "wqy-microhei.ttc", "fonts");
    for (const char* set : {"BgAndBtns.imageset", "ButtonsEx.imageset", "guide.imageset",
                            "UrlDownloadDlg.imageset", "CaptchaCode.imageset"})
        if (std::filesystem::exists(data + "imagesets/" + set))
            CEGUI::ImageManager::getSingleton().loadImageset(set);

    CEGUI::GUIContext& ctx = system.getDefaultGUIContext();
    ctx.setDefaultFont(font);
    ctx.getMouseCursor().setDefaultImage("TaharezLook/MouseArrow");
    // Clicks must land: the cursor is confined to an empty area until told otherwise.
    const CEGUI::Rectf area(0, 0, width, height);
    ctx.getMouseCursor().setConstraintArea(&area);
    ctx.setMouseButtonClickTimeout(0);
    InstallDefaultTextParser();

    CEGUI::Window* root =
        CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/StaticImage", kRootWindowName);
    root->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    root->setSize(CEGUI::USize(CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    root->setProperty("FrameEnabled", "false");
    root->setProperty("BackgroundEnabled", "false");
    ctx.setRootWindow(root);
    return font;
}

}  // namespace testsupport
