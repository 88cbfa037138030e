// Least forms; see IngameLeastForms.h.
#include "ui/game/IngameLeastForms.h"

// Creates no panes and keeps neither the parents nor the blink callback, so nothing from the IM
// tab blinks through it.
void LeastCreateImWindows(const char*, const char*, const char*, int32_t, ImBlinkCallback, int32_t) {}
void LeastDestroyImWindows() {}
void LeastShowImList(uint8_t) {}
void LeastSetImChatActive(uint8_t) {}
// Callers that clear their input only on 0 keep the typed text.
uint32_t LeastSendImMessage(const char16_t*) { return 1; }
void LeastSelectPrevImContact() {}
void LeastSelectNextImContact() {}
