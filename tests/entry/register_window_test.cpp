// The registration window on the Null renderer.
#include <gtest/gtest.h>

#include <string>

#include "shell/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "tests/support/NullGui.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/RegisterDlg.h"

namespace {

class RegisterWindow : public testsupport::NullGuiTest {
protected:
    void TearDown() override {
        CloseRegisterWindow();
        CloseLoginWindow();
        g_liveMain.quitFlag = 0;
        NullGuiTest::TearDown();
    }
    static CEGUI::Window* Part(const char* name) {
        return FindWindow(std::string("RegisterDlg/RegisterDlg/") + name);
    }
};

TEST_F(RegisterWindow, OpensWithEveryPartAndMaskedPasswords) {
    CreateRegisterWindow();
    ASSERT_NE(FindWindow("RegisterDlg"), nullptr);
    for (const char* name : {"UserName", "PassWord", "PassWordAg", "Email", "ErrorMsg", "Reg", "Ret", "Exit"})
        EXPECT_NE(Part(name), nullptr) << name;
    EXPECT_EQ(Part("PassWord")->getProperty("MaskText"), "true");
    EXPECT_EQ(Part("PassWordAg")->getProperty("MaskText"), "true");
    EXPECT_EQ(Part("UserName")->getProperty("MaskText"), "false");
    EXPECT_EQ(Part("Email")->getProperty("MaskText"), "false");
}

TEST_F(RegisterWindow, RetAndExitGoBackToTheLoginWindow) {
    CreateRegisterWindow();
    gui.Click(Part("Ret"));
    EXPECT_EQ(FindWindow("RegisterDlg"), nullptr);
    EXPECT_NE(FindWindow("LoginDlg"), nullptr);
    EXPECT_EQ(g_liveMain.quitFlag, 0);

    CloseLoginWindow();
    CreateRegisterWindow();
    gui.Click(Part("Exit"));
    EXPECT_EQ(FindWindow("RegisterDlg"), nullptr);
    EXPECT_NE(FindWindow("LoginDlg"), nullptr) << "the login window shows until the program ends";
    EXPECT_EQ(g_liveMain.quitFlag, 1);
}

}  // namespace
