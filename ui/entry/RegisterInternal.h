// The registration window's own steps, shared by its file and its tests; other modules use
// RegisterDlg.h.
#pragma once
#include <cstdint>

#include "base/TimerManager.h"
#include "ui/entry/RegisterDlg.h"

namespace CEGUI {
class EventArgs;
}

namespace RegisterDlg {

// Longest texts the window accepts, in UTF-16 units (each fits its wire field with the
// terminator).
constexpr int kMaxNameUnits = 15;
constexpr int kMinNameUnits = 3;
constexpr int kMaxEmailUnits = 29;
constexpr int kCaptchaAnswerUnits = 11;
constexpr int32_t kRegisterTimeoutMs = 10000;

// Event handlers, subscribed by CreateRegisterWindow.
bool OnExit(const CEGUI::EventArgs&);
bool OnReturn(const CEGUI::EventArgs&);
bool OnRegister(const CEGUI::EventArgs&);
bool OnUserNameKey(const CEGUI::EventArgs&);
bool OnPasswordKey(const CEGUI::EventArgs&);
bool OnPasswordAgainKey(const CEGUI::EventArgs&);
bool OnEmailKey(const CEGUI::EventArgs&);
// Tab activates `windowPath` (handled); other keys are left unhandled.
bool TabTo(const char* windowPath, const CEGUI::EventArgs& key);

// The status line.
void ShowStatus(const char16_t* text);

// The busy state: window disabled, Exit, Ret and Reg hidden, `format` ("...%s") spinning in
// the status line every 100 ms on timer channel 0 (RegInject) until EndBusy.
void BeginBusy(const char16_t* format);
void EndBusy();
void RegInject(TimerArg);
bool IsBusy();

// Probe of the chosen proxy entry; kind 1 is the only one that runs.
void StartServerProbe(int32_t kind);
void ProbeServerThread();
void InjectProbeResult(TimerArg failed);

void RegisterThread();
void InjectRegisterResult(TimerArg result);
// The verification box closed: OK (1) sends the answer with a new registration.
void OnCaptchaClosed(uint32_t button, uintptr_t context);

// The port the last probe from this window found; -1 not probed.
int32_t ProbedProxyPort();

}  // namespace RegisterDlg
