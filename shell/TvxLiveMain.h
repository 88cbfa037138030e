// The main object: start-up and shutdown of every service in their order, the Irrlicht
// device with the CEGUI system over it, and the main loop that draws GUI frames or runs
// one game session at a time. Windows steer the loop through `quitFlag` and `loopMode`
// of `g_liveMain`, on the main thread only.
#pragma once
#include <IEventReceiver.h>

#include <cstdint>
#include <thread>

#include "net/ReplyRecords.h"  // kCaptchaWidth, kCaptchaHeight
#include "shell/ExposeWatch.h"
#include "shell/GuiFrameGate.h"

namespace irr {
class IrrlichtDevice;
namespace video { class IVideoDriver; }
namespace scene { class ISceneManager; }
}  // namespace irr
namespace CEGUI { class IrrlichtRenderer; }

// The main window's caption, by which a second start finds the running copy.
constexpr char kMainWindowCaption[] = "    TolVEX!    [ Powered by www.tolvex.net ]";

constexpr uint8_t kLoopGui = 0;
constexpr uint8_t kLoopPlay = 1;

constexpr size_t kErrorTextUnits = 256;
constexpr size_t kSessionErrorUnits = 512;

class TvxLiveMain : public irr::IEventReceiver {
public:
    TvxLiveMain();
    ~TvxLiveMain() override;
    TvxLiveMain(const TvxLiveMain&) = delete;
    TvxLiveMain& operator=(const TvxLiveMain&) = delete;

    // Hands every event to CEGUI once the GUI exists.
    bool OnEvent(const irr::SEvent& event) override;

    // 0 ready; otherwise start-up failed, every service it started is stopped again and
    // `errorText` may say why.
    int32_t Init();
    // 0 device, GUI and first window are up; 1 failure (`errorText` set).
    int32_t CreateDeviceAndGui();
    // Returns when `quitFlag` is set, or when the device's window is gone.
    void Run();
    int32_t Shutdown();
    // Destroys the GUI system, then drops the device; also done by the destructor.
    void DestroyDeviceAndGui();

    irr::IrrlichtDevice* GetDevice() const { return device; }

    char16_t errorText[kErrorTextUnits];
    uint8_t quitFlag;
    uint8_t loopMode;
    irr::IrrlichtDevice* device;
    irr::video::IVideoDriver* driver;
    irr::scene::ISceneManager* sceneManager;
    uint32_t lastTick;
    CEGUI::IrrlichtRenderer* renderer;

private:
    void DrawGuiFrame(bool withScene);
    void RunPlayPass();
    void StopServices();
    void SetErrorText(const char16_t* text);

    std::thread announcement_;
    uint32_t guiPasses_ = 0;
    GuiFrameGate frameGate_;
    ExposeWatch exposeWatch_;

public:
    // Set by a program that runs one game session and nothing else: the loop ends with the
    // session, also one that failed to start, instead of returning to the windows.
    bool quitAfterPlay = false;
};

extern TvxLiveMain g_liveMain;

extern uint8_t g_returnedToLogin;
extern int32_t g_lastSessionResult;
extern char16_t g_lastSessionError[kSessionErrorUnits];
extern int32_t g_mainWindowWidth;
extern int32_t g_mainWindowHeight;
// Set by the game session once it has uploaded the match recording of a match-service
// launch; the shutdown then reports the final match state.
extern uint8_t g_matchRecordSent;
// The verification image (RGBA) that the login windows draw and the message box shows.
extern uint8_t g_captchaPixels[kCaptchaWidth * kCaptchaHeight * 4];

// 0 = a login server was chosen into `serverHost` and `serverPort`; 1 = none resolves.
uint32_t ChooseLoginServer();
void CheckCompanionPrograms();
// The working directory becomes the program's folder.
void SetCurrentDirToExe();

// SIGINT and SIGTERM from now on stop the program as its exit does: a running game
// session ends (saving its replay), then the main loop, then the shutdown saves.
void InstallStopSignals();

// The process entry: `main` joins its arguments into this one command line.
// 0 after a normal run, 1 when start-up stops (or another copy runs).
int WinMain(char* commandLine);

// Start-up and shutdown run as named steps. The hook sees each name before the step
// runs; by returning true it stands in for the step, with the result it wrote. Tests use
// it to record the order and to force failures. Null removes it.
using LiveStepHook = bool (*)(const char* step, int32_t* result);
void SetLiveStepHook(LiveStepHook hook);

// Test switches read from the environment at start-up: after TOLVEX_QUIT_AFTER_FRAMES passes
// of the GUI loop the quit flag is set; TOLVEX_SCREENSHOT names a PNG written from the back
// buffer at that pass (or at the 30th), which draws whether or not anything changed;
// TOLVEX_FRAME_LOG writes "tolvex: frame <tick>" to stderr for every frame drawn.
