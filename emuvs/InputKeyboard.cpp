/*
 * Keeps the 256-byte key table behind one mutex: the main thread writes it from window key events
 * and focus changes, and the emulation thread copies it whole. Irrlicht key codes become scan
 * codes through a table built at compile time; codes without an entry map to 0, and
 * FeedKeyboardEvent drops them.
 */
#include "emuvs/InputKeyboard.h"

#include <Keycodes.h>

#include <array>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_lock;
uint8_t g_keys[256] = {};
bool g_focused = true;

// Entries that are not set stay 0. The generic and left-hand Control, Shift and Menu codes share
// one scan code, so an event from either one sets or clears the same byte.
constexpr std::array<uint8_t, 256> BuildKeyMap() {
    using namespace irr;
    std::array<uint8_t, 256> m{};
    const uint8_t digits[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    for (int i = 0; i < 10; ++i) m[KEY_KEY_0 + i] = digits[i];
    const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) m[KEY_KEY_A + i] = letters[i];
    const uint8_t numpad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (int i = 0; i < 10; ++i) m[KEY_NUMPAD0 + i] = numpad[i];
    for (int i = 0; i < 10; ++i) m[KEY_F1 + i] = uint8_t(0x3B + i);
    m[KEY_F11] = 0x57;
    m[KEY_F12] = 0x58;
    m[KEY_F13] = 0x64;
    m[KEY_F14] = 0x65;
    m[KEY_F15] = 0x66;
    m[KEY_ESCAPE] = 0x01;
    m[KEY_MINUS] = 0x0C;
    m[KEY_PLUS] = 0x0D;  // the =/+ key
    m[KEY_BACK] = 0x0E;
    m[KEY_TAB] = 0x0F;
    m[KEY_OEM_4] = 0x1A;  // [
    m[KEY_OEM_6] = 0x1B;  // ]
    m[KEY_RETURN] = 0x1C;
    m[KEY_CONTROL] = 0x1D;
    m[KEY_LCONTROL] = 0x1D;
    m[KEY_OEM_1] = 0x27;  // ;
    m[KEY_OEM_7] = 0x28;  // '
    m[KEY_OEM_3] = 0x29;  // `
    m[KEY_SHIFT] = 0x2A;
    m[KEY_LSHIFT] = 0x2A;
    m[KEY_OEM_5] = 0x2B;  // backslash
    m[KEY_COMMA] = 0x33;
    m[KEY_PERIOD] = 0x34;
    m[KEY_OEM_2] = 0x35;  // /
    m[KEY_RSHIFT] = 0x36;
    m[KEY_MULTIPLY] = 0x37;
    m[KEY_MENU] = 0x38;
    m[KEY_LMENU] = 0x38;
    m[KEY_SPACE] = 0x39;
    m[KEY_CAPITAL] = 0x3A;
    m[KEY_NUMLOCK] = 0x45;
    m[KEY_SCROLL] = 0x46;
    m[KEY_SUBTRACT] = 0x4A;
    m[KEY_ADD] = 0x4E;
    m[KEY_DECIMAL] = 0x53;
    m[KEY_OEM_102] = 0x56;
    m[KEY_RCONTROL] = 0x9D;
    m[KEY_DIVIDE] = 0xB5;
    m[KEY_SNAPSHOT] = 0xB7;
    m[KEY_RMENU] = 0xB8;
    m[KEY_PAUSE] = 0xC5;
    m[KEY_HOME] = 0xC7;
    m[KEY_UP] = 0xC8;
    m[KEY_PRIOR] = 0xC9;
    m[KEY_LEFT] = 0xCB;
    m[KEY_RIGHT] = 0xCD;
    m[KEY_END] = 0xCF;
    m[KEY_DOWN] = 0xD0;
    m[KEY_NEXT] = 0xD1;
    m[KEY_INSERT] = 0xD2;
    m[KEY_DELETE] = 0xD3;
    m[KEY_LWIN] = 0xDB;
    m[KEY_RWIN] = 0xDC;
    m[KEY_APPS] = 0xDD;
    return m;
}

constexpr std::array<uint8_t, 256> kKeyMap = BuildKeyMap();

}  // namespace

uint8_t ScanCodeFromIrrlichtKey(int irrKeyCode) {
    // This guards the table index; codes out of range get 0, just like unmapped ones.
    if (irrKeyCode < 0 || irrKeyCode > 255) return 0;
    return kKeyMap[size_t(irrKeyCode)];
}

void FeedKeyboardEvent(int irrKeyCode, bool pressedDown) {
    if (uint8_t scan = ScanCodeFromIrrlichtKey(irrKeyCode)) SetKeyboardKey(scan, pressedDown);
}

void SetKeyboardKey(uint8_t scanCode, bool down) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The high bit marks a held key, the form that ReadKeyboard promises its readers.
    g_keys[scanCode] = down ? 0x80 : 0;
}

void SetKeyboardFocus(bool focused) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Keys are released only on the change from focused to unfocused; a repeated loss does
    // nothing, and regaining the focus restores no key.
    if (!focused && g_focused) std::memset(g_keys, 0, sizeof g_keys);
    g_focused = focused;
}

bool KeyboardFocused() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_focused;
}

void ReadKeyboardTable(uint8_t out[256]) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The whole table is copied under the lock, so the reader never sees half of an update.
    std::memcpy(out, g_keys, sizeof g_keys);
}
