#include "ui/entry/RegisterDlg.h"

#include <CEGUI/CEGUI.h>

#include "shell/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "ui/entry/LoginDlg.h"

namespace RegisterDlg {

constexpr char kLayout[] = "regdlg.layout";
constexpr char kRoot[] = "RegisterDlg";
constexpr char kPassWord[] = "RegisterDlg/RegisterDlg/PassWord";
constexpr char kPassWordAg[] = "RegisterDlg/RegisterDlg/PassWordAg";
constexpr char kRet[] = "RegisterDlg/RegisterDlg/Ret";
constexpr char kExit[] = "RegisterDlg/RegisterDlg/Exit";

bool OnExit(const CEGUI::EventArgs&) {
    CloseRegisterWindow();
    CreateLoginWindow();
    g_liveMain.quitFlag = 1;
    return true;
}

bool OnReturn(const CEGUI::EventArgs&) {
    CloseRegisterWindow();
    CreateLoginWindow();
    return true;
}

void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    if (CEGUI::Window* window = FindWindow(path)) window->subscribeEvent(event, handler);
}

}  // namespace RegisterDlg

void CreateRegisterWindow() {
    using namespace RegisterDlg;
    CEGUI::Window* background = RootWindow();
    if (!background || FindWindow(kRoot)) return;
    CEGUI::Window* root = nullptr;
    try {
        root = CEGUI::WindowManager::getSingleton().loadLayoutFromFile(kLayout);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(CEGUI::String("CreateRegisterWindow: ") + e.getMessage(),
                                               CEGUI::Errors);
        return;
    }
    background->addChild(root);
    for (const char* path : {kPassWord, kPassWordAg})
        if (CEGUI::Window* box = FindWindow(path)) box->setProperty("MaskText", "true");
    Subscribe(kExit, CEGUI::PushButton::EventClicked, &OnExit);
    Subscribe(kRet, CEGUI::PushButton::EventClicked, &OnReturn);
}

void CloseRegisterWindow() {
    CEGUI::Window* root = FindWindow(RegisterDlg::kRoot);
    if (!root) return;
    root->activate();
    if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
}
