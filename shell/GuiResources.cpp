/*
 * Points CEGUI's resource groups at subfolders of the GUI data folder, loads schemes, the font and
 * image sets, and builds the root window. SetGuiResourceGroups must come before LoadGuiResources,
 * since each file loaded there is named without a folder and found through a group default.
 * CreateRootWindow uses the TaharezLook window type that the scheme registers.
 */
#include "shell/GuiResources.h"

#include <CEGUI/CEGUI.h>

#include "shell/WindowPath.h"

void SetGuiResourceGroups(const std::string& guidata) {
    auto* resources = static_cast<CEGUI::DefaultResourceProvider*>(
        CEGUI::System::getSingleton().getResourceProvider());
    // Each folder is guidata plus a subfolder name, so guidata must end in a slash: "./guidata/"
    // gives "./guidata/schemes/".
    resources->setResourceGroupDirectory("schemes", guidata + "schemes/");
    resources->setResourceGroupDirectory("imagesets", guidata + "imagesets/");
    resources->setResourceGroupDirectory("layouts", guidata + "layouts/");
    resources->setResourceGroupDirectory("fonts", guidata + "fonts/");
    resources->setResourceGroupDirectory("looknfeels", guidata + "looknfeel/");
    resources->setResourceGroupDirectory("lua_scripts", guidata + "lua_scripts/");
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::WindowManager::setDefaultResourceGroup("layouts");
    CEGUI::ScriptModule::setDefaultResourceGroup("lua_scripts");
}

CEGUI::Font& LoadGuiResources() {
    CEGUI::GUIContext& gui = CEGUI::System::getSingleton().getDefaultGUIContext();
    CEGUI::SchemeManager::getSingleton().createFromFile("TaharezLook.scheme");
    CEGUI::SchemeManager::getSingleton().createFromFile("Tolvex.scheme");
    // The cursor image comes from the TaharezLook scheme, so this must follow that scheme's load.
    gui.getMouseCursor().setDefaultImage("TaharezLook/MouseArrow");
    // The scheme brings a Latin font; texts of the program need the CJK one.
    CEGUI::Font& font = CEGUI::FontManager::getSingleton().createFromFile("chinese.font");
    gui.setDefaultFont(&font);
    auto& images = CEGUI::ImageManager::getSingleton();
    // Each set is found through the "imagesets" group made the default above.
    for (const char* set : {"BgAndBtns.imageset", "ButtonsEx.imageset", "guide.imageset",
                            "UrlDownloadDlg.imageset", "CaptchaCode.imageset"})
        images.loadImageset(set);
    return font;
}

CEGUI::Window* CreateRootWindow(const char* image) {
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().createWindow(
        "TaharezLook/StaticImage", kRootWindowName);
    // A relative position of 0 and a size of scale 1 make the window cover the whole display as
    // the GUI sheet.
    root->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
    root->setSize(CEGUI::USize(CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    root->setProperty("FrameEnabled", "false");
    root->setProperty("BackgroundEnabled", "false");
    // With a null image no Image property is set, and the window stays empty.
    if (image) root->setProperty("Image", image);
    CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(root);
    return root;
}
