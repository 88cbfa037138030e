// The game set-up dialog on the Null renderer and its key capture on a scripted input
// backend with a stepped clock.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/TestThread.h"
#include "tests/support/WaitLimit.h"
#include "emuvs/InputKeyboard.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "base/Config.h"
#include "shell/MsgBox.h"
#include "tests/support/NullGui.h"
#include "ui/game/ConfigInternal.h"
#include "ui/game/PlayModeDispatch.h"

namespace {

namespace fs = std::filesystem;

// Joystick whose readings come from a JoystickState owned by the backend, so a test changes what
// the capture code sees by editing that state.
class ScriptedJoystick : public JoystickDevice {
public:
    ScriptedJoystick(JoystickState* state, bool axes, int hats) : state_(state), axes_(axes), hats_(hats) {}
    // Reports the X and Y axes when `axes_` is set, then `hats_` hats, and stops with false as
    // soon as `visit` declines an object.
    bool EnumObjects(const std::function<bool(const JoystickObjectInstance&)>& visit) override {
        if (axes_ && (!visit({JoystickObjectKind::XAxis, 0}) || !visit({JoystickObjectKind::YAxis, 1}))) return false;
        for (int h = 0; h < hats_; ++h)
            if (!visit({JoystickObjectKind::Pov, h})) return false;
        return true;
    }
    // Range and dead-zone requests have no effect here but report success, so opening a device
    // never fails on them.
    bool SetAxisRange(int, int32_t, int32_t) override { return true; }
    bool SetDeadZone(int, uint32_t) override { return true; }
    // Copies the whole state under the shared lock, so a reading never mixes values from before
    // and after a Set on the test thread.
    bool Read(JoystickState* out) override {
        std::lock_guard<std::mutex> lock(g_lock);
        *out = *state_;
        return true;
    }
    // One lock for every scripted device, also taken by ScriptedBackend::Set.
    static std::mutex g_lock;

private:
    JoystickState* state_;
    bool axes_;
    int hats_;
};
std::mutex ScriptedJoystick::g_lock;

// Keys come from the program's key table (so focus rules apply); joysticks are scripted.
class ScriptedBackend : public InputBackend {
public:
    bool Open() override { return true; }
    void Close() override {}
    bool ReadKeyboard(uint8_t state[256]) override {
        ReadKeyboardTable(state);
        return true;
    }
    int JoystickCount() override { return joysticks; }
    // Every device gets both axes and one hat; `index` must stay below 8, the size of `states`.
    std::unique_ptr<JoystickDevice> OpenJoystick(int index) override {
        return std::make_unique<ScriptedJoystick>(&states[index], true, 1);
    }
    void Set(int index, const std::function<void(JoystickState&)>& change) {
        std::lock_guard<std::mutex> lock(ScriptedJoystick::g_lock);
        change(states[index]);
    }
    // Raised to 8 by the test that checks that only six controllers are opened.
    int joysticks = 1;
    JoystickState states[8];
};

void ReleaseAllKeys() {
    // Puts each of the 256 codes up, so no key held by one case leaks into the next.
    for (int code = 0; code < 256; ++code) SetKeyboardKey(static_cast<uint8_t>(code), false);
}

// Runs CaptureKey directly against the scripted backend, with no dialog open; binding 0 starts at
// 77 as a marker that shows whether a capture stored anything.
class CaptureTest : public ::testing::Test {
public:
    void SetUp() override {
        SetInputBackend(&backend);
        SetKeyboardFocus(true);
        ReleaseAllKeys();
        g_captureCancel = 0;
        // The whole working copy is zeroed, so only binding 0 carries a known value.
        std::memset(&g_setupConfig, 0, sizeof g_setupConfig);
        g_setupConfig.joyconfig[0] = 77;
        // Devices are opened through the backend installed on the first line, so that order is
        // needed.
        ASSERT_TRUE(ConfigDlg::OpenInputDevices());
    }
    void TearDown() override {
        ConfigDlg::ReleaseInputDevices();
        SetInputBackend(nullptr);
        // Keys are released and focus is restored after the devices are let go, so the next test
        // starts with nothing held.
        ReleaseAllKeys();
        SetKeyboardFocus(true);
    }
    // A capture of binding 0 with the controls already held.
    bool CaptureWith(const std::function<void()>& press) {
        // The controls are held before CaptureKey starts, so they are already down when it first
        // reads them.
        press();
        return ConfigDlg::CaptureKey(0);
    }
    // Captures on a thread that only the clock or a cancel can end; `step` runs until the
    // capture has ended. One that `step` does not end within the limit fails the test and is
    // cancelled.
    bool CaptureUntil(const std::function<void()>& step) {
        std::atomic<bool> done{false};
        // Overwritten by the capture thread; it is read only after Join, once that thread has
        // finished.
        bool stored = true;
        const auto cancel = [] { g_captureCancel = 1; };
        testsupport::TestThread capture(
            "the key capture",
            [&] {
                stored = ConfigDlg::CaptureKey(0);
                done = true;
            },
            cancel);
        // Checks `done` every 2 ms and runs `step` between checks, giving up after kWaitLimit.
        const bool ended = testsupport::PollUntil([&] { return done.load(); }, testsupport::kWaitLimit,
                                                  std::chrono::milliseconds(2), step);
        EXPECT_TRUE(ended) << "the key capture had not ended within " << testsupport::kWaitLimitSeconds << " s";
        // A capture that is still running is cancelled so that Join below can return.
        if (!ended) cancel();
        capture.Join();
        return stored;
    }
    ScriptedBackend backend;
    // The capture's time limit is measured on this clock, which moves only when a test calls
    // Advance.
    platform::FakeClock clock{5000};
};

TEST_F(CaptureTest, FirstCapturableControlWins) {
    struct Case {
        const char* what;
        std::function<void(CaptureTest&)> press;
        int32_t code;
    };
    // Each case holds several controls at once; the expected code is the one CaptureKey should
    // pick among them. In the first case 0x1E is stored over 0x1F.
    const Case cases[] = {
        {"lower scan code wins", [](CaptureTest&) { SetKeyboardKey(0x1F, true); SetKeyboardKey(0x1E, true); }, 0x1E},
        {"key beats joystick", [](CaptureTest& t) {
             t.backend.Set(0, [](JoystickState& s) { s.rgbButtons[0] = 0x80; });
             SetKeyboardKey(0x20, true); }, 0x20},
        {"up with left gives left", [](CaptureTest& t) {
             t.backend.Set(0, [](JoystickState& s) { s.lY = -60000; s.lX = -60000; }); }, 224},
        {"hat at 9000 is right", [](CaptureTest& t) {
             t.backend.Set(0, [](JoystickState& s) { s.rgdwPOV[0] = 9000; }); }, 225},
        {"button 16 (index 15)", [](CaptureTest& t) {
             t.backend.Set(0, [](JoystickState& s) { s.rgbButtons[15] = 0x80; }); }, 243},
        {"ignored keys do not stop the search", [](CaptureTest&) {
             for (uint8_t k : {0x01, 0x1C, 0x3B, 0x2A}) SetKeyboardKey(k, true);
             SetKeyboardKey(0x39, true); }, 0x39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with all keys up, the joystick at rest and the marker back in binding
        // 0.
        ReleaseAllKeys();
        backend.Set(0, [](JoystickState& s) { s = JoystickState(); });
        g_setupConfig.joyconfig[0] = 77;
        EXPECT_TRUE(CaptureWith([&] { c.press(*this); }));
        EXPECT_EQ(g_setupConfig.joyconfig[0], c.code);
    }
}

// Each case holds only controls that CaptureKey may not take, so the capture runs until the fake
// clock passes the time limit and binding 0 keeps its 77.
TEST_F(CaptureTest, NonCapturableInputRunsIntoTheTimeLimitAndKeepsTheBinding) {
    struct Case {
        const char* what;
        std::function<void(CaptureTest&)> press;
    };
    const Case cases[] = {
        {"diagonal hat", [](CaptureTest& t) { t.backend.Set(0, [](JoystickState& s) { s.rgdwPOV[0] = 4500; }); }},
        {"button 17", [](CaptureTest& t) { t.backend.Set(0, [](JoystickState& s) { s.rgbButtons[16] = 0x80; }); }},
        {"Escape, Enter, F1, Shift", [](CaptureTest&) { for (uint8_t k : {0x01, 0x1C, 0x3B, 0x2A}) SetKeyboardKey(k, true); }},
        {"no focus", [](CaptureTest& t) {
             // Focus is lost after a key is held, and a joystick button is pressed too; neither
             // may be captured without focus.
             SetKeyboardKey(0x1E, true);
             SetKeyboardFocus(false);
             t.backend.Set(0, [](JoystickState& s) { s.rgbButtons[0] = 0x80; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseAllKeys();
        // Focus is given back for every case, since the "no focus" case takes it away.
        SetKeyboardFocus(true);
        backend.Set(0, [](JoystickState& s) { s = JoystickState(); });
        c.press(*this);
        uint32_t elapsed = 0;
        // Each poll moves the clock 1000 ms and adds the same amount to `elapsed`, so `elapsed` is
        // how far the clock had to move before the capture gave up.
        EXPECT_FALSE(CaptureUntil([&] {
            clock.Advance(1000);
            elapsed += 1000;
        }));
        EXPECT_GT(elapsed, kCaptureTimeLimitMs);
        EXPECT_EQ(g_setupConfig.joyconfig[0], 77);
    }
}

TEST_F(CaptureTest, CancelEndsTheCaptureWithoutStoring) {
    // Cancel is set on every poll, so the capture ends without storing and the marker stays.
    EXPECT_FALSE(CaptureUntil([] { g_captureCancel = 1; }));
    EXPECT_EQ(g_setupConfig.joyconfig[0], 77);
}

TEST_F(CaptureTest, ControllersBeyondSixAreLeftOut) {
    // Reopened with eight controllers on the backend; only six are taken.
    ConfigDlg::ReleaseInputDevices();
    backend.joysticks = 8;
    ASSERT_TRUE(ConfigDlg::OpenInputDevices());
    EXPECT_EQ(g_setupJoystickCount, 6);
    // A button on the seventh controller (index 6) does not make item 4 true, but the same button
    // on the sixth (index 5) does, so the seventh was never opened.
    backend.Set(6, [](JoystickState& s) { s.rgbButtons[0] = 0x80; });
    ConfigDlg::PollJoysticks();
    EXPECT_FALSE(ConfigDlg::TestJoystickItem(4));
    backend.Set(5, [](JoystickState& s) { s.rgbButtons[0] = 0x80; });
    ConfigDlg::PollJoysticks();
    EXPECT_TRUE(ConfigDlg::TestJoystickItem(4));
}

// ---- the dialog ----

std::string Text(const char* path) {
    // A missing window gives a placeholder string, so a failed check prints a readable mismatch
    // instead of calling through a null pointer.
    CEGUI::Window* w = FindSetupWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("<no window>");
}

// Only toggle and radio buttons can be selected; any other window, or none, counts as not
// selected.
bool Selected(const char* path) {
    auto* w = FindSetupWindow(path);
    if (auto* t = dynamic_cast<CEGUI::ToggleButton*>(w)) return t->isSelected();
    if (auto* r = dynamic_cast<CEGUI::RadioButton*>(w)) return r->isSelected();
    return false;
}

// Each test works in its own folder, named with the process id, holding copies of config.xml and
// Config/Empty.xml; it becomes the working directory so that loading and saving use these copies.
class SetupDialogTest : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        SetInputBackend(&backend);
        folder_ = fs::path(TOLVEX_TEST_TMP) / ("game-setup-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Config");
        fs::copy_file(fs::path(TOLVEX_SOURCE_DIR) / "base/data/config.xml", folder_ / "config.xml");
        fs::copy_file(fs::path(TOLVEX_SOURCE_DIR) / "base/data/Empty.xml", folder_ / "Config/Empty.xml");
        fs::current_path(folder_);
        // g_config is saved before loading so TearDown can give it back to the next test.
        saved_ = g_config;
        ASSERT_EQ(LoadConfig(&g_config, nullptr), 0);
        std::memset(g_currentRomName, 0, sizeof g_currentRomName);
        // The dialog's two possible parents, each covering the whole root.
        for (const char* name : {"Channel", "Room"}) {
            CEGUI::Window* w = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", name);
            w->setArea(CEGUI::URect({0, 0}, {0, 0}, {1, 0}, {1, 0}));
            gui.Root()->addChild(w);
        }
    }
    // A message box left open is closed before the dialog; the working directory leaves the folder
    // before the folder is removed.
    void TearDown() override {
        if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultExit);
        CloseGameSetupWindow();
        g_config = saved_;
        SetInputBackend(nullptr);
        fs::current_path(TOLVEX_TEST_TMP);
        fs::remove_all(folder_);
        NullGuiTest::TearDown();
    }
    CEGUI::Window* W(const char* name) {
        return FindSetupWindow((std::string("GameSetup/GameSetup/") + name).c_str());
    }
    std::string FileText(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ScriptedBackend backend;
    fs::path folder_;
    ConfigData saved_;
};

TEST_F(SetupDialogTest, OpeningTwiceKeepsOneDialogAndItsCopy) {
    // The flag is set before opening, so the check below shows that opening cleared it.
    g_gameOnTop = 1;
    CreateGameSetupWindow("Channel");
    ASSERT_TRUE(IsGameSetupWindowOpen());
    EXPECT_EQ(g_gameOnTop.load(), 0);  // the dialog shows over a running game
    // The copy is changed before the second open, to show that opening again does not reload it
    // from g_config and leaves the flag alone.
    g_setupConfig.inputlag = 5;
    g_gameOnTop = 1;
    CreateGameSetupWindow("Channel");
    EXPECT_EQ(g_setupConfig.inputlag, 5);
    EXPECT_EQ(g_gameOnTop.load(), 1);
    EXPECT_EQ(FindWindow("Channel")->getChildCount(), 1u);
    CloseGameSetupWindow();
    EXPECT_EQ(g_gameOnTop.load(), 1);
    g_gameOnTop = 0;
    // Closing when nothing is open still sets the flag back to 1.
    CloseGameSetupWindow();  // not open: still gives the picture back
    EXPECT_EQ(g_gameOnTop.load(), 1);
}

TEST_F(SetupDialogTest, FromTheRoomOnlyKeyControlsShow) {
    g_config.forceportbase = 12345;
    // Opened from Room, the port, lag, display and sound options are hidden, while the keys, the
    // hotkey checks, Save and Cancel stay visible.
    CreateGameSetupWindow("Room");
    ASSERT_TRUE(IsGameSetupWindowOpen());
    for (const char* hidden : {"InputLag", "PortSetting/Def", "PortSetting/Ran", "PortSetting/Fix",
                               "PortSetting/PortNo", "FULL", "Wind", "UseFilter", "UseOpenGL", "UseAudio",
                               "UseVidSmooth", "UseDirectOpt", "DisableWinScale", "InputLagU", "InputLagD"})
        EXPECT_FALSE(W(hidden)->isVisible()) << hidden;
    for (const char* shown : {"U", "COIN", "HK1", "HK4", "HKCheck11", "HKCheck46", "Save", "Cancel"})
        EXPECT_TRUE(W(shown)->isVisible()) << shown;
    CloseGameSetupWindow();
    CreateGameSetupWindow("Channel");
    EXPECT_TRUE(W("PortSetting/PortNo")->isVisible());
    // Opened from Channel, a stored port of 12345 selects Fix and shows the number.
    EXPECT_TRUE(Selected("GameSetup/GameSetup/PortSetting/Fix"));
    EXPECT_EQ(Text("GameSetup/GameSetup/PortSetting/PortNo"), "12345");
}

TEST_F(SetupDialogTest, InputLagOutsideTheRangeOpensAsThree) {
    // Stored 9 and -1 open as 3, while 0 and 6 open unchanged.
    for (int32_t stored : {9, -1, 0, 6}) {
        SCOPED_TRACE(stored);
        g_config.inputlag = stored;
        CreateGameSetupWindow("Channel");
        const int32_t expected = stored == 9 || stored == -1 ? 3 : stored;
        EXPECT_EQ(g_setupConfig.inputlag, expected);
        auto* lag = dynamic_cast<CEGUI::Spinner*>(W("InputLag"));
        ASSERT_NE(lag, nullptr);
        EXPECT_EQ(static_cast<int>(lag->getCurrentValue()), expected);
        gui.Click(W("Cancel"));
        EXPECT_FALSE(IsGameSetupWindowOpen());
        // Cancel changes nothing, yet g_config holds the corrected value afterwards, so the
        // correction is already made when the dialog opens.
        EXPECT_EQ(g_config.inputlag, expected);
    }
}

TEST_F(SetupDialogTest, PortAnswers) {
    struct Case {
        const char16_t* answer;
        bool taken;
        int32_t port;
    };
    // Rejected: 0, 65535, a non-digit, a minus sign, empty and a leading space. Accepted: 1 and
    // 65534, and "007" is read as 7.
    const Case cases[] = {{u"0", false, 0},  {u"65535", false, 0}, {u"12a", false, 0}, {u"-5", false, 0},
                          {u"", false, 0},   {u" 1", false, 0},    {u"1", true, 1},     {u"65534", true, 65534},
                          {u"007", true, 7}};
    g_config.forceportbase = -1;
    CreateGameSetupWindow("Channel");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer, c.answer + std::char_traits<char16_t>::length(c.answer)).c_str());
        // Reset before every case, so a rejected answer shows up as 4000 left in place.
        g_setupConfig.forceportbase = 4000;
        std::u16string a(c.answer);
        // Written into the reply buffer the answer callback reads, ended with a zero.
        std::copy(a.begin(), a.end(), g_portAnswer);
        g_portAnswer[a.size()] = 0;
        ConfigDlg::OnPortAnswer(kMsgBoxResultOk, 0);
        EXPECT_EQ(g_setupConfig.forceportbase, c.taken ? c.port : 4000);
        // A rejected answer opens a message box, which is closed before the next case.
        EXPECT_EQ(IsMsgBoxOpen(), !c.taken);
        if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultOk);
    }
    std::u16string a(u"99");
    std::copy(a.begin(), a.end(), g_portAnswer);
    g_portAnswer[2] = 0;
    // Ending with Exit ignores "99", so the port keeps 7 from the last accepted case.
    ConfigDlg::OnPortAnswer(kMsgBoxResultExit, 0);
    EXPECT_EQ(g_setupConfig.forceportbase, 7);
}

TEST_F(SetupDialogTest, FixAfterDefaultShowsSeven) {
    // A stored -2 selects Ran and hides the number. Def then sets -1, and Fix chosen after it sets
    // 7 and shows it.
    g_config.forceportbase = -2;
    CreateGameSetupWindow("Channel");
    EXPECT_TRUE(Selected("GameSetup/GameSetup/PortSetting/Ran"));
    EXPECT_FALSE(W("PortSetting/PortNo")->isVisible());
    gui.Click(W("PortSetting/Def"));
    EXPECT_EQ(g_setupConfig.forceportbase, -1);
    gui.Click(W("PortSetting/Fix"));
    EXPECT_EQ(g_setupConfig.forceportbase, 7);
    EXPECT_TRUE(W("PortSetting/PortNo")->isVisible());
    EXPECT_EQ(Text("GameSetup/GameSetup/PortSetting/PortNo"), "7");
}

TEST_F(SetupDialogTest, CombinationMasksFollowTheChecks) {
    g_config.hotkeys[1].val = 0;
    CreateGameSetupWindow("Channel");
    // Starting from 0, checks 21 and 23 give 0x50 and unchecking 21 leaves 0x40, so on this hotkey
    // check 1 adds 0x10 and check 3 adds 0x40.
    gui.Click(W("HKCheck21"));
    gui.Click(W("HKCheck23"));
    EXPECT_EQ(g_setupConfig.hotkeys[1].val, 0x50);
    gui.Click(W("HKCheck21"));
    EXPECT_EQ(g_setupConfig.hotkeys[1].val, 0x40);
}

TEST_F(SetupDialogTest, SaveWritesBothFilesAndKeepsAVolumeChangedMeanwhile) {
    const std::u16string rom = u"kof97";
    std::copy(rom.begin(), rom.end(), g_currentRomName);
    // The game name kof97 makes Save write a per-game file next to config.xml.
    g_config.audiovol = 0.5f;
    g_config.joyconfig[0] = 0x1E;
    CreateGameSetupWindow("Room");
    g_setupConfig.joyconfig[0] = 0x2C;  // "key_z"
    gui.Click(W("HKCheck11"));
    g_config.audiovol = 0.25f;  // the room's slider while the dialog is open
    g_sessionRecord.bindingsChanged = 0;
    // Save pushes bindings and masks into the session record and flags them as changed, closes the
    // dialog, copies the settings into g_config while keeping its newer volume, and writes
    // config.xml and Config/kof97.xml.
    gui.Click(W("Save"));
    // A running game session re-applies the tables on its next frame.
    EXPECT_EQ(g_sessionRecord.bindingsChanged, 1);
    EXPECT_EQ(g_sessionRecord.keyBindings[0], 0x2Cu);
    EXPECT_EQ(g_sessionRecord.comboMasks[0] & 0x10, 0x10u);
    EXPECT_FALSE(IsGameSetupWindowOpen());
    EXPECT_EQ(g_config.joyconfig[0], 0x2C);
    EXPECT_FLOAT_EQ(g_config.audiovol, 0.25f);
    ConfigData loaded;
    // Reading back with the game name shows the binding, the check 1 bit and the later volume in
    // the saved files.
    ASSERT_EQ(LoadConfig(&loaded, "kof97"), 0);
    EXPECT_EQ(loaded.joyconfig[0], 0x2C);
    EXPECT_EQ(loaded.hotkeys[0].val & 0x10, 0x10);
    EXPECT_FLOAT_EQ(loaded.audiovol, 0.25f);
    EXPECT_TRUE(fs::exists("Config/kof97.xml"));
}

TEST_F(SetupDialogTest, CancelAndEscapeChangeNothing) {
    const std::string before = FileText("config.xml");
    g_config.inputlag = 2;
    const ConfigData start = g_config;
    // Round 0 leaves through Cancel and round 1 through Escape; after both, g_config is byte for
    // byte the same and config.xml is unchanged.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        CreateGameSetupWindow("Channel");
        gui.Click(W("Wind"));
        gui.Click(W("UseAudio"));
        g_setupConfig.joyconfig[3] = 0x10;
        if (way == 0)
            gui.Click(W("Cancel"));
        else
            gui.KeyPress(CEGUI::Key::Escape);
        EXPECT_FALSE(IsGameSetupWindowOpen());
        EXPECT_EQ(std::memcmp(&g_config, &start, sizeof start), 0);
        EXPECT_EQ(FileText("config.xml"), before);
    }
}

TEST_F(SetupDialogTest, CaptureShowsTheKeyAndClosingDuringACaptureEndsIt) {
    g_config.joyconfig[0] = 0x1E;
    CreateGameSetupWindow("Channel");
    EXPECT_EQ(Text("GameSetup/GameSetup/U"), "key_a");
    // Starting a capture marks it busy and disables Channel, so the lobby behind the dialog takes
    // no input meanwhile.
    gui.Click(W("U"));
    EXPECT_TRUE(g_captureBusy.load());
    EXPECT_TRUE(FindWindow("Channel")->isDisabled());
    // The capture thread adds the prompt task; the first main-loop pass after it shows it.
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    // The main loop is stepped 1 ms at a time until the prompt shows, bounded by kWaitLimit.
    while (Text("GameSetup/GameSetup/Msg").empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gui.Step(1);
    }
    EXPECT_EQ(Text("GameSetup/GameSetup/Msg"), u8"请按下一个键");
    gui.Step(510);  // the next tick hides the prompt and the button
    EXPECT_EQ(Text("GameSetup/GameSetup/Msg"), "");
    EXPECT_FALSE(W("U")->isVisible());
    gui.KeyPress(CEGUI::Key::Escape);  // refused during a capture
    EXPECT_TRUE(IsGameSetupWindowOpen());
    // The key is held until JoinCaptureThread returns, so the capture stores it first; it is
    // released afterwards.
    SetKeyboardKey(0x2D, true);  // "key_x"
    ConfigDlg::JoinCaptureThread();
    SetKeyboardKey(0x2D, false);
    // A main-loop pass shows the new key name, clears the prompt and enables Channel again.
    gui.Step(2);
    EXPECT_EQ(g_setupConfig.joyconfig[0], 0x2D);
    EXPECT_EQ(Text("GameSetup/GameSetup/U"), "key_x");
    EXPECT_EQ(Text("GameSetup/GameSetup/Msg"), "");
    EXPECT_FALSE(FindWindow("Channel")->isDisabled());

    gui.Click(W("HK2"));
    EXPECT_TRUE(g_captureBusy.load());
    // Closing during a capture ends it, enables Channel, releases the input devices and leaves
    // g_config at 0x1E, since the earlier capture changed only the working copy.
    CloseGameSetupWindow();
    EXPECT_FALSE(g_captureBusy.load());
    EXPECT_FALSE(IsGameSetupWindowOpen());
    EXPECT_FALSE(FindWindow("Channel")->isDisabled());
    EXPECT_EQ(g_setupDirectInput, nullptr);
    EXPECT_EQ(g_config.joyconfig[0], 0x1E);
}

}  // namespace
