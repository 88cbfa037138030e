// The main object: start-up and shutdown of every service in their order, the Irrlicht
// device with the CEGUI system over it, and the main loop that draws GUI frames or runs
// one game session at a time. Windows steer the loop through `quitFlag` and `loopMode`
// of `g_liveMain` (shell/LiveLoop.h), on the main thread only.
#pragma once
#include <IEventReceiver.h>

#include <cstdint>
#include <thread>

#include "shell/ExposeWatch.h"
#include "shell/GuiFrameGate.h"
#include "shell/LiveLoop.h"

class TvxLiveMain : public irr::IEventReceiver, public LiveLoop {
public:
    TvxLiveMain();
    ~TvxLiveMain() override;

    // Hands every event to CEGUI once the GUI exists.
    bool OnEvent(const irr::SEvent& event) override;

    int32_t Init() override;
    int32_t CreateDeviceAndGui() override;
    void Run() override;
    int32_t Shutdown() override;
    void DestroyDeviceAndGui() override;
    // Run from the game session's display steps: an expose of the window has the session
    // draw its frame again, and the frame check test switch is passed on.
    void WatchGameScreen();

private:
    void DrawGuiFrame(bool withScene);
    void RunPlayPass();
    void StopServices();
    void SetErrorText(const char16_t* text);

    std::thread announcement_;
    uint32_t guiPasses_ = 0;
    GuiFrameGate frameGate_;
    ExposeWatch exposeWatch_;
};

// 0 = a login server was chosen into `serverHost` and `serverPort`; 1 = none resolves.
uint32_t ChooseLoginServer();
void CheckCompanionPrograms();
// The working directory becomes the program's folder.
void SetCurrentDirToExe();

// SIGINT and SIGTERM from now on stop the program as its exit does: a running game
// session ends (saving its replay), then the main loop, then the shutdown saves. A box of
// the start-up checks closes, and start-up ends there. The loss of the X server stops it
// the same way (shell/DisplayLoss.h), skipping what would talk to the server.
void InstallStopSignals();

// The process entry: `main` joins its arguments into this one command line.
// 0 after a normal run (also one a signal ended, during start-up too), 1 when start-up
// stops (or another copy runs) and when the display was lost.
int WinMain(char* commandLine);

// Start-up and shutdown run as named steps. The hook sees each name before the step
// runs; by returning true it stands in for the step, with the result it wrote. Tests use
// it to record the order and to force failures. Null removes it.
using LiveStepHook = bool (*)(const char* step, int32_t* result);
void SetLiveStepHook(LiveStepHook hook);

// Test switches read from the environment at start-up: after TOLVEX_QUIT_AFTER_FRAMES passes
// of the GUI loop the quit flag is set; TOLVEX_SCREENSHOT names a PNG written from the back
// buffer at that pass (or at the 30th), which draws whether or not anything changed;
// TOLVEX_FRAME_LOG writes "tolvex: frame <tick>" to stderr for every frame drawn, in the GUI
// loop and in game sessions; with TOLVEX_FRAME_CHECK=PREFIX a file PREFIX-ask has the next
// game frame written as PREFIX-shown.png as it is shown and as PREFIX-fresh.png as a fresh
// draw of the same state draws it (GameVideo.h, CheckNextGameFrame): the file is removed, the
// two written, then "tolvex: frame check written" goes to stderr. A relative PREFIX is taken
// in the program's folder.
