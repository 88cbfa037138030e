// The entering-game popup; see EnteringGame.h.
#include "ui/lobby/EnteringGame.h"

#include <CEGUI/CEGUI.h>

#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"

// Counts the bar's steps. Each tick adds one and the text shows step mod 4, so the first tick
// after opening shows step 1.
int32_t g_enteringGameSpin = 0;
CEGUI::Window* g_enteringGameMsg = nullptr;

namespace {

// Name of the popup's window under the root. Both the open test and the close lookup depend on it,
// so it must match the root name in "tplogindlg.layout".
constexpr char kPopup[] = "TPLoginDlg";

// Writes to the CEGUI logger only if one exists; getSingletonPtr gives null before the logger is
// created.
void LogFailure(const CEGUI::String& what) {
    if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr()) log->logEvent(what, CEGUI::Errors);
}

}  // namespace

bool IsEnteringGamePopupOpen() {
    CEGUI::Window* root = RootWindow();
    return root && root->isChild(kPopup);
}

// g_enteringGame becomes 1 even when there is no root window and no popup opens; in that case no
// timer starts.
void CreateEnteringGamePopup() {
    g_enteringGame = 1;
    CEGUI::Window* root = RootWindow();
    if (!root) return;
    // An open popup is closed first, so a second open replaces it instead of adding a second
    // "TPLoginDlg" child.
    if (IsEnteringGamePopupOpen()) CloseEnteringGamePopup();
    CEGUI::Window* popup = nullptr;
    try {
        popup = LoadLayoutUnder(root, "tplogindlg.layout");
    } catch (const CEGUI::Exception& e) {
        LogFailure(e.getMessage() + " CreateEnteringGamePopup()");
        return;
    }
    if (!popup) return;
    popup->activate();
    // With Exit hidden, the player cannot close the popup; only UpdateEnteringGame closes it, once
    // g_enteringGame is 0.
    if (CEGUI::Window* exit = FindWindow("TPLoginDlg/TPLoginDlg/Exit")) exit->hide();
    g_enteringGameMsg = FindWindow("TPLoginDlg/TPLoginDlg/Msg");
    // Forgotten when the popup goes, whoever destroys it.
    popup->subscribeEvent(CEGUI::Window::EventDestructionStarted, CEGUI::Event::Subscriber([](const CEGUI::EventArgs&) {
                              g_enteringGameMsg = nullptr;
                              return false;
                          }));
    g_enteringGameSpin = 0;
    AddTimer(TPLoginDlg::UpdateEnteringGame, 0, int32_t(kEnteringGameTickMs), 0, 0);
}

void CloseEnteringGamePopup() {
    // Cleared before the window goes, so no later tick writes to a destroyed window. The
    // destruction subscriber set at creation clears it again.
    g_enteringGameMsg = nullptr;
    CEGUI::Window* root = RootWindow();
    if (!root || !root->isChild(kPopup)) return;
    CEGUI::Window* popup = root->getChild(kPopup);
    popup->activate();
    root->removeChild(popup);
    CEGUI::WindowManager::getSingleton().destroyWindow(popup);
}

namespace TPLoginDlg {

const char* EnteringGameText(int32_t step) {
    static const char* const kLines[4] = {u8"正在进入游戏...  -", u8"正在进入游戏...  \\", u8"正在进入游戏...  |",
                                          u8"正在进入游戏...  /"};
    // The unsigned cast keeps the index in 0..3 even for a negative step: step 5 gives index 1,
    // and step -1 gives 0xFFFFFFFF % 4 = 3.
    return kLines[uint32_t(step) % 4u];
}

void UpdateEnteringGame(TimerArg) {
    // The update removes its own timer before closing, so no later tick runs against the closed
    // popup.
    if (g_enteringGame == 0) {
        RemoveTimer(UpdateEnteringGame, 0);
        g_enteringGameMsg = nullptr;
        CloseEnteringGamePopup();
        return;
    }
    ++g_enteringGameSpin;
    if (g_enteringGameMsg) SetTextIfChanged(g_enteringGameMsg, CeguiText(EnteringGameText(g_enteringGameSpin)));
}

}  // namespace TPLoginDlg
