// The login window's own state and steps, shared by its file and its tests; other modules
// use LoginDlg.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/MessageLayer.h"
#include "base/TimerManager.h"
#include "ui/entry/LoginDlg.h"

namespace CEGUI {
class EventArgs;
}

constexpr size_t kLoginFieldChars = 15;       // longest user name and password accepted
constexpr size_t kCaptchaAnswerUnits = 11;
constexpr uint32_t kUpdaterClientCode = 1001; // the updater's "-c" argument

// The window paths the code uses (the error line's is in LoginDlg.h).
constexpr char kLoginRoot[] = "LoginDlg";
constexpr char kLoginFrame[] = "LoginDlg/LoginDlg";
constexpr char kLoginUserNamePath[] = "LoginDlg/LoginDlg/UserName";
constexpr char kLoginPasswordPath[] = "LoginDlg/LoginDlg/PassWord";
constexpr char kLoginButtonPath[] = "LoginDlg/LoginDlg/Login";
constexpr char kLoginRegisterPath[] = "LoginDlg/LoginDlg/Register";
constexpr char kLoginExitPath[] = "LoginDlg/LoginDlg/Exit";
constexpr char kLoginUpdatePath[] = "LoginDlg/LoginDlg/Update";
constexpr char kLoginSavePasswordPath[] = "LoginDlg/LoginDlg/SavePassword";
constexpr char kLoginVersionPath[] = "LoginDlg/LoginDlg/Ver";
constexpr char kLoginAnnouncementPath[] = "LoginDlg/Anouncement";

// The logged-in user, written when a login succeeds (g_loginUserName and kLoginNameUnits
// in net/MessageLayer.h). The password is there only while the saved-login file is
// written, and wiped right after; nothing shows or logs it.
extern char16_t g_loginPassword[kLoginNameUnits];

// Window state.
extern int32_t g_loginBusyTicks;   // -1 idle, else the busy animation's tick count
extern int32_t g_probedProxyPort;  // port found by the last probe of the chosen entry; -1 none
extern char16_t g_captchaAnswer[kCaptchaAnswerUnits];
extern uint8_t g_savePassword;     // mirrors the SavePassword check box

// True while the announcement fetch of the run has not ended.
bool IsAnnouncementFetchRunning();

// The login request's time-out for a version request that started at `versionStartTick`
// (platform clock): 6000 ms less the time the version request took, never below 0, plus
// 8000 ms.
int32_t LoginRequestTimeout(uint32_t versionStartTick);

// The API server's account for a match-service launch into g_apiGameInfo. False with the
// error text set (ApiGameInfoError) when the server cannot be used; false with an empty
// error text when its "data" is not JSON yet (the caller tries again later).
bool get_gameinfo_from_svr();
const char* ApiGameInfoError();

namespace LoginDlg {

// Event handlers.
bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnExit(const CEGUI::EventArgs& args);
bool OnLogin(const CEGUI::EventArgs& args);
bool OnRegister(const CEGUI::EventArgs& args);
bool OnUpdate(const CEGUI::EventArgs& args);
bool OnUserNameKey(const CEGUI::EventArgs& args);
bool OnPasswordKey(const CEGUI::EventArgs& args);
bool OnServerSelected(const CEGUI::EventArgs& args);
bool OnSavePassword(const CEGUI::EventArgs& args);

// The status line (UTF-8).
void ShowStatus(const char* text);
void BeginBusy(const char16_t* format);
void EndBusy();
void AuthInject(TimerArg);
void DisableButtons();
// Message-box close callbacks.
void ClickExit(uint32_t result, uintptr_t argument);
void ShowServerDropList(uint32_t result, uintptr_t argument);
void OnCaptchaClosed(uint32_t button, uintptr_t context);

// Worker results.
void OnLoginResult(TimerArg resultWord);
void InjectProbeResult(TimerArg failed);
void InjectAnnouncement(TimerArg result);

// The announcement address from the settings (announceurl, or its alternate by its flag).
std::string BuildAnnouncementUrl();
// The hidden version text: one function key of the sequence.
void OnVersionKey(uint32_t scanCode);
// The version text block deciphered under `key`; empty when it does not decipher to text.
std::string DecipherVersionText(const char* key);
// "gup.xml" in the working folder: its InfoUrl forced or replaced by the settings.
void UpdateGupInfoUrl();

// Match-service launch.
void AutoLoginTick(TimerArg);
void AutoLoginFill();

}  // namespace LoginDlg
