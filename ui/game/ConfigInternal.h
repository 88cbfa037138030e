// The game set-up dialog's own state and steps, shared by its files (ConfigDlg.cpp,
// ConfigDlgCapture.cpp) and its tests; other modules use ConfigDlg.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "emuvs/InputBackend.h"
#include "base/Config.h"
#include "ui/game/ConfigDlg.h"

namespace CEGUI {
class EventArgs;
class Window;
}

constexpr char kSetupRoot[] = "GameSetup";
constexpr char kSetupMsgPath[] = "GameSetup/GameSetup/Msg";
constexpr int kSetupKeyButtons = 13;
constexpr int kSetupComboKeys = 4;
constexpr int kSetupComboColumns = 6;
constexpr int kSetupMaxJoysticks = 6;
constexpr int kPortAnswerUnits = 16;
constexpr uint32_t kCaptureTimeLimitMs = 10000;

// InputWord mask of each combination column: buttons 1 to 6.
extern const uint32_t ComboMaskTable[kSetupComboColumns];

// One game controller the dialog opened.
struct JoystickSlot {
    uint8_t hasXAxis = 0;
    uint8_t hasYAxis = 0;
    int32_t sliderCount = 0;
    int32_t hatCount = 0;
    std::unique_ptr<JoystickDevice> device;  // null: slot not open
    uint8_t stateValid = 0;
    JoystickState state;
};

extern ConfigData g_setupConfig;
extern char g_setupParentName[260];
extern CEGUI::Window* g_setupKeyButtons[kSetupKeyButtons];
extern CEGUI::Window* g_setupComboButtons[kSetupComboKeys];
extern CEGUI::Window* g_setupComboChecks[kSetupComboKeys][kSetupComboColumns];
extern char16_t g_portAnswer[kPortAnswerUnits];

// The dialog's devices: the backend it opened (null: none) and whether its keyboard is up.
extern InputBackend* g_setupDirectInput;
extern uint8_t g_setupKeyboard;
extern JoystickSlot g_setupJoysticks[kSetupMaxJoysticks];
extern int32_t g_setupJoystickCount;

extern std::atomic<uint8_t> g_captureBusy;
extern std::atomic<uint8_t> g_captureCancel;
extern std::atomic<uint8_t> g_capturePrompting;
extern std::atomic<int32_t> g_promptTick;

// A window of the dialog by its path ("GameSetup" or "GameSetup/GameSetup/Msg"), wherever
// the dialog hangs in the window tree; null when there is none.
CEGUI::Window* FindSetupWindow(const char* path);
// The window that holds the dialog (g_setupParentName); null when there is none.
CEGUI::Window* FindSetupParent();

// The 500 ms prompt task of a capture: blinks "请按下一个键" and the button.
void TipForPressKey(uintptr_t button);

namespace ConfigDlg {

bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnFullScreenClick(const CEGUI::EventArgs& args);
bool OnWindowedClick(const CEGUI::EventArgs& args);
bool OnUseFilterClick(const CEGUI::EventArgs& args);
bool OnUseOpenGlClick(const CEGUI::EventArgs& args);
bool OnUseAudioClick(const CEGUI::EventArgs& args);
bool OnUseVidSmoothClick(const CEGUI::EventArgs& args);
bool OnUseDirectOptClick(const CEGUI::EventArgs& args);
bool OnDisableWinScaleClick(const CEGUI::EventArgs& args);
bool OnInputLagChanged(const CEGUI::EventArgs& args);
bool OnPortDefault(const CEGUI::EventArgs& args);
bool OnPortRandom(const CEGUI::EventArgs& args);
bool OnPortFixed(const CEGUI::EventArgs& args);
bool OnPortNumberClick(const CEGUI::EventArgs& args);
bool OnKeyButtonClick(const CEGUI::EventArgs& args);
bool OnComboButtonClick(const CEGUI::EventArgs& args);
bool OnComboCheckClick(const CEGUI::EventArgs& args);
bool OnSave(const CEGUI::EventArgs& args);
bool OnCancel(const CEGUI::EventArgs& args);

void ShowOptions(bool visible);
void SetupKeyButtons();
void SetupPortSetting();
void OnPortAnswer(uint32_t result, uintptr_t argument);
// Valid port answer: digits only, 1 to 65534; the value in *port.
bool ParsePortAnswer(const char16_t* answer, int32_t* port);
void ApplySettings();

// Devices (through CurrentInputBackend()). OpenInputDevices: false when the backend
// cannot be opened (nothing stays open).
bool OpenInputDevices();
void EnumJoysticks();
bool EnumJoystickCallback(int index);  // false: stop the enumeration
void PollJoysticks();
bool TestJoystickItem(int32_t item);
void ReleaseJoysticks();
void ReleaseInputDevices();

// Capture of binding i (0..12) or combination key i (0..3). The loops store into
// g_setupConfig and return true, or return false after the time limit or a cancel.
bool CaptureKey(int i);
bool CaptureComboKey(int i);
void KeyCaptureThread(int i);
void ComboCaptureThread(int i);
void ShowCapturedKey(uintptr_t i);
void ShowCapturedComboKey(uintptr_t i);
// Waits for a capture thread that was started (tests and closing).
void JoinCaptureThread();

}  // namespace ConfigDlg
