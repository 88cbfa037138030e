// The friend list and instant messages: three windows ("IMList", "IMCtrl", "IMChatBox") that
// a host window (lobby, room, game-side windows) loads under three parents of its own, and
// the IM connection behind them (sign-on, periodic fetch and presence reports, sending).
// The connection outlives the windows: it lives in the network layer's IM records, which
// this module reads under LockNet only.
//
// Everything here runs on the main thread, on timer channel 1, except IMSYS::UpdateCB (the
// network thread's completion callback), which only hands results over through timers.
#pragma once
#include <cstdint>

namespace CEGUI {
class Window;
}

uint32_t CreateImWindows(CEGUI::Window* listParent, CEGUI::Window* ctrlParent, CEGUI::Window* chatBoxParent,
                         void (*selectionCallback)(uint32_t), void (*indicatorCallback)(uint8_t),
                         uint8_t simpleView);
// Windows already gone (destroyed with their host) are skipped.
uint32_t DestroyImWindows();
// 0 sent or nothing to do; 1 while a sign-off is pending.
uint32_t ImSignOn();
uint32_t ImSignOff();
// 0 sent; 1 refused (its reason in "IMChatBox/ErrorMsg").
uint32_t SendImMessage(const char16_t* text);
// Game -2 and state 254 keep the stored values. Reports when signed on.
void UpdateImPresence(int32_t gameId, int32_t state);
uint32_t ShowImList(uint8_t shown);
uint32_t SetImChatActive(uint8_t active);
// Whether the friend list is shown (ShowImList).
bool ImListShown();
uint32_t SelectPrevImContact();
uint32_t SelectNextImContact();
