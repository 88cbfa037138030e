// The personal settings dialog on the Null renderer against the stand-in platform server,
// through the real network layer on the stepped clock: the save form's checks and the bodies
// the server receives, the refresh and its failure, the avatar choices, Escape and closing
// while a refresh is outstanding.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "shell/MsgBox.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PsnSetupHandlers.h"
#include "tests/support/NetTestSupport.h"
#include "tests/game-setup/PsnSetupLobby.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInWindowTest.h"
#include "tests/support/StepClock.h"
#include "ui/game/PsnSetupInternal.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace {

class PsnSetup : public testsupport::StandInWindowTest {
protected:
    PsnSetup() : StandInWindowTest(Steps::MainLoop) {}
    void SetUp() override {
        StandInWindowTest::SetUp();
        stub::LobbyScript lobby = stub::DefaultLobbyScript();
        lobby.users[0].note = u"me@example.org";  // the tester's e-mail address
        lobby.records[10001].level = 20;
        stub::RegisterLobbyHandlers(server, lobby);
        account = stub::RegisterPsnSetupHandlers(server, Script());
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
        channel = psnsetuptest::OpenLobby(gui->Root());
    }
    void TearDown() override {
        psnsetuptest::CloseLobby();
        LayerFixture::TearDown();
        FreeTimers();
        gui->Reset();
        g_sessionId = -1;
        g_ownUserId = -1;
    }
    virtual stub::PsnSetupScript Script() { return stub::PsnSetupScript(); }

    static CEGUI::Window* W(const char* name) {
        return FindWindow((std::string("Channel/PsnSetupDlg/PsnSetupDlg/") + name).c_str());
    }
    static std::string Text(const char* name) { return W(name)->getText().c_str(); }
    static std::string Image(const char* name) { return W(name)->getProperty("Image").c_str(); }
    // Opens the dialog and waits for its first refresh to show.
    void Open() {
        CreatePsnSetupWindow();
        ASSERT_NE(W("Exit"), nullptr);
        ASSERT_TRUE(StepUntil([] { return Text("ErrorMsg") != "正在刷新..."; }));
    }
    // Enabled buttons among the dialog's twelve, in a fixed order.
    static std::string Enabled() {
        std::string on;
        for (const char* name : {"Refresh", "SaveInfo", "SaveAva", "UseDefAva", "UseCusAva", "PreChar", "NxtChar",
                                 "PreBg", "NxtBg", "PreFrm", "NxtFrm", "Exit"})
            if (!W(name)->isDisabled()) on += std::string(on.empty() ? "" : " ") + name;
        return on;
    }
    void Type(const char* box, const std::u16string& text) { W(box)->setText(CeguiText(text)); }
    // Clicks Save, then lets the busy box poll until it closes.
    void Save(const char* button) {
        gui->Click(W(button));
        ASSERT_TRUE(StepUntil([] { return !IsMsgBoxOpen(); }));
    }

    CEGUI::Window* channel = nullptr;
    std::shared_ptr<stub::PsnSetupAccount> account;
};

TEST_F(PsnSetup, SaveFormChecksThenSendsTheMaskedPasswords) {
    Open();
    for (const char* box : {"OldPwd", "PassWord", "PassWordAg"})
        EXPECT_EQ(W(box)->getProperty("MaskText"), "true") << box;
    EXPECT_EQ(W("Email")->getProperty("MaskText"), "false");
    EXPECT_EQ(Text("Email"), "me@example.org");
    EXPECT_EQ(Text("UserName"), "tester");

    const std::u16string p15(15, u'p'), p16(16, u'p'), e28 = std::u16string(16, u'e') + u"@example.org",
                         e29 = u"x" + e28;
    struct Case {
        const char* what;
        std::u16string oldPw, newPw, again, email;
        const char* status;  // after the check, or after the save
        bool sent;
    } cases[] = {
        {"new 16", u"tester", p16, p16, u"", "密码过长", false},
        {"old 16", p16, u"abc", u"abc", u"", "密码过长", false},
        {"new 2", u"tester", u"ab", u"ab", u"", "密码过短", false},
        {"old too long beats new too short", p16, u"ab", u"ab", u"", "密码过长", false},
        {"e-mail 29", u"tester", u"abc", u"abc", e29, "EMAIL过长", false},
        {"short mismatch", u"tester", u"abc", u"x", u"", "两次输入密码不符", false},
        {"long mismatch", u"tester", u"abc", p16 + p16, u"", "两次输入密码不符", false},
        {"wrong old password", u"nottester", u"abc", u"abc", u"", "原密码错误", true},
        {"15 characters, e-mail 28", u"tester", p15, p15, e28, "保存成功", true},
        {"empty e-mail", p15, u"tester", u"tester", u"", "保存成功", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = account->PasswordChanges().size();
        Type("OldPwd", c.oldPw);
        Type("PassWord", c.newPw);
        Type("PassWordAg", c.again);
        Type("Email", c.email);
        Save("SaveInfo");
        EXPECT_EQ(Text("ErrorMsg"), c.status);
        const auto changes = account->PasswordChanges();
        ASSERT_EQ(changes.size(), before + (c.sent ? 1 : 0));
        if (!c.sent) continue;
        EXPECT_EQ(changes.back().bodySize, 140u);
        EXPECT_EQ(changes.back().oldPassword, c.oldPw);
        EXPECT_EQ(changes.back().newPassword, c.newPw);
        EXPECT_EQ(changes.back().email, c.email);  // a 28-character address arrives whole
        for (const char* box : {"OldPwd", "PassWord", "PassWordAg"}) EXPECT_EQ(Text(box), "") << box;
    }
    for (const std::string& line : gui->LogLines()) EXPECT_EQ(line.find("ppppp"), std::string::npos) << line;
}

TEST_F(PsnSetup, RefreshSelectsTheCurrentAvatarAndTheButtonsStepIt) {
    Open();
    EXPECT_EQ(Text("ErrorMsg"), "");
    // The current avatar is a default one: UseDefAva off, UseCusAva on (custom ones exist).
    EXPECT_EQ(Enabled(), "Refresh SaveInfo SaveAva UseCusAva PreChar NxtChar PreBg NxtBg PreFrm NxtFrm Exit");
    // Avatar 1: background 1, frame 2, character 3 at level 20 (stage 2 of letter "d").
    EXPECT_EQ(Image("Char"), "Avatar/avad4_2.png");
    EXPECT_EQ(Image("Bg"), "AvaBgMel/background2.png");
    EXPECT_EQ(Image("Frm"), "Avatar/frame3.png");
    EXPECT_EQ(Image("Ava/Avatar/Background/Frame/Character"), "Avatar/avad4_2.png");

    struct Step {
        const char* button;
        const char *character, *background, *frame;
        uint32_t avatarId;
    } steps[] = {
        {"PreBg", "Avatar/avad4_2.png", "AvaBgMel/background1.png", "Avatar/frame3.png", 1},
        {"PreBg", "Avatar/avad4_2.png", "AvaBgMelAdd/background12.png", "Avatar/frame3.png", 1},  // 14
        {"NxtBg", "Avatar/avad4_2.png", "AvaBgMel/background1.png", "Avatar/frame3.png", 1},
        {"PreFrm", "Avatar/avad4_2.png", "AvaBgMel/background1.png", "Avatar/frame2.png", 1},
        {"PreFrm", "Avatar/avad4_2.png", "AvaBgMel/background1.png", "Avatar/frame1.png", 1},
        {"PreFrm", "Avatar/avad4_2.png", "AvaBgMel/background1.png", "Avatar/frame6.png", 1},  // 5
        {"NxtFrm", "Avatar/avad4_2.png", "AvaBgMel/background1.png", "Avatar/frame1.png", 1},
        {"NxtChar", "Avatar/avad5_2.png", "AvaBgMel/background1.png", "Avatar/frame1.png", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        gui->Click(W(s.button));
        EXPECT_EQ(Image("Char"), s.character);
        EXPECT_EQ(Image("Bg"), s.background);
        EXPECT_EQ(Image("Frm"), s.frame);
        EXPECT_EQ(g_psnAvatarId, s.avatarId);
    }
    // Characters 0 to 9 wrap and keep the avatar id.
    for (int i = 0; i < 5; ++i) gui->Click(W("NxtChar"));  // 4 -> 9
    EXPECT_EQ(Image("Char"), "Avatar/avad10_2.png");
    gui->Click(W("NxtChar"));
    EXPECT_EQ(Image("Char"), "Avatar/avad1_2.png");
    gui->Click(W("PreChar"));
    EXPECT_EQ(Image("Char"), "Avatar/avad10_2.png");
    EXPECT_EQ(g_psnAvatarId, 1u);

    // Custom avatars 7 and 9: the character buttons step through them only, wrapping.
    gui->Click(W("UseCusAva"));
    EXPECT_EQ(g_psnAvatarId, 7u);
    EXPECT_TRUE(W("UseCusAva")->isDisabled());
    EXPECT_FALSE(W("UseDefAva")->isDisabled());
    const struct {
        const char* button;
        uint32_t want;
    } cycle[] = {{"NxtChar", 9}, {"NxtChar", 7}, {"PreChar", 9}};
    for (const auto& c : cycle) {
        gui->Click(W(c.button));
        EXPECT_EQ(g_psnAvatarId, c.want) << c.button;
    }
    gui->Click(W("NxtFrm"));  // the look of a custom avatar still steps
    Save("SaveAva");
    EXPECT_EQ(Text("ErrorMsg"), "保存成功");
    ASSERT_EQ(account->AvatarChanges().size(), 1u);
    const stub::AvatarChange sent = account->AvatarChanges()[0];
    EXPECT_EQ(sent.bodySize, 11u);
    EXPECT_EQ(sent.avatarId, 9u);
    EXPECT_EQ(sent.kind, 1u);
    EXPECT_EQ(sent.character, 54u);
    EXPECT_EQ(sent.background, 2u);
    EXPECT_EQ(sent.frame, 4u);
    EXPECT_EQ(account->CurrentAvatarId(), 9u);

    gui->Click(W("UseDefAva"));
    EXPECT_EQ(g_psnAvatarId, 1u);
    EXPECT_TRUE(W("UseDefAva")->isDisabled());
}

TEST_F(PsnSetup, FailedSavesShowTheirTexts) {
    Open();
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = 0x2109;  // reason 1
    server.SetRule(MsgSetAvatar, refuse);
    Save("SaveAva");
    EXPECT_EQ(Text("ErrorMsg"), "保存失败");
    EXPECT_EQ(Enabled(), "Refresh SaveInfo SaveAva UseCusAva PreChar NxtChar PreBg NxtBg PreFrm NxtFrm Exit");
}

class PsnSetupRefusals : public PsnSetup {};

TEST_F(PsnSetupRefusals, FailedRefreshLeavesOnlyRefreshThenARetryWorks) {
    for (uint16_t id : {uint16_t(MsgUserInfo), uint16_t(MsgAvatarList)}) {
        SCOPED_TRACE(id);
        stub::Rule refuse;
        refuse.refuse = true;
        refuse.code = uint16_t((id & 0xF0FFu) | 0x100u);
        server.SetRule(id, refuse);
        if (!IsPsnSetupWindowOpen()) {
            Open();
        } else {
            gui->Click(W("Refresh"));
            ASSERT_TRUE(StepUntil([] { return Text("ErrorMsg") != "正在刷新..."; }));
        }
        EXPECT_EQ(Text("ErrorMsg"), "刷新失败，请重新尝试");
        EXPECT_EQ(Enabled(), "Refresh Exit");
        server.SetRule(id, stub::Rule{});
        gui->Click(W("Refresh"));
        ASSERT_TRUE(StepUntil([] { return Text("ErrorMsg") != "正在刷新..."; }));
        EXPECT_EQ(Text("ErrorMsg"), "");
        EXPECT_FALSE(W("SaveInfo")->isDisabled());
    }
    EXPECT_EQ(g_psnRefreshCount.load(), 4u);
}

class PsnSetupDefaultsOnly : public PsnSetup {
    stub::PsnSetupScript Script() override {
        stub::PsnSetupScript s;
        s.avatars = {{1, 0, 1, 2, 3}, {2, 0, 0, 0, 5}};
        return s;
    }
};

TEST_F(PsnSetupDefaultsOnly, WithoutCustomAvatarsUseCustomStaysOffAndDoesNothing) {
    Open();
    EXPECT_TRUE(W("UseCusAva")->isDisabled());
    EXPECT_TRUE(W("UseDefAva")->isDisabled());
    PsnSetupDlg::OnUseCustomAvatar(CEGUI::EventArgs());
    EXPECT_EQ(g_psnAvatarId, 1u);
    EXPECT_EQ(g_psnAvatarStyle.styleKind, 0u);
}

TEST_F(PsnSetup, EscapeClosesAndALateRefreshReplyFindsNothingToFill) {
    stub::Rule slow;
    slow.delayMs = 300;
    server.SetRule(MsgAvatarList, slow);
    const int askedBefore = server.CountReceived(MsgUserInfo);
    CreatePsnSetupWindow();
    ASSERT_TRUE(IsPsnSetupWindowOpen());
    ASSERT_TRUE(StepUntil([&] { return server.CountReceived(MsgAvatarList) > 0; }));
    gui->KeyPress(CEGUI::Key::Escape);
    EXPECT_FALSE(IsPsnSetupWindowOpen());
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("PsnSetup/Frame"));
    // The late reply still counts and schedules the result, which finds no dialog and
    // leaves it at that.
    gui->ClearLog();
    ASSERT_TRUE(StepUntil([] { return g_psnAvatarListReplies.load() == 1; }));
    for (int i = 0; i < 5; ++i) gui->Step(10);
    EXPECT_FALSE(gui->LogContains("RefreshResult() in psnsetup"));
    EXPECT_FALSE(gui->LogContains("Exception"));
    // Closing asked for the user's own record again, for the cache.
    EXPECT_TRUE(StepUntil([&] { return server.CountReceived(MsgUserInfo) >= askedBefore + 2; }));
    CreatePsnSetupWindow();  // opens again afterwards
    EXPECT_TRUE(IsPsnSetupWindowOpen());
}

// Without the network layer neither refresh request can be sent: the refresh fails at once
// rather than leaving every button disabled.
class PsnSetupOffline : public testsupport::NullGuiTest {};

TEST_F(PsnSetupOffline, UnsentRefreshFailsAndLeavesRefresh) {
    CEGUI::Window* channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
    gui.Root()->addChild(channel);
    CreatePsnSetupWindow();
    gui.Step(10);
    CEGUI::Window* frame = channel->getChild("PsnSetupDlg/PsnSetupDlg");
    EXPECT_EQ(std::string(frame->getChild("ErrorMsg")->getText().c_str()), "刷新失败，请重新尝试");
    EXPECT_FALSE(frame->getChild("Refresh")->isDisabled());
    EXPECT_TRUE(frame->getChild("SaveInfo")->isDisabled());
    ClosePsnSetupWindow();
    EXPECT_FALSE(IsPsnSetupWindowOpen());
}

// The network thread stores the code, then the result: a poll between the two stores waits
// rather than taking the pending result for a failure; any non-zero result is a failure.
TEST(PsnSaveResult, APollBetweenTheTwoStoresWaitsForTheResult) {
    PsnSetupDlg::ResetRequestResult();
    g_psnResultCode = 0;  // the first store of a successful save
    EXPECT_EQ(PsnSetupDlg::IsRequestDone(0), 0u);
    g_psnRequestResult = 0;
    EXPECT_NE(PsnSetupDlg::IsRequestDone(0), 0u);
    PsnSetupDlg::ResetRequestResult();
    PsnSetupDlg::OnRequestDone(0xFFFFFFFFu, nullptr);
    EXPECT_NE(PsnSetupDlg::IsRequestDone(0), 0u);
    EXPECT_EQ(g_psnRequestResult.load(), 1);
    PsnSetupDlg::ResetRequestResult();
}

TEST(PsnPasswordBody, FieldsKeepTheirTerminatorAndTheAddressItsThirtyUnits) {
    uint8_t body[kPsnPasswordBodyBytes];
    const std::u16string tooLong(40, u'z');
    BuildPsnPasswordBody(tooLong.c_str(), u"ab", tooLong.c_str(), body);
    auto unit = [&](size_t i) { return char16_t(body[2 * i] | body[2 * i + 1] << 8); };
    EXPECT_EQ(unit(18), u'z');
    EXPECT_EQ(unit(19), 0);  // old password cut to 19 and terminated
    EXPECT_EQ(unit(20), u'a');
    EXPECT_EQ(unit(22), 0);
    EXPECT_EQ(unit(40), u'z');
    EXPECT_EQ(unit(68), u'z');
    EXPECT_EQ(unit(69), 0);  // the address: 29 characters and a terminator
}

}  // namespace
