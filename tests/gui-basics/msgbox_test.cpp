// The message box on the Null renderer: styles, keys and clicks, the answer buffer, the
// busy spinner on the hand-stepped clock, the verification image and the owner window.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/support/NullGui.h"

namespace {

using testsupport::Utf8;

// Each close callback appends its (result, argument) pair here in call order. SetUp empties it,
// and the table test also empties it per case, so every check sees only the closes it caused.
std::vector<std::pair<uint32_t, uintptr_t>> g_closed;
void RecordClose(uint32_t result, uintptr_t argument) { g_closed.emplace_back(result, argument); }

std::vector<uint32_t> g_pollAnswers;
size_t g_polls = 0;
std::vector<std::string> g_textAtPoll;
// Poll callback for busy boxes. It checks that the argument given to ShowMsgBox (77) comes back,
// records the Text field as it stood at that call, and returns the next scripted answer. Once the
// script runs out it returns 1, so an empty script makes the first poll finish the box.
uint32_t Poll(uintptr_t argument) {
    EXPECT_EQ(argument, 77u);
    if (CEGUI::Window* text = FindWindow("TLMsgBox/MsgBox/Text"))
        g_textAtPoll.push_back(text->getText().c_str());
    // With g_pollAnswers {0, 0, 0, 1}, polls 0 to 2 return 0 and the box keeps spinning. Poll 3
    // returns 1, and the box closes with kMsgBoxResultDone.
    const uint32_t answer = g_polls < g_pollAnswers.size() ? g_pollAnswers[g_polls] : 1;
    ++g_polls;
    return answer;
}

class MsgBox : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        g_closed.clear();
        g_pollAnswers.clear();
        g_polls = 0;
        g_textAtPoll.clear();
        // Drops any verification picture an earlier test registered.
        // VerificationImageOnlyOnceRegistered depends on nothing being registered at its start.
        SetMsgBoxCaptcha(nullptr, 0, 0, nullptr);
    }
    void TearDown() override {
        while (IsMsgBoxOpen()) CloseMsgBox(0);
        NullGuiTest::TearDown();
    }
    CEGUI::Window* Part(const char* name) {
        return FindWindow(std::string("TLMsgBox/MsgBox/") + name);
    }
    // The field's text as the user sees it (a multi-line box keeps a line end of its own).
    std::string FieldText() {
        std::string text = Part("Text")->getText().c_str();
        // Only one trailing '\n' is removed, so a text that really ends in a line break keeps the
        // rest.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Space-separated actions: click:PART, key:Return, key:Escape, type:TEXT.
    void Run(const std::string& script) {
        std::istringstream in(script);
        std::string action;
        while (in >> action) {
            // For "type:123" this gives "123". With no colon, find returns npos, and npos + 1
            // wraps to 0, so arg is the whole action.
            const std::string arg = action.substr(action.find(':') + 1);
            // rfind with position 0 only matches at the start, so this is a starts-with test.
            if (action.rfind("click:", 0) == 0) {
                gui.Click(Part(arg.c_str()));
            } else if (action == "key:Return") {
                gui.KeyPress(CEGUI::Key::Return);
            } else if (action == "key:Escape") {
                gui.KeyPress(CEGUI::Key::Escape);
            } else if (action.rfind("type:", 0) == 0) {
                gui.TypeText(arg.c_str());
            } else {
                // FAIL returns from Run, so the script's later actions are skipped.
                FAIL() << "unknown action " << action;
            }
            // Stops as soon as an action closes the box, so later actions are not sent to a window
            // tree that is gone.
            if (!IsMsgBoxOpen()) return;
        }
    }
};

// Style bits as the checks below use them: 1 shows OK, 2 shows Exit, and 4 makes the field
// writable. Result 1 is OK and 2 is Exit. A still-open case expects the buffer to keep "old". OK
// copies the field into the buffer even when the field is read-only, and Exit empties it.
TEST_F(MsgBox, StylesKeysAndClicks) {
    struct Case {
        uint32_t style;
        const char16_t* text;
        const char* script;
        int result;  // -1: still open
        const char* answer;
    } cases[] = {
        // A notice with OK: Return is OK, Escape does nothing without Exit.
        {0x01, u"网络连接失败", "key:Escape", -1, "old"},
        {0x01, u"网络连接失败", "key:Escape key:Return", 1, "网络连接失败"},
        {0x01, u"notice", "click:OK", 1, "notice"},
        // OK and Exit: Escape is Exit and empties the answer buffer.
        {0x03, u"确定退出吗？", "key:Escape", 2, ""},
        {0x03, u"确定退出吗？", "click:Exit", 2, ""},
        {0x03, u"确定退出吗？", "click:OK", 1, "确定退出吗？"},
        // Exit alone: Return does nothing on a read-only box without OK.
        {0x02, u"bye", "key:Return", -1, "old"},
        {0x02, u"bye", "key:Return key:Escape", 2, ""},
        // An answer box: the prompt vanishes on the first click, Return in the field is OK.
        {0x05, u"点击这里输入", "click:Text type:123 key:Return", 1, "123"},
        {0x07, u"点击这里输入", "click:Text type:8080 click:OK", 1, "8080"},
        {0x07, u"点击这里输入", "click:Text type:8080 click:Exit", 2, ""},
        {0x07, u"点击这里输入", "click:Text type:8080 key:Escape", 2, ""},
        // Without a click the prompt stays and is the answer's start.
        {0x05, u"abc", "key:Return", -1, "old"},
        // Focus style: the field takes the keys at once and starts empty.
        {0x15, u"点击这里输入", "type:中文 key:Return", 1, "中文"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " script " << c.script);
        g_closed.clear();
        // Preset to "old" so an untouched buffer can be told apart from an emptied or overwritten
        // one.
        char16_t answer[32] = u"old";
        // Position -1, -1 leaves the box centred, as CaptionTextAndPlacement shows. RecordClose
        // must get back the argument 5.
        ShowMsgBox(nullptr, u"提示", c.text, answer, 32, c.style, -1, -1, &RecordClose, 5);
        ASSERT_TRUE(IsMsgBoxOpen());
        EXPECT_EQ(Part("OK")->isVisible(), (c.style & 1) != 0);
        EXPECT_EQ(Part("Exit")->isVisible(), (c.style & 2) != 0);
        EXPECT_EQ(Part("Text")->getProperty("ReadOnly"), (c.style & 4) ? "false" : "true");
        Run(c.script);
        if (c.result < 0) {
            EXPECT_TRUE(IsMsgBoxOpen());
            EXPECT_TRUE(g_closed.empty());
            // Closes the still-open box by hand so the next case starts with no box open.
            CloseMsgBox(0);
        } else {
            EXPECT_FALSE(IsMsgBoxOpen());
            ASSERT_EQ(g_closed.size(), 1u);
            EXPECT_EQ(g_closed[0].first, uint32_t(c.result));
            EXPECT_EQ(g_closed[0].second, 5u);
            // Closing destroys the box's window tree, not just hides it.
            EXPECT_EQ(FindWindow("TLMsgBox"), nullptr);
            EXPECT_EQ(U16ToUtf8(answer), c.answer);
        }
    }
}

TEST_F(MsgBox, CaptionTextAndPlacement) {
    ShowMsgBox(nullptr, u"提示", u"房间已满", nullptr, 0, kMsgBoxOk, -1, -1);
    EXPECT_EQ(std::string(Part("Caption")->getText().c_str()), "提示");
    EXPECT_EQ(FieldText(), "房间已满");
    const CEGUI::Rectf centred = FindWindow("TLMsgBox")->getUnclippedOuterRect().get();
    // Centred means the box's middle lies on half the Null renderer's width.
    EXPECT_FLOAT_EQ(centred.left() + centred.getWidth() / 2, testsupport::NullGui::kWidth / 2);
    // A lone button sits in the middle.
    const CEGUI::Rectf ok = Part("OK")->getUnclippedOuterRect().get();
    EXPECT_NEAR(ok.left() + ok.getWidth() / 2, testsupport::NullGui::kWidth / 2, 1.0f);
    CloseMsgBox(kMsgBoxResultOk);

    // Null caption and text show as empty strings. Coordinates 30, 40 place the box's top-left
    // corner there.
    ShowMsgBox(nullptr, nullptr, nullptr, nullptr, 0, kMsgBoxOk, 30, 40);
    EXPECT_EQ(Part("Caption")->getText(), "");
    EXPECT_EQ(FieldText(), "");
    const CEGUI::Rectf placed = FindWindow("TLMsgBox")->getUnclippedOuterRect().get();
    EXPECT_FLOAT_EQ(placed.left(), 30);
    EXPECT_FLOAT_EQ(placed.top(), 40);
    CloseMsgBox(kMsgBoxResultOk);

    // Only x given: y keeps the layout's centred position.
    ShowMsgBox(nullptr, nullptr, u"x", nullptr, 0, kMsgBoxOk, 10, -1);
    const CEGUI::Rectf half = FindWindow("TLMsgBox")->getUnclippedOuterRect().get();
    EXPECT_FLOAT_EQ(half.left(), 10);
    EXPECT_FLOAT_EQ(half.top(), centred.top());
}

// The buffer size counts UTF-16 units including the terminator, so at most size - 1 units are
// stored. Size 4 keeps "123". For "a😀b", the emoji is a surrogate pair of two units: size 3 leaves
// room for 'a' only, and size 4 fits 'a' plus the whole pair.
TEST_F(MsgBox, AnswerIsCutToTheBufferAndNeverSplitsACharacter) {
    struct Case {
        int32_t size;
        const char* entered;
        const char* stored;
    } cases[] = {
        {4, "123456", "123"},
        {1, "123456", ""},
        {7, "123456", "123456"},
        {3, "a😀b", "a"},  // the pair would not fit whole
        {4, "a😀b", "a😀"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        char16_t buffer[8];
        // Fills the buffer with '#' so any write at index size is caught. The largest size, 7,
        // stays inside the 8-unit array.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Style 0x17 is OK, Exit, the writable field and focus, so Return in the field counts as
        // OK.
        ShowMsgBox(nullptr, u"请输入端口号1-65534", u"点击这里输入", buffer, c.size, 0x17);
        Part("Text")->setText(Utf8(c.entered));  // the font has no emoji to type
        gui.KeyPress(CEGUI::Key::Return);
        ASSERT_FALSE(IsMsgBoxOpen());
        EXPECT_EQ(U16ToUtf8(buffer), c.stored);
        EXPECT_EQ(buffer[c.size], u'#') << "wrote past the buffer";
    }
    // A size below 1 means no buffer: nothing is written.
    char16_t untouched[4] = u"abc";
    // Escape would normally empty the answer, but with size 0 the buffer is not touched at all.
    ShowMsgBox(nullptr, nullptr, u"x", untouched, 0, 0x17);
    gui.TypeText("zz");
    gui.KeyPress(CEGUI::Key::Escape);
    EXPECT_EQ(U16ToUtf8(untouched), "abc");
}

TEST_F(MsgBox, BusyBoxSpinsEveryHundredMillisecondsUntilThePollIsDone) {
    g_pollAnswers = {0, 0, 0, 1};
    // Timers on channel 0 are paused, yet the spinner must still step. The test undoes the pause
    // at its end so later tests are not held.
    PauseTimers(0);  // a window that waits pauses its own updates; the spinner goes on
    ShowMsgBox(nullptr, nullptr, u"正在保存 ", nullptr, 0, kMsgBoxBusy, -1, -1, &RecordClose, 9,
               &Poll, 77);
    // A busy box is read-only and shows neither button even though its style sets no field or
    // button bits.
    EXPECT_EQ(Part("Text")->getProperty("ReadOnly"), "true");
    EXPECT_FALSE(Part("OK")->isVisible());
    EXPECT_FALSE(Part("Exit")->isVisible());

    // The text gets one spinner sign appended per poll, cycling -, \, |, /.
    const char* spinner[] = {"正在保存 -", "正在保存 \\", "正在保存 |", "正在保存 /"};
    // A timer added during a pass first runs on the next one, so one millisecond brings the first
    // poll and the first sign.
    gui.Step(1);  // a new timer is due at the next pass
    ASSERT_EQ(g_polls, 1u);
    EXPECT_EQ(FieldText(), spinner[0]);
    // Each round: after 50 ms no new poll has run. After 51 more, 101 ms in total, the next poll
    // runs and the next sign shows. At i == 3 the fourth poll returns 1 and the box closes, so its
    // field can no longer be read.
    for (int i = 1; i < 4; ++i) {
        gui.Step(50);
        EXPECT_EQ(g_polls, size_t(i)) << "ran before its 100 ms";
        gui.Step(51);
        ASSERT_EQ(g_polls, size_t(i + 1));
        if (i < 3) {
            EXPECT_EQ(FieldText(), spinner[i]);
        }
    }
    // The field's text is recorded inside Poll before the final answer closes the box. The part
    // before the multi-line box's line end must be the fourth sign.
    EXPECT_EQ(g_textAtPoll.back().substr(0, g_textAtPoll.back().find('\n')), spinner[3]);
    EXPECT_FALSE(IsMsgBoxOpen());
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0].first, kMsgBoxResultDone);
    EXPECT_EQ(g_closed[0].second, 9u);
    // The spinner's timer is gone with the box.
    EXPECT_EQ(RemoveTimer(&MsgBoxBusyTick, kMsgBoxTimerChannel), 1u);
    // Lifts the pause set at the start so later tests' timers on channel 0 run.
    ResumeTimers(0);
}

// With no poll callback, the first step ends the box as Done even though an OK button was asked
// for.
TEST_F(MsgBox, BusyBoxWithoutPollClosesAtItsFirstStep) {
    ShowMsgBox(nullptr, nullptr, u"wait", nullptr, 0, kMsgBoxBusy | kMsgBoxOk, -1, -1,
               &RecordClose, 0);
    gui.Step(1);
    EXPECT_FALSE(IsMsgBoxOpen());
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0].first, kMsgBoxResultDone);
}

// The box is closed with Escape after one poll. The 500 further milliseconds must bring no more
// polls, and the result is Exit, not Done.
TEST_F(MsgBox, ClosingABusyBoxByHandStopsTheSpinner) {
    g_pollAnswers = {0, 0, 0, 0, 0};
    ShowMsgBox(nullptr, nullptr, u"wait", nullptr, 0, kMsgBoxBusy | kMsgBoxExit, -1, -1,
               &RecordClose, 0, &Poll, 77);
    gui.Step(1);
    gui.KeyPress(CEGUI::Key::Escape);
    ASSERT_FALSE(IsMsgBoxOpen());
    gui.Step(500);
    EXPECT_EQ(g_polls, 1u);
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0].first, kMsgBoxResultExit);
}

TEST_F(MsgBox, VerificationImageOnlyOnceRegistered) {
    // The image and texture named CaptchaCode exist before any picture is registered. Showing the
    // box alone must not reveal them.
    ASSERT_TRUE(CEGUI::ImageManager::getSingleton().isDefined("CaptchaCode/Code"));
    CEGUI::Renderer* renderer = CEGUI::System::getSingleton().getRenderer();
    ASSERT_TRUE(renderer->isTextureDefined("CaptchaCode"));

    // Style 0x0D is OK, the writable field and the verification image (bit 0x08).
    ShowMsgBox(nullptr, u"验证码", u"点击这里输入", nullptr, 0, 0x0D);
    EXPECT_FALSE(Part("CaptchaCode")->isVisible()) << "nothing registered yet";
    CloseMsgBox(kMsgBoxResultExit);

    // A picture of another size than the file's shows that the texture took the pixels.
    std::vector<uint8_t> pixels(48 * 24 * 4, 0x80);
    SetMsgBoxCaptcha(pixels.data(), 48, 24, "CaptchaCode");
    ShowMsgBox(nullptr, u"验证码", u"点击这里输入", nullptr, 0, 0x05);
    EXPECT_FALSE(Part("CaptchaCode")->isVisible()) << "style 0x08 not asked for";
    CloseMsgBox(kMsgBoxResultExit);
    // Registering pixels alone does not fill the texture. The pixels reach it only when a box asks
    // for the image, which is why its size is still not 48 by 24 here.
    EXPECT_NE(renderer->getTexture("CaptchaCode").getSize(), CEGUI::Sizef(48, 24));

    ShowMsgBox(nullptr, u"验证码", u"点击这里输入", nullptr, 0, 0x0D);
    EXPECT_TRUE(Part("CaptchaCode")->isVisible());
    EXPECT_TRUE(Part("CaptchaCode")->isAlwaysOnTop());
    // Now the texture has taken the registered 48 by 24 pixels.
    EXPECT_EQ(renderer->getTexture("CaptchaCode").getSize(), CEGUI::Sizef(48, 24));
    CloseMsgBox(kMsgBoxResultExit);

    // An image set that does not exist shows no image and does not fail.
    SetMsgBoxCaptcha(pixels.data(), 48, 24, "NoSuchImageset");
    ShowMsgBox(nullptr, u"验证码", u"x", nullptr, 0, 0x0D);
    // With an image set name that does not exist, the image stays hidden and ShowMsgBox does not
    // throw.
    EXPECT_FALSE(Part("CaptchaCode")->isVisible());
}

TEST_F(MsgBox, OwnerIsDisabledWhileTheBoxIsOpen) {
    CEGUI::Window* owner =
        CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/FrameWindow", "GameSetup");
    owner->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(0, 300),
                                CEGUI::UDim(0, 200)));
    gui.Root()->addChild(owner);
    owner->activate();
    ShowMsgBox(owner, u"提示", u"x", nullptr, 0, kMsgBoxOk, -1, -1, &RecordClose, 0);
    // The owner stays disabled only while the box is open. On close it is enabled and made active
    // again.
    EXPECT_TRUE(owner->isDisabled());
    EXPECT_TRUE(FindWindow("TLMsgBox")->isActive());
    gui.KeyPress(CEGUI::Key::Return);
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_FALSE(owner->isDisabled());
    EXPECT_TRUE(owner->isActive());
}

TEST_F(MsgBox, TheRootWindowAsOwnerStaysUsable) {
    ShowMsgBox(gui.Root(), nullptr, u"x", nullptr, 0, kMsgBoxOk, -1, -1, &RecordClose, 0);
    // The root window is not disabled for the box, so the box under it stays enabled and its OK
    // button can still be clicked.
    EXPECT_FALSE(FindWindow("TLMsgBox")->isDisabled());
    gui.Click(Part("OK"));
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_FALSE(gui.Root()->isDisabled());
}

// Boxes shown while one is open are queued and open in call order. An owner is disabled only when
// its own box opens.
TEST_F(MsgBox, ASecondBoxWaitsForTheFirst) {
    CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* owner = wm.createWindow("DefaultWindow", "Doomed");
    gui.Root()->addChild(owner);
    ShowMsgBox(nullptr, nullptr, u"first", nullptr, 0, kMsgBoxOk, -1, -1, &RecordClose, 1);
    ShowMsgBox(owner, nullptr, u"second", nullptr, 0, kMsgBoxOk, -1, -1, &RecordClose, 2);
    ShowMsgBox(nullptr, nullptr, u"third", nullptr, 0, kMsgBoxOk, -1, -1, &RecordClose, 3);
    EXPECT_EQ(FieldText(), "first");
    EXPECT_FALSE(owner->isDisabled()) << "not its turn yet";
    // The second box's owner goes away before its turn.
    gui.Root()->removeChild(owner);
    wm.destroyWindow(owner);
    wm.cleanDeadPool();

    // The second box still opens after its owner was destroyed, and its callback still runs with
    // argument 2.
    gui.KeyPress(CEGUI::Key::Return);
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_EQ(FieldText(), "second");
    gui.KeyPress(CEGUI::Key::Return);
    EXPECT_EQ(FieldText(), "third");
    gui.KeyPress(CEGUI::Key::Return);
    EXPECT_FALSE(IsMsgBoxOpen());
    ASSERT_EQ(g_closed.size(), 3u);
    for (uintptr_t i = 0; i < 3; ++i) EXPECT_EQ(g_closed[i].second, i + 1);
}

// Opens a new box from inside the close callback, only for the first box (argument 1).
void ReopenOnce(uint32_t result, uintptr_t argument) {
    RecordClose(result, argument);
    if (argument == 1) ShowMsgBox(nullptr, nullptr, u"again", nullptr, 0, kMsgBoxOk, -1, -1,
                                  &RecordClose, 2);
}

TEST_F(MsgBox, CloseCallbackRunsAfterTheBoxIsGoneAndMayOpenAnother) {
    ShowMsgBox(nullptr, nullptr, u"once", nullptr, 0, kMsgBoxOk, -1, -1, &ReopenOnce, 1);
    gui.KeyPress(CEGUI::Key::Return);
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_EQ(FieldText(), "again");
    // The root's single child is the new box, so the first box's windows were gone before the
    // callback ran.
    EXPECT_EQ(gui.Root()->getChildCount(), 1u) << "the first box is gone";
    CloseMsgBox(kMsgBoxResultOk);
    EXPECT_EQ(g_closed.size(), 2u);
}

TEST_F(MsgBox, WithoutAGuiTheBoxCountsAsDismissed) {
    CEGUI::Window* root = gui.Root();
    gui.Context().setRootWindow(nullptr);
    char16_t answer[8] = u"old";
    testing::internal::CaptureStderr();
    // With no root window the box cannot be shown. Its text goes to stderr, it closes at once as
    // Exit and empties the answer buffer.
    ShowMsgBox(nullptr, u"提示", u"lost", answer, 8, 0x07, -1, -1, &RecordClose, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    // The root is put back before any expectation can fail, so TearDown and later tests have a
    // GUI.
    gui.Context().setRootWindow(root);
    EXPECT_FALSE(IsMsgBoxOpen());
    ASSERT_EQ(g_closed.size(), 1u);
    EXPECT_EQ(g_closed[0].first, kMsgBoxResultExit);
    EXPECT_EQ(answer[0], 0);
    EXPECT_NE(err.find("lost"), std::string::npos);
}

}  // namespace

namespace {

int g_buttonClicks = 0;
bool CountClick(const CEGUI::EventArgs&) {
    ++g_buttonClicks;
    return true;
}

}  // namespace

// Window tests press one button again and again: injected clicks must stay single clicks.
TEST(NullGuiClicks, TheSameButtonClickedTwiceFiresTwice) {
    testsupport::NullGui& gui = testsupport::NullGui::Get();
    // Reset at the start clears whatever earlier tests left. The Reset at the end removes this
    // test's button.
    gui.Reset();
    CEGUI::Window* button = CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Button", "Twice");
    button->setArea(CEGUI::URect(CEGUI::UDim(0, 100), CEGUI::UDim(0, 100), CEGUI::UDim(0, 200), CEGUI::UDim(0, 140)));
    gui.Root()->addChild(button);
    button->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&CountClick));
    g_buttonClicks = 0;
    gui.Click(button);
    gui.Click(button);
    gui.Click(button);
    // Three clicks on the same spot must fire EventClicked three times.
    EXPECT_EQ(g_buttonClicks, 3);
    gui.Reset();
}
