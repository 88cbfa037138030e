// The automatic match window drawn for real under Xvfb while matching: its frame image,
// the radar picture, the phase line with the spinner, the elapsed time and Exit. The frame
// is kept as automatch-window.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include "platform/Clock.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/entry/AutoMatchInternal.h"

namespace {

using testsupport::DifferentInside;

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

TEST(AutoMatchWindowOnScreen, Matching) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    CreateAutoMatchWindow();
    ASSERT_TRUE(IsAutoMatchWindowOpen());
    g_autoMatchPhase = kPhaseMatching;
    g_autoMatchStartTick = platform::TickCount() - 65 * 1000;
    AutoMatchDlg::DrawStatus();
    AutoMatchDlg::ShowResult(u"网络操作超时");
    EXPECT_EQ(std::string(FindWindow("AutoMatchDlg/AutoMatchDlg/Msg1")->getText().c_str()), "00:01:05");

    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/automatch-window.png"));

    // The texts and the picture draw: without them the same places look different.
    const char* parts[] = {"AutoMatchDlg/AutoMatchDlg/Msg0", "AutoMatchDlg/AutoMatchDlg/Msg1",
                           "AutoMatchDlg/AutoMatchDlg/Msg2", "AutoMatchDlg/AutoMatchDlg/Radar",
                           "AutoMatchDlg/AutoMatchDlg/Exit"};
    for (const char* part : parts) FindWindow(part)->hide();
    const testsupport::Screenshot bare = gui.Frame();
    for (const char* part : parts) EXPECT_GT(DifferentInside(shot, bare, AreaOf(part)), 30) << part;
    FindWindow("AutoMatchDlg")->hide();
    const testsupport::Screenshot none = gui.Frame();
    EXPECT_GT(DifferentInside(bare, none, AreaOf("AutoMatchDlg/AutoMatchDlg")), 5000) << "the frame draws";

    CloseAutoMatchWindow();
    EXPECT_FALSE(IsAutoMatchWindowOpen());
    FreeTimers();
}

}  // namespace
