// The game video output on a real OpenGL device under Xvfb: a test picture drawn into
// the game viewport with the GUI under it, and the frame rules that need a device.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Irrlicht/Renderer.h>
#include <irrlicht.h>

#include <string>
#include <vector>

#include "emuvs/GameVideo.h"
#include "platform/Clock.h"
#include "base/TimerManager.h"
#include "shell/GuiRenderer.h"

namespace {

constexpr int kW = 304, kH = 224;
// Four vertical bars.
const uint32_t kBars[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

int g_timerRuns = 0;
void CountRun(TimerArg) { ++g_timerRuns; }
uint8_t g_wantFast = 0;
uint8_t RedrawHook() { return g_wantFast; }

class Screen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        irr::SIrrlichtCreationParameters p;
        p.DriverType = irr::video::EDT_OPENGL;
        p.WindowSize = irr::core::dimension2du(800, 600);
        // CEGUI's default logger is a singleton, so creating it before the GUI system is
        // bootstrapped sends the GUI's log to the test's temporary directory.
        p.Doublebuffer = false;  // what is drawn stays readable after the frame
        device_ = irr::createDeviceEx(p);
        if (!device_) return;
        new CEGUI::DefaultLogger();
        CEGUI::Logger::getSingleton().setLogFilename(std::string(TOLVEX_TEST_TMP) + "/emuvs_io_screen_cegui.log");
        BootstrapGuiSystem(*device_);
        auto* rp = static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
        const std::string gui = std::string(TOLVEX_BIN_DIR) + "/guidata/";
        // The resource groups must point at the installed GUI data before the scheme is loaded,
        // because the scheme and the files it names are looked up through these groups.
        rp->setResourceGroupDirectory("schemes", gui + "schemes/");
        rp->setResourceGroupDirectory("imagesets", gui + "imagesets/");
        rp->setResourceGroupDirectory("fonts", gui + "fonts/");
        rp->setResourceGroupDirectory("looknfeels", gui + "looknfeel/");
        CEGUI::Scheme::setDefaultResourceGroup("schemes");
        CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
        CEGUI::Font::setDefaultResourceGroup("fonts");
        CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
        CEGUI::SchemeManager::getSingleton().createFromFile("TaharezLook.scheme");
        CEGUI::WindowManager& wm = CEGUI::WindowManager::getSingleton();
        CEGUI::Window* root = wm.createWindow("DefaultWindow", "background_wnd");
        CEGUI::System::getSingleton().getDefaultGUIContext().setRootWindow(root);
        // A window beside and under the game area.
        CEGUI::Window* frame = wm.createWindow("TaharezLook/FrameWindow", "Room");
        frame->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
        // The frame covers (0, 0) to (700, 500). The doubled picture at (60, 80) to (668, 528)
        // lies over it, (690, 300) is frame but not picture, and (780, 580) is neither.
        frame->setSize(CEGUI::USize(CEGUI::UDim(0, 700), CEGUI::UDim(0, 500)));
        frame->setText("Room");
        root->addChild(frame);
        // Timers are set up once for the suite and freed in TearDownTestSuite, so timers added by
        // one test must be removed in TearDown.
        InitTimers();
    }
    static void TearDownTestSuite() {
        // The video context is cleared even when no device was made; CEGUI is destroyed before the
        // device it renders through is dropped.
        FreeTimers();
        SetGameVideoContext(nullptr, nullptr, nullptr);
        if (!device_) return;
        CEGUI::IrrlichtRenderer::destroySystem();
        device_->drop();
        device_ = nullptr;
    }
    void SetUp() override {
        // SetUpTestSuite leaves device_ null when no display is available, and each test stops
        // here instead of crashing.
        ASSERT_NE(nullptr, device_) << "no OpenGL device: is the display there?";
        // The device is handed over before every test, because a failed texture makes the video
        // output forget it (see the last test).
        SetGameVideoContext(device_, device_->getVideoDriver(), device_->getSceneManager());
        // Scale2x is reset because a test turns it on, and the mode applies to the next texture
        // made.
        SetScale2x(0);
        frame_.assign(size_t(kW * kH), 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // x * 4 / kW maps columns to bars 0..3: x = 75 gives 300 / 304 = 0, x = 76 gives
                // 1, and x = 303 gives 3.
                const uint32_t* c = kBars[x * 4 / kW];
                frame_[size_t(y * kW + x)] = uint16_t(PackRgb555(c[0], c[1], c[2]));
            }
    }
    // Each test's changes to viewport, view, hook, timer and texture are undone here, so tests do
    // not depend on their order; removing a timer that was never added is part of that.
    void TearDown() override {
        ReleaseGameRenderTexture();
        SetGameViewport(0, 0, 0, 0, 0);
        SetGameOnlyView(0);
        SetRedrawRateHook(nullptr);
        RemoveTimer(&CountRun, 0);
    }
    // The colour on screen at (x, y) as 8-bit r, g, b.
    static irr::video::SColor Pixel(irr::video::IImage* shot, int x, int y) {
        return shot->getPixel(uint32_t(x), uint32_t(y));
    }

    static irr::IrrlichtDevice* device_;
    std::vector<uint16_t> frame_;
};
irr::IrrlichtDevice* Screen::device_ = nullptr;

TEST_F(Screen, PictureIsDrawnOverTheGuiIntoTheViewport) {
    // For a 2-byte frame of 304x224, the texture is rounded up to powers of two: 512x256.
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    EXPECT_EQ(512, GetGameVideoState().textureWidth);
    EXPECT_EQ(256, GetGameVideoState().textureHeight);
    int32_t pitch = 0, bpp = 0;
    PixelPacker packer = nullptr;
    GetVideoFormat(&pitch, &bpp, &packer);
    // The pitch is the frame row in bytes (304 * 2 = 608), not the texture row.
    EXPECT_EQ(kW * 2, pitch);
    EXPECT_EQ(2, bpp);
    EXPECT_EQ(&PackRgb555, packer);

    // The last argument turns the viewport on; with 0 the default rectangle is used instead.
    SetGameViewport(60, 80, 2 * kW, 2 * kH, 1);  // doubled on screen: (60, 80) .. (668, 528)
    // Clearing the buffer to black first shows that the game frame clears to its own colour: the
    // outside pixel must be GameSceneClearColour, not this black.
    device_->getVideoDriver()->beginScene(true, true, irr::video::SColor(255, 0, 0, 0));
    device_->getVideoDriver()->endScene();
    ASSERT_EQ(0u, DrawGameFrame(true));

    irr::video::IImage* shot = device_->getVideoDriver()->createScreenShot();
    ASSERT_NE(nullptr, shot);
    device_->getVideoDriver()->writeImageToFile(shot, (std::string(TOLVEX_TEST_TMP) + "/emuvs_io_game_frame.png").c_str());
    for (int bar = 0; bar < 4; ++bar) {
        // The sample is at the middle of each doubled bar: bar 0 at 60 + 608 * 1 / 8 = 136, and
        // bar 3 at 60 + 608 * 7 / 8 = 592; y = 80 + 224 is the picture's middle row.
        const int x = 60 + (2 * kW) * (2 * bar + 1) / 8;
        const irr::video::SColor c = Pixel(shot, x, 80 + kH);
        // The tolerance of 8 allows for the 5-bit channels: 255 packs to 31, which may come back
        // as 248.
        EXPECT_NEAR(int(kBars[bar][0]), int(c.getRed()), 8) << "bar " << bar;
        EXPECT_NEAR(int(kBars[bar][1]), int(c.getGreen()), 8) << "bar " << bar;
        EXPECT_NEAR(int(kBars[bar][2]), int(c.getBlue()), 8) << "bar " << bar;
    }
    // The room window shows beside the picture (its frame is not black).
    const irr::video::SColor gui = Pixel(shot, 690, 300);
    EXPECT_GT(gui.getRed() + gui.getGreen() + gui.getBlue(), 30u);
    // Outside both: the frame's clear colour, not what the buffer held before.
    const irr::video::SColor outside = Pixel(shot, 780, 580);
    const irr::video::SColor clear(GameSceneClearColour());
    EXPECT_EQ(clear.getRed(), outside.getRed());
    EXPECT_EQ(clear.getGreen(), outside.getGreen());
    EXPECT_EQ(clear.getBlue(), outside.getBlue());
    shot->drop();
}

TEST_F(Screen, GameOnlyViewFillsTheWindowWithoutTheGui) {
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    // In the game-only view the picture fills the whole 800x600 window, so (5, 5) is in the red
    // bar and (795, 595) is in the white bar.
    SetGameOnlyView(1);
    ASSERT_EQ(0u, DrawGameFrame(true));
    EXPECT_EQ(0, GetGameVideoState().guiDraws);
    irr::video::IImage* shot = device_->getVideoDriver()->createScreenShot();
    ASSERT_NE(nullptr, shot);
    const irr::video::SColor leftTop = Pixel(shot, 5, 5);
    const irr::video::SColor rightBottom = Pixel(shot, 795, 595);
    EXPECT_EQ(255u, leftTop.getRed());
    EXPECT_EQ(0u, leftTop.getGreen());
    EXPECT_EQ(255u, rightBottom.getGreen());
    EXPECT_EQ(255u, rightBottom.getBlue());
    shot->drop();
}

TEST_F(Screen, GuiOnEvery7thFrameWhenIdleAndTimersAfterEachFrame) {
    // A timer pass runs only what is due by the tick count, and two real frames may
    // fall within one millisecond: the clock moves by a frame's time per frame instead.
    platform::FakeClock clock(platform::TickCount());
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    CEGUI::Window* room = CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow()->getChild("Room");
    int step = 0;
    // One step with a new picture, and a GUI that changes on every step.
    const auto drawFrame = [&] {
        clock.Advance(16);
        // The text changes on every step, so the GUI is always dirty and only the idle throttle
        // decides when it is drawn.
        room->setText("Room " + CEGUI::PropertyHelper<int>::toString(++step));
        // Taking and releasing the frame is what marks a new picture, so every step has one to
        // show.
        if (TakeGameFrame()) ReleaseGameFrame();
        return DrawGameFrame(true);
    };
    ASSERT_EQ(0u, AddTimer(&CountRun, 0, 0, 0, 0));
    g_timerRuns = 0;
    SetRedrawRateHook(&RedrawHook);
    // With the hook returning 0 the output counts as idle, which gives a divisor of 7 (see
    // RedrawDivisor).
    g_wantFast = 0;
    // The counter runs on across textures: start from one of its multiples of 7.
    while (GetGameVideoState().drawnFrames % 7 != 0) ASSERT_EQ(0u, drawFrame());
    g_timerRuns = 0;
    const GameVideoState first = GetGameVideoState();
    // Fifteen frames from a multiple of 7 give counter values n .. n + 14, of which n, n + 7 and n
    // + 14 are multiples: three GUI draws.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(0u, drawFrame());
    EXPECT_EQ(first.guiDraws + 3, GetGameVideoState().guiDraws);  // frames 0, 7, 14 of the counter
    EXPECT_EQ(first.framesShown + 15, GetGameVideoState().framesShown) << "every new picture is shown";
    // The timer runs once after each drawn frame, since the clock moved 16 ms each time.
    EXPECT_EQ(15, g_timerRuns);
    EXPECT_EQ(first.drawnFrames + 15, GetGameVideoState().drawnFrames);
}

// A step draws a frame only when something on it changed, and then the whole frame; the GUI
// is drawn again only when it changed.
TEST_F(Screen, StepsDrawAFrameOnlyWhenSomethingChanged) {
    platform::FakeClock clock(platform::TickCount());
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    SetRedrawRateHook(&RedrawHook);
    g_wantFast = 0;
    CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
    CEGUI::Window* room = context.getRootWindow()->getChild("Room");
    // Frames and GUI draws over `steps` steps (8 covers a throttle span).
    const auto run = [&](int steps, bool picture = true) {
        const GameVideoState before = GetGameVideoState();
        for (int i = 0; i < steps; ++i) {
            clock.Advance(16);
            EXPECT_EQ(0u, DrawGameFrame(picture));
        }
        const GameVideoState after = GetGameVideoState();
        return std::make_pair(after.framesShown - before.framesShown, after.guiDraws - before.guiDraws);
    };
    using Drawn = std::pair<int32_t, int32_t>;  // frames shown, GUI draws
    // After the first step draws everything, the remaining seven steps have nothing new to draw.
    EXPECT_EQ(Drawn(1, 1), run(8)) << "the first step shows the picture and the GUI";
    EXPECT_EQ(Drawn(0, 0), run(30)) << "nothing new";
    // Taking and releasing the frame counts as a new picture without changing its pixels.
    ASSERT_NE(nullptr, TakeGameFrame());
    ReleaseGameFrame();
    EXPECT_EQ(Drawn(1, 0), run(8)) << "a new picture";
    InvalidateGameScreen();
    EXPECT_EQ(Drawn(1, 0), run(8)) << "the screen's picture was lost";
    SetGameViewport(10, 20, 320, 240, 1);
    EXPECT_EQ(Drawn(1, 0), run(8)) << "another rectangle";
    // Hiding the picture (false) changes the frame, so it is drawn once, and showing it again is
    // drawn once more.
    EXPECT_EQ(Drawn(1, 0), run(8, false)) << "the picture hidden";
    EXPECT_EQ(Drawn(1, 0), run(8)) << "and shown again";
    room->setText("Room, renamed");
    EXPECT_EQ(Drawn(1, 1), run(8)) << "a changed text, on the throttle's frame";
    context.injectMousePosition(300, 200);
    EXPECT_EQ(Drawn(1, 1), run(8)) << "the mouse cursor moved";
    SetGameOnlyView(1);
    room->setText("Room, hidden");
    // The changed text is not drawn while the game-only view is on.
    EXPECT_EQ(Drawn(1, 0), run(8)) << "the game-only view draws no GUI";
    SetGameOnlyView(0);
    // On leaving the game-only view, the GUI is drawn on the very next step instead of waiting for
    // the throttle.
    const GameVideoState before = GetGameVideoState();
    clock.Advance(16);
    ASSERT_EQ(0u, DrawGameFrame(true));
    EXPECT_EQ(before.guiDraws + 1, GetGameVideoState().guiDraws) << "the GUI comes back at once";
    EXPECT_EQ(Drawn(0, 0), run(30));
}

TEST_F(Screen, WhileTheCoreRendersDrawingOnlyPumpsMessages) {
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    ASSERT_EQ(0u, AddTimer(&CountRun, 0, 0, 0, 0));
    g_timerRuns = 0;
    // TakeGameFrame hands out the buffer given to CreateGameRenderTexture, and only once until it
    // is released.
    void* buffer = TakeGameFrame();
    ASSERT_EQ(frame_.data(), buffer);
    EXPECT_EQ(nullptr, TakeGameFrame());  // already handed out
    const int32_t drawn = GetGameVideoState().drawnFrames;
    // While the buffer is out, drawing still succeeds but counts no frame and runs no timers.
    EXPECT_EQ(0u, DrawGameFrame(true));
    EXPECT_EQ(drawn, GetGameVideoState().drawnFrames);
    EXPECT_EQ(0, g_timerRuns);
    ReleaseGameFrame();
    EXPECT_EQ(0u, DrawGameFrame(true));
    EXPECT_EQ(drawn + 1, GetGameVideoState().drawnFrames);
    EXPECT_EQ(1, g_timerRuns);
}

TEST_F(Screen, Scale2xModeIsFixedWhenTheTextureIsMade) {
    // The mode must be set before the texture is made: 608x448 doubled is rounded up to 1024x512.
    SetScale2x(1);
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    EXPECT_EQ(1024, GetGameVideoState().textureWidth);
    EXPECT_EQ(512, GetGameVideoState().textureHeight);
    // Turning Scale2x off afterwards leaves the existing texture in doubled mode.
    SetScale2x(0);
    EXPECT_EQ(1, GetGameVideoState().textureScale2x);
    SetGameViewport(0, 0, 2 * kW, 2 * kH, 1);
    ASSERT_EQ(0u, DrawGameFrame(true));
    irr::video::IImage* shot = device_->getVideoDriver()->createScreenShot();
    ASSERT_NE(nullptr, shot);
    EXPECT_EQ(255u, Pixel(shot, 10, 10).getRed());
    // (598, 438) lies in the white bar, so its blue channel is full.
    EXPECT_EQ(255u, Pixel(shot, 2 * kW - 10, 2 * kH - 10).getBlue());
    shot->drop();
    ReleaseGameRenderTexture();
    // A new texture takes the current mode, now off: 512 wide.
    ASSERT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    EXPECT_EQ(512, GetGameVideoState().textureWidth);
    ReleaseGameRenderTexture();
    // 32-bit frames and tiny ones.
    std::vector<uint32_t> tiny(4, PackRgb888(1, 2, 3));
    // With 4 bytes per pixel the RGB888 packer is used. A 2x2 frame keeps a 2x2 texture, because
    // sizes round up to at least 2.
    ASSERT_EQ(0u, CreateGameRenderTexture(2, 2, 4, tiny.data()));
    EXPECT_EQ(2, GetGameVideoState().textureWidth);
    EXPECT_EQ(2, GetGameVideoState().textureHeight);
    PixelPacker packer = nullptr;
    GetVideoFormat(nullptr, nullptr, &packer);
    EXPECT_EQ(&PackRgb888, packer);
    EXPECT_EQ(0u, DrawGameFrame(true));
}

// Last: a failed texture forgets the device until it is handed over again.
TEST_F(Screen, ZFailedTextureForgetsTheDevice) {
    // A bpp of 3 is refused with 1, and the device is dropped with it, so even a valid bpp of 2
    // fails until SetGameVideoContext hands the device over again.
    EXPECT_EQ(1u, CreateGameRenderTexture(kW, kH, 3, frame_.data()));
    EXPECT_FALSE(GetGameVideoState().hasDevice);
    EXPECT_EQ(1u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
    SetGameVideoContext(device_, device_->getVideoDriver(), device_->getSceneManager());
    EXPECT_EQ(0u, CreateGameRenderTexture(kW, kH, 2, frame_.data()));
}

}  // namespace
