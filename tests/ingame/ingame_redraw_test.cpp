// The in-game window over a running game on a double-buffered device under Xvfb, read back
// from the X server as the user sees it: after its texts change to shorter or other ones,
// and after a window that showed before the game was closed, the screen equals a fresh draw
// of the same state everywhere outside the game picture.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <irrlicht.h>

#include <cstring>
#include <string>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/ingame/TwoSeatIngame.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/IngameInternal.h"
#include "ui/lobby/GameRoster.h"

// Last: Xlib's macros (Bool, None, Status ...) would break the headers above.
#include "tests/support/WindowGrab.h"
namespace {

// The in-game window over a running game, on a double-buffered device: what the X server
// shows after texts change (shorter, different) equals a fresh draw of the same state
// outside the game picture, and a window closed before the game leaves nothing behind.
TEST(IngameOnScreen, ChangedTextsAndClosedWindowsLeaveNothingStale) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    irr::IrrlichtDevice* device = gui.Device();
    irr::video::IVideoDriver* driver = device->getVideoDriver();
    SetGameVideoContext(device, driver, device->getSceneManager());

    // A window of the GUI before the game, drawn and then closed.
    CEGUI::Window* root = CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow();
    CEGUI::Window* leftover = CEGUI::WindowManager::getSingleton().createWindow("TaharezLook/Button", "Leftover");
    leftover->setArea(CEGUI::UDim(0, 600), CEGUI::UDim(0, 140), CEGUI::UDim(0, 80), CEGUI::UDim(0, 280));
    leftover->setText(CeguiText(u"座位"));
    root->addChild(leftover);
    gui.Frame();
    CEGUI::WindowManager::getSingleton().destroyWindow(leftover);

    OpenTwoSeatIngameWindow();
    ASSERT_TRUE(IsIngameWindowOpen());

    constexpr int kW = 304, kH = 224;
    std::vector<uint16_t> picture(size_t(kW) * kH, uint16_t(PackRgb555(200, 40, 40)));
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, picture.data()));

    GameStateRecord state{};
    MatchSummary summary{};
    MatchStats stats{};
    NetSyncStatus slot{};
    for (int i = 0; i < 8; ++i) {
        slot.rttBySlot[i] = 0xFFFF;
        slot.playerSlotBySlot[i] = 0xFF;
    }
    slot.playerSlotBySlot[0] = 0;
    slot.playerSlotBySlot[1] = 1;
    slot.rttBySlot[1] = 38;
    // One game frame: the core renders, the frame is shown, the window hears of it.
    const auto play = [&](int frames) {
        for (int f = 0; f < frames; ++f) {
            void* frame = TakeGameFrame();
            ASSERT_NE(nullptr, frame);
            ReleaseGameFrame();
            ASSERT_EQ(0u, DrawGameFrame(true));
            Ingame::OnGameState(&state, &summary, &stats, &slot, 0);
        }
    };
    state.roundState = 0;  // "准备中"
    play(30);
    state.roundState = 1;  // the round runs, then the first one is won
    stats.versus[0].wins = stats.versus[1].losses = 1;
    stats.versus[0].winsAgainst[1] = stats.versus[1].lossesAgainst[0] = 1;
    play(30);
    ASSERT_EQ(std::string(u8"对战中"), FindWindow("Ingame/GameState")->getText().c_str());
    // The last texts reach the screen within a throttle's span of frames.
    for (int f = 0; f < 8; ++f) ASSERT_EQ(0u, DrawGameFrame(true));

    // What the X server shows, against a fresh draw of the same GUI.
    XSync(static_cast<Display*>(driver->getExposedVideoData().OpenGLLinux.X11Display), False);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, display);
    const testsupport::WindowShot shown =
        testsupport::GrabWindow(display, Window(driver->getExposedVideoData().OpenGLLinux.X11Window));
    XCloseDisplay(display);
    ASSERT_EQ(800, shown.width);
    ASSERT_EQ(600, shown.height);
    const CEGUI::Rectf game = FindWindow("Ingame/GameRect")->getUnclippedOuterRect().get();
    ReleaseGameRenderTexture();
    driver->beginScene(true, true, irr::video::SColor(GameSceneClearColour()));
    CEGUI::System::getSingleton().renderAllGUIContexts();
    std::vector<uint8_t> bottomUp(size_t(800) * 600 * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    driver->endScene();
    int stale = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            if (x >= game.left() && x < game.right() && y >= game.top() && y < game.bottom()) continue;
            const uint8_t* p = &bottomUp[(size_t(599 - y) * 800 + size_t(x)) * 4];
            const uint32_t fresh = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (fresh != shown.At(x, y)) {
                if (firstX < 0) firstX = x, firstY = y;
                ++stale;
            }
        }
    if (stale) testsupport::SaveWindowShotPng(shown, TOLVEX_TEST_TMP "/ingame-stale.png");
    EXPECT_EQ(0, stale) << "first at (" << firstX << ", " << firstY << ")";

    CloseIngameWindow();
    ClearGameRoster();
    g_ownSeat = -1;
    FreeTimers();
}

}  // namespace
