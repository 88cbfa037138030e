// The entering-game popup of a match-service launch ("tplogindlg.layout", root "TPLoginDlg"):
// a text line with a turning bar over the hidden lobby while the program creates or joins its
// team room by itself. It closes at the first 200 ms tick after the room was reported created
// (state 20) or joined (state 30): the reporting clears g_enteringGame.
//
// Main thread only, except g_enteringGame, which the reporting may clear from anywhere.
#pragma once
#include <atomic>
#include <cstdint>

#include "matchstate/TournamentReport.h"
#include "base/TimerManager.h"

namespace CEGUI {
class Window;
}

// g_enteringGame: 1 at program start and whenever the popup opens; 0 once the team room
// stands. Kept with the reporting that clears it.
// The bar's step, 0 when the popup opens.
extern int32_t g_enteringGameSpin;
// "TPLoginDlg/TPLoginDlg/Msg" while the popup is shown, null after it closed.
extern CEGUI::Window* g_enteringGameMsg;

constexpr uint32_t kEnteringGameTickMs = 200;

// Opens the popup under the root window and starts its update (channel 0).
void CreateEnteringGamePopup();
// Removes the popup; nothing when it is not open.
void CloseEnteringGamePopup();
bool IsEnteringGamePopupOpen();

namespace TPLoginDlg {
// The popup's update: closes it once g_enteringGame is 0, else turns the bar.
void UpdateEnteringGame(TimerArg);
// The line shown at a step: "正在进入游戏...  " and the bar "-", "\", "|", "/" by step mod 4.
const char* EnteringGameText(int32_t step);
}  // namespace TPLoginDlg
