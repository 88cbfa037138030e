// A stand-in for a window the test does not build (the lobby "Channel", the room "Room"): a
// plain frame under the root window with a title, a note line and an Exit button, so that
// the windows under test find their neighbour where the real one would be. Header only.
#pragma once
#include <CEGUI/CEGUI.h>

#include "shell/LiveLoop.h"

namespace pending_window {

inline CEGUI::String Utf8(const char* text) { return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text)); }

inline CEGUI::Window* Root() {
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    if (!system) return nullptr;
    return system->getDefaultGUIContext().getRootWindow();
}

inline bool OnExit(const CEGUI::EventArgs& args) {
    // The frame's own Exit button carries the callback it was opened with.
    auto* exit = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    auto onExit = exit ? reinterpret_cast<void (*)()>(exit->getUserData()) : nullptr;
    if (onExit)
        onExit();
    else
        g_liveMain.quitFlag = 1;
    return true;
}

}  // namespace pending_window

// name: the window's name under `background_wnd`; title and note are UTF-8.
// With onExit, Exit calls it instead of ending the program.
inline void OpenPendingWindow(const char* name, const char* title, const char* note,
                              void (*onExit)() = nullptr) {
    using pending_window::OnExit;
    using pending_window::Utf8;
    CEGUI::Window* root = pending_window::Root();
    if (!root || root->isChild(name)) return;
    auto& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* frame = wm.createWindow("TaharezLook/FrameWindow", name);
    frame->setPosition(CEGUI::UVector2(CEGUI::UDim(0.25f, 0), CEGUI::UDim(0.3f, 0)));
    frame->setSize(CEGUI::USize(CEGUI::UDim(0.5f, 0), CEGUI::UDim(0.3f, 0)));
    frame->setText(Utf8(title));
    // The title bar keeps room for its close box at the right end: a working one, not a
    // dead black block. It ends the program as the exit button does.
    frame->subscribeEvent(CEGUI::FrameWindow::EventCloseClicked, CEGUI::Event::Subscriber(&OnExit));
    frame->setProperty("SizingEnabled", "false");
    frame->setProperty("DragMovingEnabled", "false");
    root->addChild(frame);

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

inline void ClosePendingWindow(const char* name) {
    CEGUI::Window* root = pending_window::Root();
    if (!root || !root->isChild(name)) return;
    CEGUI::WindowManager::getSingleton().destroyWindow(root->getChild(name));
}

inline bool IsPendingWindowOpen(const char* name) {
    CEGUI::Window* root = pending_window::Root();
    return root && root->isChild(name);
}
