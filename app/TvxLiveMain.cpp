#include "app/TvxLiveMain.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Irrlicht/EventPusher.h>
#include <CEGUI/RendererModules/Irrlicht/Renderer.h>
#include <GL/gl.h>
#include <curl/curl.h>
#include <irrlicht.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "app/WindowTreeDump.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/InputKeyboard.h"
#include "emuvs/SessionRunner.h"
#include "matchstate/TournamentReport.h"
#include "net/BlackList.h"
#include "net/IpLocation.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "net/Upnp.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "base/Config.h"
#include "base/ConfigMigrate.h"
#include "shell/DisplayLoss.h"
#include "shell/GuiRenderer.h"
#include "shell/GuiResources.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "shell/MyRenderedStringParser.h"
#include "shell/NativeWindow.h"
#include "shell/StartupChecks.h"
#include "base/TaskQueue.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowUtils.h"
#include "ui/entry/LaunchFileLoader.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/LoginReplies.h"
#include "ui/entry/ServerList.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/RplListDlg.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/Announcement.h"
#include "web/AvatarSystem.h"
#include "web/CompanionPrograms.h"
#include "web/OnlineConfigManager.h"
#include "web/WebApiClient.h"

namespace {
TvxLiveMain g_liveMainObject;
}  // namespace

// Bound before any dynamic initialisation: a constant address.
LiveLoop& g_liveMain = g_liveMainObject;

namespace {

constexpr int32_t kSettingsVersion = 37;
constexpr uint32_t kGuiSleepMs = 15;

LiveStepHook g_stepHook = nullptr;

// SIGINT and SIGTERM end the main loop like the exit buttons, so settings are saved; a
// running game session ends first, as its own end would, saving its replay.
volatile std::sig_atomic_t g_stopRequested = 0;
void RequestStop(int) {
    g_stopRequested = 1;
    RequestProgramStop();
}

bool DebugOn() {
    static const bool on = std::getenv("TOLVEX_DEBUG") != nullptr;
    return on;
}

// A mouse button as the GUI is about to read it: where the window system put it, where the
// GUI's cursor is, and the window under that cursor. A test that presses a button tells from
// these lines a press that never reached the program from one that the program read.
void LogMouseButton(const irr::SEvent::SMouseInput& input) {
    const char* what = nullptr;
    switch (input.Event) {
    case irr::EMIE_LMOUSE_PRESSED_DOWN: what = "left down"; break;
    case irr::EMIE_LMOUSE_LEFT_UP: what = "left up"; break;
    case irr::EMIE_RMOUSE_PRESSED_DOWN: what = "right down"; break;
    case irr::EMIE_RMOUSE_LEFT_UP: what = "right up"; break;
    default: return;
    }
    const CEGUI::GUIContext& gui = CEGUI::System::getSingleton().getDefaultGUIContext();
    const CEGUI::Vector2f cursor = gui.getMouseCursor().getPosition();
    const CEGUI::Window* under = gui.getWindowContainingMouse();
    std::fprintf(stderr, "tolvex: input: %s at %d,%d, GUI cursor %d,%d over %s\n", what, input.X, input.Y,
                 int(cursor.d_x), int(cursor.d_y), under ? under->getNamePath().c_str() : "(no window)");
}

// Runs one named step of start-up or shutdown, or lets the test hook stand in for it.
template <typename Fn>
int32_t Step(const char* name, Fn&& fn) {
    if (DebugOn()) std::fprintf(stderr, "tolvex: step %s\n", name);
    int32_t result = 0;
    if (g_stepHook && g_stepHook(name, &result)) return result;
    if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        return 0;
    } else {
        return int32_t(fn());
    }
}

// Threads of this process, for the debug line at exit.
size_t ThreadCount() {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

bool DeviceExists() { return g_liveMain.GetDevice() != nullptr; }

void CopyText(char16_t* out, size_t units, const char16_t* text) {
    size_t n = 0;
    if (text)
        for (; n + 1 < units && text[n]; ++n) out[n] = text[n];
    out[n] = 0;
}

void CopyField(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

// CEGUI's errors go to stderr, everything with TOLVEX_DEBUG; no CEGUI.log is written.
class GuiLog : public CEGUI::Logger {
public:
    void logEvent(const CEGUI::String& message, CEGUI::LoggingLevel level) override {
        if (level == CEGUI::Errors || DebugOn())
            std::fprintf(stderr, "CEGUI: %s\n", message.c_str());
    }
    void setLogFilename(const CEGUI::String&, bool) override {}
};

// CEGUI's key table for Irrlicht key codes, every entry set. Keys are injected here rather
// than by the stock pusher, which injects a NUL character for keys that have none.
class KeyTable : public CEGUI::IrrlichtEventPusher {
public:
    KeyTable() : CEGUI::IrrlichtEventPusher(nullptr) {
        std::fill(std::begin(irr2ceCODE), std::end(irr2ceCODE), CEGUI::Key::Unknown);
        initCodes();
    }
    CEGUI::Key::Scan Scan(irr::EKEY_CODE key) const {
        return unsigned(key) < unsigned(irr::KEY_KEY_CODES_COUNT) ? getKeyCode(key)
                                                                    : CEGUI::Key::Unknown;
    }
};

// Test switches: quit after N frames, a PNG of the back buffer at a frame, a game frame
// written as shown and as a fresh draw when asked for by a file.
struct TestSwitches {
    uint32_t quitAfterFrames = 0;
    uint32_t screenshotFrame = 0;
    std::string screenshotPath;
    std::string frameCheckPath;
    bool frameLog = false;

    void Read() {
        frameLog = std::getenv("TOLVEX_FRAME_LOG") != nullptr;
        if (const char* p = std::getenv("TOLVEX_FRAME_CHECK")) frameCheckPath = p;
        if (const char* n = std::getenv("TOLVEX_QUIT_AFTER_FRAMES"))
            quitAfterFrames = uint32_t(std::strtoul(n, nullptr, 10));
        if (const char* p = std::getenv("TOLVEX_SCREENSHOT")) {
            screenshotPath = p;
            screenshotFrame = quitAfterFrames ? quitAfterFrames : 30;
        }
    }
};
TestSwitches g_testSwitches;

// Reads the back buffer before the swap (a read after it is black under Xvfb).
void WriteBackBuffer(irr::video::IVideoDriver* driver, const std::string& path) {
    const irr::core::dimension2d<irr::u32> size = driver->getScreenSize();
    const size_t w = size.Width, h = size.Height;
    std::vector<uint32_t> rows(w * h);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    auto* pixels = new uint32_t[w * h];
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            pixels[y * w + x] = rows[(h - 1 - y) * w + x] | 0xFF000000u;
    irr::video::IImage* image = driver->createImageFromData(irr::video::ECF_A8R8G8B8, size,
                                                            pixels, true, true);
    if (!driver->writeImageToFile(image, path.c_str()))
        std::fprintf(stderr, "tolvex: cannot write the screenshot %s\n", path.c_str());
    image->drop();
}

void WriteFrameCheck(bool fresh) {
    WriteBackBuffer(g_liveMain.driver, g_testSwitches.frameCheckPath + (fresh ? "-fresh.png" : "-shown.png"));
    if (fresh) std::fprintf(stderr, "tolvex: frame check written\n");
}

// Before every device pump of a game session: typed text, and what the GUI loop would
// otherwise notice (an expose, a frame check asked for).
void PumpGameInput() {
    PumpImeText();
    g_liveMainObject.WatchGameScreen();
}

}  // namespace

void SetLiveStepHook(LiveStepHook hook) { g_stepHook = hook; }

TvxLiveMain::TvxLiveMain() = default;

TvxLiveMain::~TvxLiveMain() { DestroyDeviceAndGui(); }

void TvxLiveMain::SetErrorText(const char16_t* text) { CopyText(errorText, kErrorTextUnits, text); }

bool TvxLiveMain::OnEvent(const irr::SEvent& event) {
    // Input can change what CEGUI draws without dirtying a window (its mouse cursor).
    if (event.EventType != irr::EET_LOG_TEXT_EVENT) frameGate_.Invalidate();
    if (event.EventType == irr::EET_KEY_INPUT_EVENT)
        FeedKeyboardEvent(int(event.KeyInput.Key), event.KeyInput.PressedDown);
    if (!renderer) return false;
    if (event.EventType == irr::EET_MOUSE_INPUT_EVENT && DebugOn()) LogMouseButton(event.MouseInput);
    if (event.EventType != irr::EET_KEY_INPUT_EVENT) return renderer->injectEvent(event);
    static const KeyTable keys;
    CEGUI::GUIContext& gui = CEGUI::System::getSingleton().getDefaultGUIContext();
    const CEGUI::Key::Scan scan = keys.Scan(event.KeyInput.Key);
    if (!event.KeyInput.PressedDown) return gui.injectKeyUp(scan);
    bool handled = gui.injectKeyDown(scan);
    if (event.KeyInput.Char != 0)
        handled = gui.injectChar(CEGUI::utf32(event.KeyInput.Char)) || handled;
    return handled;
}

int32_t TvxLiveMain::Init() {
    SetTimerDeviceQuery(&DeviceExists);
    SetProxySettingsReadHook(&AddConfiguredProxyServer);
    Step("curl_global_init", [] { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK ? 0 : 1; });
    Step("MigrateConfig", [] { return MigrateConfig(kSettingsVersion); });
    const int32_t loaded = Step("LoadConfig", [] { return LoadConfig(&g_config, nullptr); });
    if (loaded != 0) {
        SetErrorText(u"Config.xml Error");
        Step("curl_global_cleanup", [] { curl_global_cleanup(); });
        return loaded;
    }
    Step("CheckDisplayAdapter", CheckDisplayAdapter);
    Step("UpnpInit", UpnpInit);
    Step("UpnpMapGamePorts", [] { return UpnpMapGamePorts(g_config.forceportbase); });
    Step("InitTimers", InitTimers);
    Step("LoadIpDatabase", LoadIpDatabase);
    Step("LoadBlackList", LoadBlackList);
    Step("StartTaskQueue", StartTaskQueue);

    const int32_t chosen = Step("ChooseLoginServer", ChooseLoginServer);
    const int32_t started = Step("NetInit", [] {
        return NetInit(uint32_t(g_config.serverPort), g_config.serverHost, 0);
    });
    if (chosen != 0 || started != 0) {
        const char16_t* reason = GetResultText();
        SetErrorText(reason && reason[0] ? reason : u"网络初始化失败");
        StopServices();
        return chosen | started;
    }

    const int32_t gui = Step("CreateDeviceAndGui", [this] { return CreateDeviceAndGui(); });
    if (gui == 0) {
        Step("InitUserInfoCache", InitUserInfoCache);
        Step("AvatarSystem::Init", AvatarSystem::Init);
    } else {
        // Nothing that started may outlive a failed start: every thread is joined here.
        StopServices();
    }
    if (g_launchMode != kLaunchReplay) Step("CheckCompanionPrograms", CheckCompanionPrograms);
    return gui;
}

void TvxLiveMain::StopServices() {
    Step("FreeIpDatabase", FreeIpDatabase);
    Step("NetCleanup", NetCleanup);
    Step("FreeTimers", FreeTimers);
    Step("SaveConfig", [] { return SaveConfig(&g_config, nullptr); });
    Step("SaveBlackList", SaveBlackList);
    Step("StopTaskQueue", StopTaskQueue);
    EndAnnouncementThread(announcement_);
    OnlineConfigManager::StopLoad();  // its transfers use libcurl
    EndWebApiQueries();               // so do the ticket queries
    Step("UpnpShutdown", UpnpShutdown);
    Step("curl_global_cleanup", [] { curl_global_cleanup(); });
}

// Resolves a host field of the settings in place.
static uint32_t ResolveField(char* field, size_t size) {
    std::string host(field, strnlen(field, size));
    const uint32_t result = ResolveHostNameOnce(host);
    if (result == 0) CopyField(field, size, host.c_str());
    return result;
}

uint32_t ChooseLoginServer() {
    bool backupResolved = false;
    if (g_config.backupServerFlag == 'B')
        backupResolved = ResolveField(g_config.backupServerHost, sizeof g_config.backupServerHost) == 0;
    int chosen = -1;
    const int count = std::min<int>(g_config.serverCount, 16);
    for (int i = 0; i < count; ++i)
        if (ResolveField(g_config.serverIps[i], sizeof g_config.serverIps[i]) == 0 && chosen < 0)
            chosen = i;
    if (chosen >= 0) {
        CopyField(g_config.serverHost, sizeof g_config.serverHost, g_config.serverIps[chosen]);
        g_config.serverPort = g_config.serverPorts[chosen];
        return 0;
    }
    if (backupResolved) {
        CopyField(g_config.serverHost, sizeof g_config.serverHost, g_config.backupServerHost);
        g_config.serverPort = g_config.backupServerPort;
        return 0;
    }
    GetResultText();
    return 1;
}

int32_t TvxLiveMain::CreateDeviceAndGui() {
    irr::SIrrlichtCreationParameters params;
    // Only Irrlicht's OpenGL driver draws CEGUI here, whatever `useopengl` says.
    params.DriverType = irr::video::EDT_OPENGL;
    const bool sane = g_config.winw > 0 && g_config.winh > 0;
    params.WindowSize = irr::core::dimension2d<irr::u32>(sane ? g_config.winw : 800,
                                                         sane ? g_config.winh : 600);
    params.Bits = 32;
    params.Fullscreen = g_config.fullscreen != 0;
    params.Stencilbuffer = true;
    params.Vsync = false;
    params.EventReceiver = this;
    params.LoggingLevel = DebugOn() ? irr::ELL_INFORMATION : irr::ELL_ERROR;
    // Irrlicht opens its connection itself and hands it over only with the device: a loss
    // before then is met inside the making, and the start fails as at any loss, saving what
    // the program's end saves.
    irr::IrrlichtDevice* made = nullptr;
    if (!MakeWindowOn(nullptr, [&] { made = irr::createDeviceEx(params); })) {
        SetErrorText(u"CEGUIInit() Failed");
        return 1;
    }
    device = made;
    if (device) {
        Display* display = static_cast<Display*>(device->getVideoDriver()->getExposedVideoData().OpenGLLinux.X11Display);
        AdoptDisplay(display);
        SetRendererDisplay(display);
    }
    if (!device) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !display[0])
            std::fprintf(stderr, "tolvex: no display to open the window on (DISPLAY is not set)\n");
        ShowNativeMessageBox("Error", u"Null Device", &g_stopRequested);
        SetErrorText(u"CEGUIInit() Failed");
        return 1;
    }
    driver = device->getVideoDriver();
    sceneManager = device->getSceneManager();
    device->getCursorControl()->setVisible(false);
    driver->setTextureCreationFlag(irr::video::ETCF_ALWAYS_32_BIT, true);
    driver->setTextureCreationFlag(irr::video::ETCF_ALWAYS_16_BIT, false);
    driver->setTextureCreationFlag(irr::video::ETCF_CREATE_MIP_MAPS, false);
    driver->setTextureCreationFlag(irr::video::ETCF_OPTIMIZED_FOR_QUALITY, true);
    // A second copy raises only the window of the copy that holds the guard.
    const irr::video::SExposedVideoData window = driver->getExposedVideoData();
    MarkWindowOfThisProcess(static_cast<Display*>(window.OpenGLLinux.X11Display), window.OpenGLLinux.X11Window);
    const std::wstring caption(kMainWindowCaption, kMainWindowCaption + std::strlen(kMainWindowCaption));
    device->setWindowCaption(caption.c_str());

    try {
        static GuiLog* log = CEGUI::Logger::getSingletonPtr() ? nullptr : new GuiLog;
        (void)log;
        renderer = &BootstrapGuiSystem(*device);
        CEGUI::System& system = CEGUI::System::getSingleton();
        SetGuiResourceGroups("./guidata/");
        sceneManager->addCameraSceneNode(nullptr, irr::core::vector3df(0, 0, 0),
                                         irr::core::vector3df(0, 0, 1));
        lastTick = platform::TickCount();
        LoadGuiResources();
        SetMsgBoxCaptcha(g_captchaPixels, kCaptchaWidth, kCaptchaHeight, "CaptchaCode");
        CreateRootWindow(kRootWindowImage);

        Step("SetGameVideoContext", [this] {
            SetGameVideoContext(device, driver, sceneManager);
            SetInputPumpHook(PumpGameInput);
            SetGuiDrawnHook([](uint32_t now, bool drawn) {
                if (drawn) MarkWindowTreeStale();
                WriteWindowTreeIfAsked(now);
                static int32_t shown = 0;
                const int32_t frames = GetGameVideoState().framesShown;
                if (g_testSwitches.frameLog && frames != shown) std::fprintf(stderr, "tolvex: frame %u\n", now);
                shown = frames;
            });
            SetGameVolumeHooks(MuteGameWhileHidden);
        });
        Step("SetScale2x", [] { SetScale2x(g_config.usefilter); });

        CEGUI::GUIContext& gui = system.getDefaultGUIContext();
        gui.setMouseButtonClickTimeout(0);
        InstallDefaultTextParser();
        gui.setDefaultTooltipType("TaharezLook/Tooltip");
        if (CEGUI::Tooltip* tip = gui.getDefaultTooltipObject()) {
            tip->setHoverTime(0.5f);
            tip->setDisplayTime(10.0f);
        }

        Step("OnlineConfigManager::StartLoad", [] { OnlineConfigManager::Instance().StartLoad(); });
        if (g_launchMode == kLaunchReplay) {
            Step("CreateChannelWindow", CreateChannelWindow);
            Step("StartLaunchFileThread", StartLaunchFileThread);
            Step("CreateRplListWindow", CreateRplListWindow);
        } else {
            Step("CreateLoginWindow", CreateLoginWindow);
        }
        Step("AnnouncementThread", [this] {
            announcement_ = StartAnnouncementThread();
        });
        return 0;
    } catch (const CEGUI::Exception& e) {
        ShowNativeMessageBox("Error", Utf8ToU16(e.getMessage().c_str()).c_str(), &g_stopRequested);
    } catch (...) {
    }
    SetErrorText(u"CEGUIInit() Failed");
    device->closeDevice();
    return 1;
}

void CheckCompanionPrograms() {
    char path[1024];
    if (!QzClientFileExists("/Kestlobby.exe", path, sizeof path)) g_qzDownloadBlink = 30;
    if (!IsQzPlatformInstalled(path, sizeof path)) g_brixDownloadBlink = 30;
    StartButtonCooldowns();
}

void TvxLiveMain::DrawGuiFrame(bool withScene) {
    const bool drawn = UseRenderer([this, withScene] {
        driver->beginScene(true, true, irr::video::SColor(GameSceneClearColour()));
        if (withScene) sceneManager->drawAll();
        CEGUI::System::getSingleton().renderAllGUIContexts();
        if (!g_testSwitches.screenshotPath.empty() && guiPasses_ == g_testSwitches.screenshotFrame)
            WriteBackBuffer(driver, g_testSwitches.screenshotPath);
        driver->endScene();
    });
    if (!drawn) return;
    frameGate_.FrameDrawn();
    MarkWindowTreeStale();
    if (g_testSwitches.frameLog) std::fprintf(stderr, "tolvex: frame %u\n", platform::TickCount());
    if (frameGate_.FramesDrawn() == 1 && DebugOn()) std::fprintf(stderr, "tolvex: first frame drawn\n");
}

void TvxLiveMain::WatchGameScreen() {
    if (exposeWatch_.TakeExposed()) InvalidateGameScreen();
    std::error_code ignored;
    if (!g_testSwitches.frameCheckPath.empty() &&
        std::filesystem::remove(g_testSwitches.frameCheckPath + "-ask", ignored))
        CheckNextGameFrame(&WriteFrameCheck);
}

void TvxLiveMain::RunPlayPass() {
    OnGameStarted();
    if (DebugOn()) std::fprintf(stderr, "tolvex: game session starts\n");
    g_lastSessionResult = RunGameSession();
    if (g_lastSessionResult != 0)
        CopyText(g_lastSessionError, kSessionErrorUnits, GetCoreErrorText().c_str());
    else
        g_lastSessionError[0] = 0;
    const char16_t* note = g_lastSessionResult == 0 ? SessionEndNote() : nullptr;
    CopyText(g_lastSessionNote, kSessionErrorUnits, note ? note : u"");
    OnGameEnded();
    if (quitAfterPlay) {
        quitFlag = 1;
        return;
    }
    // The game's frames covered the GUI's picture.
    frameGate_.Invalidate();
    if (device && renderer && !DisplayLost()) DrawGuiFrame(false);
}

void TvxLiveMain::Run() {
    Step("InstallWindowHooks", InstallWindowHooks);
    SetMainWindowIcons();
    SetMainWindowResizable(0);
    g_mainWindowWidth = g_config.winw;
    g_mainWindowHeight = g_config.winh;
    WaitForMainWindowFrame(500);
    GetMainWindowRect(nullptr, nullptr, &g_mainWindowWidth, &g_mainWindowHeight);
    ShowMainWindow(g_config.winx, g_config.winy, g_mainWindowWidth, g_mainWindowHeight);
    if (driver && driver->getDriverType() == irr::video::EDT_OPENGL)
        exposeWatch_.Start(driver->getExposedVideoData().OpenGLLinux.X11Window);

    while (!quitFlag) {
        if (g_stopRequested) {
            quitFlag = 1;
            break;
        }
        if (loopMode == kLoopGui) {
            // The device ended (a close in launch mode 1; otherwise a close only hides it), or
            // the display was lost, and the device's pump would read the dead connection.
            PumpImeText();
            if (!device || DisplayLost() || !device->run()) {
                quitFlag = 1;
                break;
            }
            SetKeyboardFocus(device->isWindowFocused());
            device->sleep(kGuiSleepMs, false);
            const uint32_t now = platform::TickCount();
            const float elapsed = float(platform::TicksSince(now, lastTick)) * 2.0f / 1000.0f;
            lastTick = now;
            CEGUI::System& system = CEGUI::System::getSingleton();
            system.injectTimePulse(elapsed);
            system.getDefaultGUIContext().injectTimePulse(elapsed);
            ++guiPasses_;
            const irr::core::dimension2d<irr::u32> size = driver->getScreenSize();
            frameGate_.NoteDisplaySize(size.Width, size.Height);
            if (exposeWatch_.TakeExposed()) frameGate_.Invalidate();
            frameGate_.SetContinuous(GetGameVideoState().hasTexture);
            if (guiPasses_ == g_testSwitches.screenshotFrame && !g_testSwitches.screenshotPath.empty())
                frameGate_.Invalidate();
            if (frameGate_.FrameDue())
                DrawGuiFrame(true);
            else
                frameGate_.FrameSkipped();
            if (g_testSwitches.quitAfterFrames && guiPasses_ >= g_testSwitches.quitAfterFrames)
                quitFlag = 1;
            if (device) TickTimers();
            WriteWindowTreeIfAsked(now);
        } else if (loopMode == kLoopPlay) {
            RunPlayPass();
        } else {
            platform::SleepMs(kGuiSleepMs);  // no pass to run: wait rather than spin
        }
    }

    // Without its display the window has no place to save, and the device nothing to close.
    if (!DisplayLost()) GetMainWindowRect(&g_config.winx, &g_config.winy, nullptr, nullptr);
    exposeWatch_.Stop();
    if (device && !DisplayLost()) device->closeDevice();
    Step("RemoveWindowHooks", RemoveWindowHooks);
}

int32_t TvxLiveMain::Shutdown() {
    Step("CloseLoginWindow", CloseLoginWindow);
    Step("FreeIpDatabase", FreeIpDatabase);
    Step("NetCleanup", NetCleanup);
    Step("FreeTimers", FreeTimers);
    Step("FreeUserInfoCache", FreeUserInfoCache);
    Step("AvatarSystem::Exit", AvatarSystem::Exit);
    Step("SaveConfig", [] { return SaveConfig(&g_config, nullptr); });
    Step("SaveBlackList", SaveBlackList);
    Step("StopTaskQueue", StopTaskQueue);
    Step("CloseAnnouncementWindow", CloseAnnouncementWindow);
    EndAnnouncementThread(announcement_);
    OnlineConfigManager::StopLoad();  // its transfers use libcurl
    EndWebApiQueries();               // so do the ticket queries
    Step("UpnpShutdown", UpnpShutdown);
    // The last match state goes out over libcurl, so before its global clean-up.
    if (g_launchMode == kLaunchMatchService && g_matchRecordSent == 1)
        Step("ReportGameState", [] { ReportGameState(70); });
    Step("curl_global_cleanup", [] { curl_global_cleanup(); });
    return 0;
}

void TvxLiveMain::DestroyDeviceAndGui() {
    // The GUI's and the device's teardown talk to the X server (the GL context, the
    // window, the connection): after its loss both are left to the process's end, and so
    // is the game's GUI layer, a texture of the device.
    if (DisplayLost()) {
        renderer = nullptr;
        device = nullptr;
        driver = nullptr;
        sceneManager = nullptr;
        return;
    }
    if (renderer) {
        CEGUI::IrrlichtRenderer::destroySystem();
        renderer = nullptr;
    }
    if (device) {
        SetGameVideoContext(nullptr, nullptr, nullptr);
        device->drop();
        device = nullptr;
        driver = nullptr;
        sceneManager = nullptr;
    }
}

void InstallStopSignals() {
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // The start-up checks' boxes wait for the user: a signal must close them too.
    SetStartupStopFlag(&g_stopRequested);
    // So does the loss of the display; the program then ends with 1. The device's run()
    // then says its window is closing, and a game session's frame draws nothing after it.
    InstallDisplayLossHandler(
        [] {
            RequestStop(0);
            if (irr::IrrlichtDevice* device = g_liveMain.GetDevice()) device->closeDevice();
        },
        1);
}

void SetCurrentDirToExe() { platform::EnterProgramFolder(); }

int WinMain(char* commandLine) {
    SetCurrentDirToExe();
    g_returnedToLogin = 0;
    SetRaiseRunningCopyHook([](long holder) { RaiseProcessWindow(kMainWindowCaption, holder); });
    if (ParseCommandLine(commandLine) == 2) return 1;
    // A replay launch without its file has nothing to load: it starts as an ordinary start.
    if (g_launchMode == kLaunchReplay && g_launchFile[0] == 0) g_launchMode = kLaunchOrdinary;
    g_testSwitches.Read();
    InstallStopSignals();

    ShowSplash();
    if (CheckColorDepth() != 0) {
        CloseSplash();
        return 1;
    }
    if (!g_stopRequested) DetectDownloadPrograms();
    // A signal during the checks (it closes their boxes) ends the program before the main
    // object starts: nothing is loaded yet, so there is nothing to save.
    if (g_stopRequested) {
        CloseSplash();
        return DisplayLost() ? 1 : 0;
    }
    if (g_liveMain.Init() != 0) {
        CloseSplash();
        // A start that the display's loss ended has no display to say so on, nor more to say.
        if (!DisplayLost()) ShowNativeMessageBox("Error", g_liveMain.errorText, &g_stopRequested);
        g_liveMain.DestroyDeviceAndGui();
        if (DebugOn()) std::fprintf(stderr, "tolvex: threads at exit %zu\n", ThreadCount());
        return 1;
    }
    CloseSplash();
    g_liveMain.Run();
    g_liveMain.Shutdown();
    g_liveMain.DestroyDeviceAndGui();
    if (DebugOn()) std::fprintf(stderr, "tolvex: threads at exit %zu\n", ThreadCount());
    return DisplayLost() ? 1 : 0;
}
