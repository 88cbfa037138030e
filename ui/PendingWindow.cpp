/*
 * Builds, updates and removes simple CEGUI frames that are found by name among the root window's
 * children, so no call needs a handle. Every function does nothing while no CEGUI system exists,
 * and opening a name that is already present does nothing. The frame's children have the fixed
 * names "Note" and "Exit", and the note setter relies on them. The exit callback travels as the
 * Exit button's user data and is read back by the shared click handler.
 */
#include "ui/PendingWindow.h"

#include <CEGUI/CEGUI.h>

#include "shell/LiveLoop.h"

namespace {

CEGUI::String Utf8(const char* text) {
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text));
}

CEGUI::Window* Root() {
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    if (!system) return nullptr;
    return system->getDefaultGUIContext().getRootWindow();
}

bool OnExit(const CEGUI::EventArgs& args) {
    // The frame's own Exit button carries the callback it was opened with.
    auto* exit = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    // The close box fires on the frame, and this code sets no user data on it, so it takes the
    // quitFlag path; only the Exit button carries a callback.
    auto onExit = exit ? reinterpret_cast<void (*)()>(exit->getUserData()) : nullptr;
    if (onExit)
        onExit();
    else
        g_liveMain.quitFlag = 1;
    return true;
}

}  // namespace

void OpenPendingWindow(const char* name, const char* title, const char* note,
                       void (*onExit)()) {
    CEGUI::Window* root = Root();
    if (!root || root->isChild(name)) return;
    auto& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* frame = wm.createWindow("TaharezLook/FrameWindow", name);
    // Position and size are fractions of the root: the frame spans the middle half horizontally
    // and runs from 30% to 60% of the height.
    frame->setPosition(CEGUI::UVector2(CEGUI::UDim(0.25f, 0), CEGUI::UDim(0.3f, 0)));
    frame->setSize(CEGUI::USize(CEGUI::UDim(0.5f, 0), CEGUI::UDim(0.3f, 0)));
    frame->setText(Utf8(title));
    // The title bar keeps room for its close box at the right end: a working one, not a
    // dead black block. It ends the program as the exit button does.
    frame->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked, CEGUI::Event::Subscriber(&OnExit));
    frame->setProperty("SizingEnabled", "false");
    frame->setProperty("DragMovingEnabled", "false");
    root->addChild(frame);

    // Placed relative to the frame, the note wraps and is centred in the upper part, with no frame
    // or background drawn.
    CEGUI::Window* text = wm.createWindow("TaharezLook/StaticText", "Note");
    text->setPosition(CEGUI::UVector2(CEGUI::UDim(0.05f, 0), CEGUI::UDim(0.1f, 0)));
    text->setSize(CEGUI::USize(CEGUI::UDim(0.9f, 0), CEGUI::UDim(0.45f, 0)));
    text->setProperty("FrameEnabled", "false");
    text->setProperty("BackgroundEnabled", "false");
    text->setProperty("HorzFormatting", "WordWrapCentreAligned");
    text->setText(Utf8(note));
    frame->addChild(text);

    CEGUI::Window* exit = wm.createWindow("TaharezLook/Button", "Exit");
    exit->setPosition(CEGUI::UVector2(CEGUI::UDim(0.35f, 0), CEGUI::UDim(0.65f, 0)));
    exit->setSize(CEGUI::USize(CEGUI::UDim(0.3f, 0), CEGUI::UDim(0.2f, 0)));
    exit->setText(Utf8(u8"退出"));
    exit->setUserData(reinterpret_cast<void*>(onExit));
    exit->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&OnExit));
    frame->addChild(exit);
}

void SetPendingNote(const char* name, const char* note) {
    CEGUI::Window* root = Root();
    if (!root || !root->isChild(name)) return;
    CEGUI::Window* frame = root->getChild(name);
    if (frame->isChild("Note")) frame->getChild("Note")->setText(Utf8(note));
}

void ClosePendingWindow(const char* name) {
    CEGUI::Window* root = Root();
    if (!root || !root->isChild(name)) return;
    CEGUI::WindowManager::getSingleton().destroyWindow(root->getChild(name));
}

bool IsPendingWindowOpen(const char* name) {
    CEGUI::Window* root = Root();
    return root && root->isChild(name);
}
