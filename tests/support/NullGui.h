// CEGUI on its Null renderer for window tests without a display.
//
// NullGui bootstraps CEGUI once per test program the way the program sets up its GUI:
// resource groups over the build's program folder (${TOLVEX_BIN_DIR}/guidata), the
// TaharezLook scheme, the CJK font as the default font, the start-up image sets that exist,
// the root window `background_wnd` (800 x 600, the size the settings ship), our text parser
// as CEGUI's default custom parser, click time-out 0. It then stands in for the user and the
// main loop: injected mouse clicks and keys, and a hand-stepped clock that drives both CEGUI's
// time and the timer manager (one pass per step).
//
// NullGuiTest is the gtest fixture over it: each test starts with an empty root window,
// fresh timer channels, the mouse at (0, 0) and an empty captured log.
#pragma once
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "shell/WindowPath.h"

namespace testsupport {

class NullGui {
public:
    static constexpr float kWidth = 800.0f;  // the main window as the settings ship it
    static constexpr float kHeight = 600.0f;

    // Bootstraps on first use; torn down when the test program exits.
    static NullGui& Get();

    CEGUI::GUIContext& Context();
    CEGUI::Window* Root();  // background_wnd
    CEGUI::Font* Font();    // the CJK default font

    // Destroys every child of the root, clears focus, capture and the mouse position.
    void Reset();

    // Mouse: positions are in pixels of the display. A click is a button down and up; a
    // click on a window hits its centre (a few pixels beside it when the last press was there, so
    // that clicks never merge into double clicks).
    void MoveMouse(float x, float y);
    void ClickAt(float x, float y, CEGUI::MouseButton button = CEGUI::LeftButton);
    void Click(CEGUI::Window* window, CEGUI::MouseButton button = CEGUI::LeftButton);

    // Keyboard: a key press is down and up; TypeText injects each character of UTF-8 text.
    bool KeyDown(CEGUI::Key::Scan key);
    void KeyPress(CEGUI::Key::Scan key);
    void TypeText(const char* utf8);

    // The hand-stepped clock (platform::TickCount) and one main-loop step: advance the clock,
    // pulse CEGUI by the same time, then one timer pass.
    platform::FakeClock& Clock() { return *clock_; }
    void Step(uint32_t ms);

    // CEGUI's log lines since the last ClearLog (this program's logger keeps them in memory).
    const std::vector<std::string>& LogLines() const;
    bool LogContains(const std::string& text) const;
    void ClearLog();

    NullGui(const NullGui&) = delete;
    NullGui& operator=(const NullGui&) = delete;

private:
    NullGui();
    ~NullGui();
    static void Shutdown();

    std::unique_ptr<platform::FakeClock> clock_;
    static constexpr float kClickTolerance = 2.0f;
    float lastPressX_ = -1000.0f;
    float lastPressY_ = -1000.0f;
    CEGUI::Font* font_ = nullptr;
};

// UTF-8 text as CEGUI takes it (a plain const char* would be read as Latin-1).
inline CEGUI::String Utf8(const char* text) { return CeguiText(text); }
inline CEGUI::String Utf8(const std::string& text) { return CeguiText(text.c_str()); }

// `w`'s inside covers the whole display and its frame and title lie outside it, as the
// program's lobby (which has neither) covers the main window.
inline void CoverDisplayWithInside(CEGUI::Window* w) {
    w->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    const CEGUI::Rectf outer = w->getUnclippedOuterRect().get(), inner = w->getUnclippedInnerRect().get();
    w->setArea(CEGUI::URect(CEGUI::UDim(0, outer.left() - inner.left()), CEGUI::UDim(0, outer.top() - inner.top()),
                            CEGUI::UDim(1, outer.right() - inner.right()),
                            CEGUI::UDim(1, outer.bottom() - inner.bottom())));
}

class NullGuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    NullGui& gui = NullGui::Get();
};

}  // namespace testsupport
