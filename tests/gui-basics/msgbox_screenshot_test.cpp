// The message box drawn for real under Xvfb: Chinese caption and text, an answer field and
// the verification image over the root window. The frame is kept as msgbox.png in the
// build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <vector>

#include "shell/MsgBox.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"

namespace {

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

int Different(const testsupport::Screenshot& a, const testsupport::Screenshot& b,
              const CEGUI::Rectf& r) {
    return a.CountDifferent(b, int(r.left()), int(r.top()), int(r.right()), int(r.bottom()));
}

TEST(MsgBoxOnScreen, ChineseTextAnswerFieldAndVerificationImage) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));

    // A recognisable picture: magenta with a white band.
    std::vector<uint8_t> captcha(64 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &captcha[(y * 64 + x) * 4];
            const bool band = y >= 12 && y < 20;
            p[0] = 255, p[1] = band ? 255 : 0, p[2] = 255, p[3] = 255;
        }
    SetMsgBoxCaptcha(captcha.data(), 64, 32, "CaptchaCode");
    char16_t answer[16] = {};
    ShowMsgBox(nullptr, u"请输入验证码", u"点击这里输入", answer, 16,
               kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer | kMsgBoxCaptcha);
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/msgbox.png"));

    // The verification picture shows the registered pixels.
    const CEGUI::Rectf code = AreaOf("TLMsgBox/MsgBox/CaptchaCode");
    ASSERT_GT(code.getWidth(), 0);
    const int cx = int(code.left() + code.getWidth() / 2);
    EXPECT_EQ(shot.Pixel(cx, int(code.top()) + 4), 0xFF00FFFFu);
    EXPECT_EQ(shot.Pixel(cx, int(code.top() + code.getHeight() / 2)), 0xFFFFFFFFu);

    // The Chinese caption, text and button labels draw glyphs: without the texts the
    // same places look different.
    FindWindow("TLMsgBox/MsgBox/Caption")->setText("");
    FindWindow("TLMsgBox/MsgBox/Text")->setText("");
    FindWindow("TLMsgBox/MsgBox/OK")->setText("");
    const testsupport::Screenshot blank = gui.Frame();
    EXPECT_GT(Different(shot, blank, AreaOf("TLMsgBox/MsgBox/Caption")), 40);
    EXPECT_GT(Different(shot, blank, AreaOf("TLMsgBox/MsgBox/Text")), 40);
    EXPECT_GT(Different(shot, blank, AreaOf("TLMsgBox/MsgBox/OK")), 20);

    // The box covers the root window's background in its area and nowhere else.
    const CEGUI::Rectf box = AreaOf("TLMsgBox");
    EXPECT_NE(shot.Pixel(int(box.left()) + 3, int(box.top()) + 40), shot.Pixel(5, 5));
    EXPECT_EQ(shot.Pixel(int(box.left()) - 20, int(box.top()) - 20), shot.Pixel(5, 5));

    CloseMsgBox(kMsgBoxResultExit);
    FreeTimers();
}

}  // namespace
