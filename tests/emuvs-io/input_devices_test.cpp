// The program's own input backend: the window's key events and SDL2 joysticks (a
// virtual SDL controller stands in for a real one).
#include <gtest/gtest.h>

#include <Keycodes.h>
#include <SDL.h>

#include "emuvs/Input.h"
#include "emuvs/InputKeyboard.h"

namespace {

// Each window key code must map to the listed scan code. Left shift and the generic shift share
// one code. key_none, the count sentinel and a negative value all give 0, so a code outside the
// table yields no key.
TEST(KeyboardTable, IrrlichtKeysMapToScanCodes) {
    struct Case { int key; uint8_t scan; } cases[] = {
        {irr::KEY_KEY_A, 30},   {irr::KEY_KEY_Z, 44},   {irr::KEY_KEY_1, 2},     {irr::KEY_KEY_0, 11},
        {irr::KEY_SPACE, 57},   {irr::KEY_RETURN, 28},  {irr::KEY_ESCAPE, 1},    {irr::KEY_LEFT, 203},
        {irr::KEY_RIGHT, 205},  {irr::KEY_UP, 200},     {irr::KEY_DOWN, 208},    {irr::KEY_F1, 59},
        {irr::KEY_F12, 88},     {irr::KEY_NUMPAD0, 82}, {irr::KEY_NUMPAD9, 73},  {irr::KEY_LSHIFT, 42},
        {irr::KEY_RSHIFT, 54},  {irr::KEY_SHIFT, 42},   {irr::KEY_RCONTROL, 157}, {irr::KEY_OEM_1, 39},
        {irr::KEY_COMMA, 51},   {irr::KEY_TAB, 15},     {irr::KEY_DELETE, 211},  {irr::KEY_NONE, 0},
        {irr::KEY_KEY_CODES_COUNT, 0}, {-1, 0},
    };
    // The key code is streamed with the failure so a failing case names its key.
    for (const Case& c : cases) EXPECT_EQ(c.scan, ScanCodeFromIrrlichtKey(c.key)) << c.key;
}

class Devices : public ::testing::Test {
protected:
    // With a null backend the input layer uses its own window-event and SDL path. Every binding
    // starts cleared and every combination key unset, so only what a test assigns can produce
    // bits.
    void SetUp() override {
        SetInputBackend(nullptr);
        SetKeyboardFocus(true);
        for (auto& b : bindings) b = kKeyCleared;
        for (auto& c : combo) c = kKeyNone;
    }
    // All 256 key slots fed through window events are released and focus is restored, so a key
    // held in one test cannot show up in the next.
    void TearDown() override {
        ShutdownInput();
        SetKeyboardFocus(true);
        for (int k = 0; k < 256; ++k) SetKeyboardKey(uint8_t(k), false);
    }
    // A nonzero poll result fails the test. The word starts at 0, so a failed poll returns 0.
    InputWord Poll() {
        InputWord w = 0;
        EXPECT_EQ(0u, PollInputWord(&w));
        return w;
    }
    // Slot i of the bindings drives bit i of the word.
    uint32_t bindings[32];
    uint32_t combo[4];
    uint32_t masks[4] = {};
};

TEST_F(Devices, WindowKeyEventsDriveTheWordWhileFocused) {
    bindings[2] = 203;  // key_left
    bindings[4] = 30;   // key_a
    ASSERT_EQ(0u, InitInputDevices(bindings, combo, masks));
    FeedKeyboardEvent(irr::KEY_LEFT, true);
    FeedKeyboardEvent(irr::KEY_KEY_A, true);
    // Slot 2 drives the left bit and slot 4 drives bit 4, so both held keys give kInputLeft plus 1
    // << 4.
    EXPECT_EQ(kInputLeft | (1u << 4), Poll());
    FeedKeyboardEvent(irr::KEY_KEY_A, false);
    EXPECT_EQ(kInputLeft, Poll());
    // Losing the focus releases the held keys (no release events follow)...
    SetKeyboardFocus(false);
    EXPECT_EQ(0u, Poll());
    // A second loss reported without a regain in between clears nothing, so A pressed after it
    // stays held.
    SetKeyboardFocus(false);
    FeedKeyboardEvent(irr::KEY_KEY_A, true);
    EXPECT_EQ(1u << 4, Poll());
    // ...once per loss, not on every look while it lasts.
    SetKeyboardFocus(false);
    EXPECT_EQ(1u << 4, Poll());
    // Regaining focus releases nothing; only the next loss after it does.
    SetKeyboardFocus(true);
    EXPECT_EQ(1u << 4, Poll());
    SetKeyboardFocus(false);
    EXPECT_EQ(0u, Poll());
}

TEST_F(Devices, SdlJoystickAxesHatsAndButtons) {
    ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_JOYSTICK)) << SDL_GetError();
    // A virtual game controller with 2 axes, 20 buttons and 1 hat. SDL returns its device index,
    // or a negative value on failure.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 20, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    ASSERT_NE(nullptr, pad);

    bindings[0] = kKeyJoyUp;
    bindings[1] = kKeyJoyDown;
    bindings[2] = kKeyJoyLeft;
    bindings[3] = kKeyJoyRight;
    bindings[4] = kKeyJoyButton1;
    bindings[11] = kKeyJoyStart;
    ASSERT_EQ(0u, InitInputDevices(bindings, combo, masks));
    // Centred axes and hat hold no binding, so the word is zero.
    EXPECT_EQ(0u, Poll());

    // SDL axes run from -32768 to 32767. A direction counts only past half the range: -16000 gives
    // nothing, while 17000 and -17000 do. A diagonal hat sets both of its directions.
    struct Case { Sint16 x, y; Uint8 hat; InputWord word; } cases[] = {
        {0, -32768, SDL_HAT_CENTERED, kInputUp},
        {0, -16000, SDL_HAT_CENTERED, 0},          // less than half way
        {0, 32767, SDL_HAT_CENTERED, kInputDown},
        {17000, 0, SDL_HAT_CENTERED, kInputRight}, // just past half way
        {-17000, 0, SDL_HAT_CENTERED, kInputLeft},
        {0, 0, SDL_HAT_RIGHTUP, kInputUp | kInputRight},
        {0, 0, SDL_HAT_LEFTDOWN, kInputDown | kInputLeft},
    };
    for (const Case& c : cases) {
        SDL_JoystickSetVirtualAxis(pad, 0, c.x);
        SDL_JoystickSetVirtualAxis(pad, 1, c.y);
        SDL_JoystickSetVirtualHat(pad, 0, c.hat);
        EXPECT_EQ(c.word, Poll()) << c.x << "," << c.y << " hat " << int(c.hat);
    }
    SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_CENTERED);
    SDL_JoystickSetVirtualAxis(pad, 0, 0);
    // Button 0 reaches the kKeyJoyButton1 binding at bit 4. Button 16 reaches the kKeyJoyStart
    // binding at bit 11.
    SDL_JoystickSetVirtualButton(pad, 0, 1);
    SDL_JoystickSetVirtualButton(pad, 16, 1);
    EXPECT_EQ((1u << 4) | (1u << 11), Poll());

    // A controller that goes away shows nothing from then on.
    SDL_JoystickDetachVirtual(index);
    EXPECT_EQ(0u, Poll());
    // Input is shut down while the joystick subsystem is still running, then the test's own handle
    // is closed and the subsystem quit.
    ShutdownInput();
    SDL_JoystickClose(pad);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

}  // namespace
