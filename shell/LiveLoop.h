// The main loop as the windows see it: the two bytes they steer it with (`quitFlag` and
// `loopMode` of `g_liveMain`, set on the main thread only; `loopMode` is atomic because
// workers ask whether a game runs), the device they draw on, and the values a game
// session leaves for the windows. The main object (app/TvxLiveMain) is the only
// LiveLoop; its start-up, loop and shutdown live up there, so that nothing here or in the
// layers between reaches up to it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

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

class LiveLoop {
public:
    LiveLoop(const LiveLoop&) = delete;
    LiveLoop& operator=(const LiveLoop&) = delete;

    // 0 ready; otherwise start-up failed, every service it started is stopped again and
    // `errorText` may say why.
    virtual int32_t Init() = 0;
    // 0 device, GUI and first window are up; 1 failure (`errorText` set).
    virtual int32_t CreateDeviceAndGui() = 0;
    // Returns when `quitFlag` is set, or when the device's window is gone.
    virtual void Run() = 0;
    virtual int32_t Shutdown() = 0;
    // Destroys the GUI system, then drops the device; also done by the destructor.
    virtual void DestroyDeviceAndGui() = 0;

    irr::IrrlichtDevice* GetDevice() const { return device; }

    char16_t errorText[kErrorTextUnits];
    uint8_t quitFlag;
    std::atomic<uint8_t> loopMode;
    irr::IrrlichtDevice* device;
    irr::video::IVideoDriver* driver;
    irr::scene::ISceneManager* sceneManager;
    uint32_t lastTick;
    CEGUI::IrrlichtRenderer* renderer;

    // Set by a program that runs one game session and nothing else: the loop ends with the
    // session, also one that failed to start, instead of returning to the windows.
    bool quitAfterPlay = false;

protected:
    LiveLoop();
    ~LiveLoop() = default;
};

// The main object (defined with it, in app/).
extern LiveLoop& g_liveMain;

extern uint8_t g_returnedToLogin;
extern int32_t g_lastSessionResult;
extern char16_t g_lastSessionError[kSessionErrorUnits];
// What went wrong in a session that ran (its result 0), to be told where it ends: its
// replay could not be written. Empty otherwise.
extern char16_t g_lastSessionNote[kSessionErrorUnits];
extern int32_t g_mainWindowWidth;
extern int32_t g_mainWindowHeight;
// Set by the game session once it has uploaded the match recording of a match-service
// launch; the shutdown then reports the final match state.
extern uint8_t g_matchRecordSent;
