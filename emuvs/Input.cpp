/*
 * Turns the keyboard and joysticks into one input word per poll. InitInputDevices releases old
 * devices, copies the binding tables, opens the current backend and lists its joysticks.
 * PollInputWord reads the keyboard and every joystick, then sets bit i for each held binding and
 * ORs in the masks of held combo keys. It then keeps one of two opposite directions, optionally
 * bridges direction changes with diagonal assist, and zeroes the word while input is disabled. The
 * enabled and assist flags are atomics; the tables, devices and last word are plain globals.
 * ShutdownInput clears the tables and releases everything.
 */
#include "emuvs/Input.h"

#include <atomic>
#include <cstdlib>

namespace {

// An axis counts as pushed only beyond half its range in either direction.
constexpr int32_t kAxisThreshold = kJoystickAxisRange / 2;

struct InputTables {
    uint32_t bindings[kInputBindings];
    uint32_t comboKeys[kComboKeys];
    uint32_t comboMasks[kComboKeys];
};

// Until tables are set, every binding and combo key is kKeyCleared and every combo mask is 0, so
// combos add no bits.
InputTables g_tables = [] {
    InputTables t{};
    for (uint32_t& b : t.bindings) b = kKeyCleared;
    for (uint32_t& k : t.comboKeys) k = kKeyCleared;
    return t;
}();

InputBackend* g_openBackend = nullptr;  // the backend while input is open
JoystickRecord g_joysticks[kMaxJoysticks];
int g_joystickCount = 0;
uint8_t g_keyState[256];
// False when the last keyboard read failed: every keyboard code then reads as not held.
bool g_keyboardReads = false;

std::atomic<uint8_t> g_enabled{0};
std::atomic<uint8_t> g_diagonalAssist{0};
InputWord g_lastWord = 0;

// A null table is replaced with cleared values rather than kept.
void CopyTables(const uint32_t* bindings, const uint32_t* comboKeys, const uint32_t* comboMasks) {
    for (int i = 0; i < kInputBindings; ++i) g_tables.bindings[i] = bindings ? bindings[i] : kKeyCleared;
    for (int j = 0; j < kComboKeys; ++j) {
        g_tables.comboKeys[j] = comboKeys ? comboKeys[j] : kKeyCleared;
        g_tables.comboMasks[j] = comboMasks ? comboMasks[j] : 0;
    }
}

void ClearRecord(JoystickRecord& record) {
    record.device.reset();
    record.hasXAxis = 0;
    record.hasYAxis = 0;
    record.sliderCount = 0;
    record.povCount = 0;
    record.stateValid = 0;
    record.state = JoystickState{};
}

void ReleaseJoysticks() {
    for (JoystickRecord& record : g_joysticks) ClearRecord(record);
    g_joystickCount = 0;
}

void EnumerateJoysticks(InputBackend& backend) {
    ReleaseJoysticks();
    const int attached = backend.JoystickCount();
    // Records stay packed: a device that fails to open or to describe itself takes no slot.
    // Listing stops at kMaxJoysticks.
    for (int i = 0; i < attached && g_joystickCount < kMaxJoysticks; ++i) {
        JoystickRecord& record = g_joysticks[g_joystickCount];
        record.device = backend.OpenJoystick(i);
        if (!record.device) continue;
        const bool described = record.device->EnumObjects(
            [&record](const JoystickObjectInstance& object) { return EnumJoystickObjectsCallback(object, &record); });
        if (!described) {
            ClearRecord(record);  // released; the next device reuses the record
            continue;
        }
        ++g_joystickCount;
    }
}

void ReleaseInputDevices() {
    ReleaseJoysticks();
    if (g_openBackend) g_openBackend->Close();
    g_openBackend = nullptr;
}

void PollJoysticks() {
    for (int i = 0; i < g_joystickCount; ++i) {
        JoystickRecord& record = g_joysticks[i];
        // A failed read marks the record invalid, so its old state is never tested.
        record.stateValid = record.device && record.device->Read(&record.state) ? 1 : 0;
    }
}

bool TestJoystickItem(int item) {
    for (int i = 0; i < g_joystickCount; ++i)
        if (g_joysticks[i].stateValid && JoystickRecordShowsItem(g_joysticks[i], item)) return true;
    return false;
}

// Keyboard codes test the high bit of their state byte. The four direction codes map to items 2,
// 3, 0 and 1; other joystick codes up to kKeyJoyStart map to item code − kKeyJoyLeft.
bool KeyHeld(uint32_t code) {
    if (code < kKeyJoyLeft) return g_keyboardReads && (g_keyState[code] & 0x80) != 0;
    switch (code) {
    case kKeyJoyLeft: return TestJoystickItem(2);
    case kKeyJoyRight: return TestJoystickItem(3);
    case kKeyJoyUp: return TestJoystickItem(0);
    case kKeyJoyDown: return TestJoystickItem(1);
    default:
        if (code <= kKeyJoyStart) return TestJoystickItem(int(code - kKeyJoyLeft));
        return false;
    }
}

// Both directions of an axis held: keep one of them at random.
InputWord ResolveOpposites(InputWord word) {
    // Each axis is decided independently by rand: up and down held together become one of the two.
    if ((word & (kInputUp | kInputDown)) == (kInputUp | kInputDown))
        word &= (std::rand() & 1) ? ~kInputUp : ~kInputDown;
    if ((word & (kInputLeft | kInputRight)) == (kInputLeft | kInputRight))
        word &= (std::rand() & 1) ? ~kInputLeft : ~kInputRight;
    return word;
}

InputWord ApplyDiagonalAssist(InputWord last, InputWord word) {
    // The last word's low four bits go in the high nibble and the new word's in the low nibble.
    // For example, last 0x1 and new 0x4 give 0x14, so 5 is ORed in. Last 5 and new 9 give 0x59, so
    // the low four bits become 1. No code is in both tables. The stored last word is the assisted
    // one.
    const uint32_t code = (last & 15u) * 16u + (word & 15u);
    switch (code) {  // neighbouring directions: pass through their diagonal
    case 0x14: case 0x41: word |= 5; break;
    case 0x24: case 0x42: word |= 6; break;
    case 0x28: case 0x82: word |= 10; break;
    case 0x18: case 0x81: word |= 9; break;
    default: break;
    }
    uint32_t direction = 0;
    switch (code) {  // two diagonals: pass through their common direction
    case 0x59: case 0x95: direction = 1; break;
    case 0x9A: case 0xA9: direction = 8; break;
    case 0x6A: case 0xA6: direction = 2; break;
    case 0x56: case 0x65: direction = 4; break;
    default: break;
    }
    if (direction) word = (word & ~15u) | direction;
    return word;
}

}  // namespace

bool JoystickRecordShowsItem(const JoystickRecord& record, int item) {
    const JoystickState& s = record.state;
    // At most four POV hats are read; a negative count reads none.
    const int povs = record.povCount < 4 ? (record.povCount > 0 ? record.povCount : 0) : 4;
    auto pov = [&](uint32_t a, uint32_t b, uint32_t c) {
        for (int i = 0; i < povs; ++i)
            if (s.rgdwPOV[i] == a || s.rgdwPOV[i] == b || s.rgdwPOV[i] == c) return true;
        return false;
    };
    switch (item) {
    // A hat matches only at exact values: up matches 0 and its two neighbouring diagonals, 4500
    // and 31500.
    case 0: return (record.hasYAxis && s.lY < -kAxisThreshold) || pov(0, 4500, 31500);
    case 1: return (record.hasYAxis && s.lY > kAxisThreshold) || pov(18000, 13500, 22500);
    case 2: return (record.hasXAxis && s.lX < -kAxisThreshold) || pov(27000, 31500, 22500);
    case 3: return (record.hasXAxis && s.lX > kAxisThreshold) || pov(9000, 4500, 13500);
    default:
        // Items 4 to 35 are buttons 0 to 31.
        if (item >= 4 && item <= 35) return (s.rgbButtons[item - 4] & 0x80) != 0;
        return false;
    }
}

bool EnumJoystickObjectsCallback(const JoystickObjectInstance& object, JoystickRecord* record) {
    if (!record) return false;
    // Axes get the range ±kJoystickAxisRange, and X and Y also get a dead zone of 0. A failed
    // setting returns false to EnumObjects.
    if (IsAxis(object.kind)) {
        if (!record->device || !record->device->SetAxisRange(object.id, -kJoystickAxisRange, kJoystickAxisRange))
            return false;
        if ((object.kind == JoystickObjectKind::XAxis || object.kind == JoystickObjectKind::YAxis) &&
            !record->device->SetDeadZone(object.id, 0))
            return false;
    }
    switch (object.kind) {
    case JoystickObjectKind::XAxis: record->hasXAxis = 1; break;
    case JoystickObjectKind::YAxis: record->hasYAxis = 1; break;
    case JoystickObjectKind::Slider: ++record->sliderCount; break;
    case JoystickObjectKind::Pov: ++record->povCount; break;
    default: break;
    }
    return true;
}

// On failure the new tables are already copied, but no backend or joystick stays open and 1 is
// returned. Success enables input and forgets the last word so assist starts fresh.
uint32_t InitInputDevices(const uint32_t* bindings, const uint32_t* comboKeys, const uint32_t* comboMasks) {
    ReleaseInputDevices();
    CopyTables(bindings, comboKeys, comboMasks);
    InputBackend& backend = CurrentInputBackend();
    if (!backend.Open()) {
        backend.Close();
        return 1;
    }
    g_openBackend = &backend;
    EnumerateJoysticks(backend);
    g_enabled.store(1);
    g_lastWord = 0;
    return 0;
}

uint32_t PollInputWord(InputWord* out) {
    if (!out) return 1;
    g_keyboardReads = g_openBackend && g_openBackend->ReadKeyboard(g_keyState);
    PollJoysticks();

    InputWord word = 0;
    for (int i = 0; i < kInputBindings; ++i)
        if (KeyHeld(g_tables.bindings[i])) word |= 1u << i;
    for (int j = 0; j < kComboKeys; ++j)
        if (KeyHeld(g_tables.comboKeys[j])) word |= g_tables.comboMasks[j];

    word = ResolveOpposites(word);
    if (g_diagonalAssist.load() == 1) word = ApplyDiagonalAssist(g_lastWord, word);
    // Devices are still polled while input is disabled, and 0 becomes the last word.
    if (g_enabled.load() == 0) word = 0;
    *out = word;
    g_lastWord = word;
    return 0;
}

void SetKeyBindings(const uint32_t* bindings, const uint32_t* comboKeys, const uint32_t* comboMasks) {
    // Unlike CopyTables, a single null table leaves all three tables unchanged.
    if (!bindings || !comboKeys || !comboMasks) return;
    CopyTables(bindings, comboKeys, comboMasks);
}

void SetInputEnabled(uint8_t on) { g_enabled.store(on); }

void SetDiagonalAssist(uint8_t on) { g_diagonalAssist.store(on); }

uint32_t ShutdownInput() {
    // The tables are cleared and input disabled before the devices are released.
    CopyTables(nullptr, nullptr, nullptr);
    g_enabled.store(0);
    g_lastWord = 0;
    ReleaseInputDevices();
    return 0;
}
