// Least forms of the instant-message panes that the in-game window hosts, until the friends
// module's windows land: each function here is replaced by the owner's own (same
// arguments) and this file goes.
#pragma once
#include <cstdint>

using ImBlinkCallback = void (*)(uint8_t on);
void LeastCreateImWindows(const char* listParent, const char* ctrlParent, const char* chatParent, int32_t flags,
                          ImBlinkCallback blink, int32_t mode);
void LeastDestroyImWindows();
void LeastShowImList(uint8_t on);
void LeastSetImChatActive(uint8_t on);
// 0 sent; this least form sends nothing and gives 1.
uint32_t LeastSendImMessage(const char16_t* text);
void LeastSelectPrevImContact();
void LeastSelectNextImContact();
