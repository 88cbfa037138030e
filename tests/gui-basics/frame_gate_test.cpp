// The main loop's frame gate on the Null renderer: passes of the GUI loop (15 ms of clock,
// CEGUI's time pulse, a timer pass, then a frame only when one is due) draw nothing while
// nothing changes, and draw for typed keys, the caret's blink and a running spinner.
#include <gtest/gtest.h>

#include "shell/GuiFrameGate.h"
#include "shell/MsgBox.h"
#include "shell/WindowPath.h"
#include "tests/support/NullGui.h"

namespace {

uint32_t NeverDone(uintptr_t) { return 0; }

class FrameGate : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        auto& wm = CEGUI::WindowManager::getSingleton();
        CEGUI::Window* dlg = wm.createWindow("TaharezLook/FrameWindow", "Dlg");
        dlg->setArea(CEGUI::URect(CEGUI::UVector2(CEGUI::UDim(0, 100), CEGUI::UDim(0, 100)),
                                  CEGUI::UVector2(CEGUI::UDim(0, 500), CEGUI::UDim(0, 400))));
        label = wm.createWindow("TaharezLook/StaticText", "Label");
        label->setArea(CEGUI::URect(CEGUI::UVector2(CEGUI::UDim(0, 10), CEGUI::UDim(0, 40)),
                                    CEGUI::UVector2(CEGUI::UDim(0, 300), CEGUI::UDim(0, 70))));
        label->setText("ready");
        edit = wm.createWindow("TaharezLook/Editbox", "Edit");
        edit->setArea(CEGUI::URect(CEGUI::UVector2(CEGUI::UDim(0, 10), CEGUI::UDim(0, 80)),
                                   CEGUI::UVector2(CEGUI::UDim(0, 300), CEGUI::UDim(0, 110))));
        dlg->addChild(label);
        dlg->addChild(edit);
        gui.Root()->addChild(dlg);
        Passes(10);  // settle
    }
    void TearDown() override {
        while (IsMsgBoxOpen()) CloseMsgBox(0);
        NullGuiTest::TearDown();
    }

    // Runs passes of the GUI loop; returns how many drew.
    int Passes(int count, uint32_t ms = 15) {
        int drawn = 0;
        for (int i = 0; i < count; ++i) {
            gui.Step(ms);
            if (gate.FrameDue()) {
                CEGUI::System::getSingleton().renderAllGUIContexts();
                gate.FrameDrawn();
                ++drawn;
            } else {
                gate.FrameSkipped();
            }
        }
        return drawn;
    }

    GuiFrameGate gate;
    CEGUI::Window* label = nullptr;
    CEGUI::Window* edit = nullptr;
};

TEST_F(FrameGate, QuietPassesDrawNothing) {
    EXPECT_EQ(Passes(200), 0);  // three seconds

    // A periodic update that writes the same text keeps it so; a new text draws once.
    EXPECT_FALSE(SetTextIfChanged(label, "ready"));
    EXPECT_EQ(Passes(1), 0);
    EXPECT_TRUE(SetTextIfChanged(label, "steady"));
    EXPECT_EQ(label->getText(), "steady");
    EXPECT_EQ(Passes(5), 1);
    EXPECT_FALSE(SetTextIfChanged(static_cast<CEGUI::Window*>(nullptr), "x"));

    // What CEGUI does not see: input, exposes and a new display size each draw once.
    gate.Invalidate();
    EXPECT_EQ(Passes(5), 1);
    gate.NoteDisplaySize(800, 600);
    EXPECT_EQ(Passes(1), 1);
    gate.NoteDisplaySize(800, 600);
    EXPECT_EQ(Passes(5), 0);
    // A game picture draws every pass while it is shown.
    gate.SetContinuous(true);
    EXPECT_EQ(Passes(5), 5);
    gate.SetContinuous(false);
    EXPECT_EQ(Passes(5), 0);
}

TEST_F(FrameGate, TypingDrawsAndTheCaretStillBlinks) {
    edit->activate();
    Passes(1);
    gui.TypeText("a");
    EXPECT_EQ(Passes(1), 1);
    EXPECT_EQ(edit->getText(), "a");
    gui.KeyPress(CEGUI::Key::Backspace);
    EXPECT_EQ(Passes(1), 1);
    EXPECT_EQ(edit->getText(), "");

    // The program's edit boxes show a steady caret (CEGUI's default); one that blinks
    // draws for each blink, and far from every pass.
    EXPECT_EQ(Passes(200), 0);
    edit->setProperty("BlinkCaret", "true");
    const int blinks = Passes(200);
    EXPECT_GE(blinks, 2);
    EXPECT_LE(blinks, 20);

    // Without the focus nothing blinks.
    edit->deactivate();
    Passes(1);
    EXPECT_EQ(Passes(200), 0);
}

TEST_F(FrameGate, ARunningSpinnerDrawsEachStep) {
    ShowMsgBox(nullptr, nullptr, u"wait ", nullptr, 0, kMsgBoxBusy, -1, -1, nullptr, 0, &NeverDone, 0);
    ASSERT_TRUE(IsMsgBoxOpen());
    // Every pass in which the spinner stepped draws, and no other.
    int steps = 0;
    for (int pass = 0; pass < 100; ++pass) {
        const CEGUI::String before = FindWindow("TLMsgBox/MsgBox/Text")->getText();
        const int drawn = Passes(1);
        const bool stepped = FindWindow("TLMsgBox/MsgBox/Text")->getText() != before;
        EXPECT_EQ(drawn, stepped ? 1 : 0) << pass;
        steps += stepped;
    }
    EXPECT_GE(steps, 10);
    CloseMsgBox(0);
    Passes(1);
    EXPECT_EQ(Passes(100), 0);
}

}  // namespace
