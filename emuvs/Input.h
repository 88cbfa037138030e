// The input layer of a game session: the keyboard and up to six game controllers
// turned into one InputWord per emulated frame, the local player's controls.
//
// The runner's emulation thread calls InitInputDevices, PollInputWord, SetKeyBindings
// and ShutdownInput, one at a time. SetInputEnabled and SetDiagonalAssist are single-byte
// stores that any thread may make.
#pragma once
#include <cstdint>
#include <memory>

#include "emuvs/InputBackend.h"

// Bit i set: binding i held. Bits 0..3 up, down, left, right; 4..9 buttons 1 to 6;
// 10 select; 11 start; 12 coin.
using InputWord = uint32_t;

constexpr uint32_t kInputUp = 1u << 0;
constexpr uint32_t kInputDown = 1u << 1;
constexpr uint32_t kInputLeft = 1u << 2;
constexpr uint32_t kInputRight = 1u << 3;

// Key codes of a binding: keyboard scan codes below kKeyJoyLeft, then any joystick's
// directions and buttons; kKeyJoyStart + 1 and above never hold.
constexpr uint32_t kKeyJoyLeft = 224;
constexpr uint32_t kKeyJoyRight = 225;
constexpr uint32_t kKeyJoyUp = 226;
constexpr uint32_t kKeyJoyDown = 227;
constexpr uint32_t kKeyJoyButton1 = 228;  // .. 243: buttons 0 to 15
constexpr uint32_t kKeyJoyStart = 244;    // button 16
constexpr uint32_t kKeyNone = 255;
constexpr uint32_t kKeyCleared = 0xFFFFFFFFu;

constexpr int kInputBindings = 32;
constexpr int kComboKeys = 4;
constexpr int kMaxJoysticks = 6;

// Axes of opened joysticks report in this range; beyond half of it a stick counts as
// pushed.
constexpr int32_t kJoystickAxisRange = 65536;

struct JoystickRecord {
    uint8_t hasXAxis = 0;
    uint8_t hasYAxis = 0;
    int32_t sliderCount = 0;
    int32_t povCount = 0;
    std::unique_ptr<JoystickDevice> device;
    uint8_t stateValid = 0;
    JoystickState state;
};

// 0 ready (input enabled, last word 0), 1 when the keyboard cannot be opened (nothing
// is left open). Joystick problems never fail it; a missing table counts as cleared.
uint32_t InitInputDevices(const uint32_t* bindings, const uint32_t* comboKeys, const uint32_t* comboMasks);
// 1 when out is null (nothing done), else 0 with the frame's word in *out.
uint32_t PollInputWord(InputWord* out);
// Replaces the three tables; nothing unless all three are given.
void SetKeyBindings(const uint32_t* bindings, const uint32_t* comboKeys, const uint32_t* comboMasks);
// 0: every poll delivers 0 (the player is typing into the GUI).
void SetInputEnabled(uint8_t on);
// 1: a jump between neighbouring directions passes through their diagonal for one frame,
// and a jump between two diagonals through their common direction.
void SetDiagonalAssist(uint8_t on);
uint32_t ShutdownInput();

// Object enumeration of a joystick: sets every axis to the range above (dead zone 0 on
// X and Y) and counts what the record needs. false when a property cannot be set,
// which ends the enumeration. The game set-up window uses it for its own records.
bool EnumJoystickObjectsCallback(const JoystickObjectInstance& object, JoystickRecord* record);

// Item 0 up, 1 down, 2 left, 3 right, 4.. button item - 4: whether one record shows it.
bool JoystickRecordShowsItem(const JoystickRecord& record, int item);
