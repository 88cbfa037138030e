/*
 * Checks the input layer's polling against a scripted backend. FakeBackend hands out a 256-byte
 * keyboard state and FakeJoystick devices, each driven by a JoyScript. Each test fills bindings,
 * combination keys and masks, opens the devices, changes the scripted state and compares the
 * 32-bit word from PollInputWord. A JoyScript also records what the input layer did to its pad:
 * opens, live instances, axis ranges and dead zones. That lets tests check enumeration and
 * release. The backend and diagonal assist are global settings, so the fixture installs the fake
 * and clears the assist around every test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "emuvs/Input.h"

namespace {

// What one scripted controller reports and what was done to it.
struct JoyScript {
    // The objects EnumObjects reports, in order. AddPad fills these with axes, hats and buttons.
    std::vector<JoystickObjectInstance> objects;
    JoystickState state;
    bool openFails = false;
    bool rangeFails = false;
    bool readable = true;
    // opened counts OpenJoystick calls for this script. alive counts FakeJoystick instances not
    // yet destroyed, so a test can tell a released device from a kept one.
    int opened = 0;
    int alive = 0;
    std::vector<std::pair<int, int32_t>> ranges;  // (id, max) of each range set
    // Ids given a dead zone; only a zero zone is recorded.
    std::vector<int> deadZones;
};

class FakeJoystick final : public JoystickDevice {
public:
    explicit FakeJoystick(JoyScript* s) : s_(s) { ++s_->alive; }
    ~FakeJoystick() override { --s_->alive; }
    // Stops at the first object the visitor refuses and returns false, so the caller sees the
    // enumeration was cut short.
    bool EnumObjects(const std::function<bool(const JoystickObjectInstance&)>& visit) override {
        for (const auto& o : s_->objects)
            if (!visit(o)) return false;
        return true;
    }
    // Accepts only a range symmetric about zero and records its maximum. rangeFails makes every
    // call fail, which lets a test break a device's setup.
    bool SetAxisRange(int id, int32_t min, int32_t max) override {
        if (s_->rangeFails || min != -max) return false;
        s_->ranges.emplace_back(id, max);
        return true;
    }
    bool SetDeadZone(int id, uint32_t dz) override {
        if (dz != 0) return false;
        s_->deadZones.push_back(id);
        return true;
    }
    // Copies the whole scripted state. With readable false the read fails, so a controller can go
    // silent between polls.
    bool Read(JoystickState* state) override {
        if (!s_->readable) return false;
        *state = s_->state;
        return true;
    }

private:
    JoyScript* s_;
};

class FakeBackend final : public InputBackend {
public:
    bool Open() override {
        ++opens;
        return !openFails;
    }
    void Close() override { ++closes; }
    // The bytes are copied even when the read reports failure, so a test can show the input layer
    // ignores the buffer after a failed read.
    bool ReadKeyboard(uint8_t state[256]) override {
        for (int i = 0; i < 256; ++i) state[i] = keys[i];
        return keyboardReads;
    }
    int JoystickCount() override { return int(joys.size()); }
    // at() throws for an index with no script. A refused open still counts as an attempt before
    // returning null.
    std::unique_ptr<JoystickDevice> OpenJoystick(int index) override {
        JoyScript& s = *joys.at(size_t(index));
        ++s.opened;
        if (s.openFails) return nullptr;
        return std::make_unique<FakeJoystick>(&s);
    }

    // Keyboard bytes indexed by scan code; only the high bit 0x80 counts as held.
    uint8_t keys[256] = {};
    bool keyboardReads = true;
    bool openFails = false;
    // Tests expect exactly one Close after a shutdown or a failed open.
    int opens = 0, closes = 0;
    std::vector<std::unique_ptr<JoyScript>> joys;

    // The default pad has X, Y, one other axis and a slider (ids 0, 1, 2, 6), then povs hats and
    // buttons buttons.
    JoyScript& AddPad(bool axes = true, int povs = 1, int buttons = 20) {
        auto s = std::make_unique<JoyScript>();
        if (axes) {
            s->objects.push_back({JoystickObjectKind::XAxis, 0});
            s->objects.push_back({JoystickObjectKind::YAxis, 1});
            s->objects.push_back({JoystickObjectKind::OtherAxis, 2});
            s->objects.push_back({JoystickObjectKind::Slider, 6});
        }
        for (int i = 0; i < povs; ++i) s->objects.push_back({JoystickObjectKind::Pov, i});
        for (int i = 0; i < buttons; ++i) s->objects.push_back({JoystickObjectKind::Button, i});
        joys.push_back(std::move(s));
        // The reference stays valid as more pads are added, because each script lives behind a
        // unique_ptr and growing joys moves only the pointers.
        return *joys.back();
    }
};

// kA, kSpace and the arrows use the same values the window key mapping produces for those keys.
constexpr uint32_t kA = 30, kS = 31, kD = 32, kSpace = 57, kUp = 200, kLeft = 203, kRight = 205, kDown = 208;

struct Tables {
    uint32_t bindings[32];
    uint32_t combo[4];
    uint32_t masks[4];
    Tables() {
        for (auto& b : bindings) b = kKeyCleared;
        for (auto& c : combo) c = kKeyNone;
        for (auto& m : masks) m = 0;
    }
};

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        SetInputBackend(&backend);
        SetDiagonalAssist(0);
    }
    void TearDown() override {
        ShutdownInput();
        SetInputBackend(nullptr);
        SetDiagonalAssist(0);
    }
    // An ASSERT in this helper ends only the helper, so the calling test still runs on after a
    // failed open.
    void Open() { ASSERT_EQ(0u, InitInputDevices(t.bindings, t.combo, t.masks)); }
    InputWord Poll() {
        // Starting from a nonzero pattern shows that PollInputWord writes the word even when the
        // result is zero.
        InputWord w = 0xDEADBEEF;
        EXPECT_EQ(0u, PollInputWord(&w));
        return w;
    }
    // Sets or clears the high bit, the only bit the input layer reads.
    void Hold(uint32_t key, bool down = true) { backend.keys[key] = down ? 0x80 : 0; }
    // Arrow keys drive bits 0..3.
    void BindArrows() {
        t.bindings[0] = kUp;
        t.bindings[1] = kDown;
        t.bindings[2] = kLeft;
        t.bindings[3] = kRight;
    }
    void BindJoystickDirections() {
        t.bindings[0] = kKeyJoyUp;
        t.bindings[1] = kKeyJoyDown;
        t.bindings[2] = kKeyJoyLeft;
        t.bindings[3] = kKeyJoyRight;
    }
    // Only the four arrows are released; other held keys such as A stay as they are.
    void HoldOnly(std::initializer_list<uint32_t> keys) {
        for (uint32_t k : {kUp, kDown, kLeft, kRight}) Hold(k, false);
        for (uint32_t k : keys) Hold(k);
    }

    FakeBackend backend;
    Tables t;
};

TEST_F(Input, KeyboardBindingsSetTheirBits) {
    t.bindings[0] = kUp;
    t.bindings[4] = kA;
    t.bindings[5] = kA;      // two bindings on one key set both bits
    t.bindings[11] = kSpace;
    t.bindings[12] = kKeyNone;
    t.bindings[13] = 245;    // past the joystick codes: nothing
    t.bindings[14] = 254;
    t.bindings[31] = kS;
    Open();
    EXPECT_EQ(0u, Poll());
    Hold(kA);
    EXPECT_EQ((1u << 4) | (1u << 5), Poll());
    Hold(kSpace);
    Hold(kS);
    EXPECT_EQ((1u << 4) | (1u << 5) | (1u << 11) | (1u << 31), Poll());
    // A state byte counts only by its high bit.
    backend.keys[kA] = 0x7F;
    EXPECT_EQ((1u << 11) | (1u << 31), Poll());
    // Codes 245 and above, and key_none, never hold even with every byte set.
    for (auto& k : backend.keys) k = 0x80;
    // With every byte set, A, space, S and up also hold, so only the three bits under test are
    // compared.
    EXPECT_EQ(0u, Poll() & ((1u << 12) | (1u << 13) | (1u << 14)));
}

TEST_F(Input, KeyboardThatDoesNotReadCountsAsNoKeyHeld) {
    t.bindings[4] = kA;
    t.bindings[5] = kKeyJoyButton1;
    JoyScript& pad = backend.AddPad();
    Open();
    Hold(kA);
    pad.state.rgbButtons[0] = 0x80;
    backend.keyboardReads = false;
    EXPECT_EQ(1u << 5, Poll());  // the joystick still works
    backend.keyboardReads = true;
    EXPECT_EQ((1u << 4) | (1u << 5), Poll());
}

TEST_F(Input, JoystickDirectionsUseStrictHalfRangeThresholds) {
    BindJoystickDirections();
    // Axes only: no hats and no buttons.
    JoyScript& pad = backend.AddPad(true, 0, 0);
    Open();
    // The layer gives each axis a range of ±65536, as the enumeration test records, so half the
    // range is 32768. Exactly -32768 gives nothing and -32769 gives up, and the same strict test
    // holds on each side and axis.
    struct Case { int32_t x, y; InputWord word; } cases[] = {
        {0, 0, 0},
        {0, -32768, 0}, {0, -32769, kInputUp},
        {0, 32768, 0}, {0, 32769, kInputDown},
        {-32768, 0, 0}, {-65536, 0, kInputLeft},
        {32768, 0, 0}, {65536, 0, kInputRight},
        {-40000, -40000, kInputUp | kInputLeft},
    };
    for (const Case& c : cases) {
        pad.state.lX = c.x;
        pad.state.lY = c.y;
        EXPECT_EQ(c.word, Poll()) << c.x << "," << c.y;
    }
}

TEST_F(Input, PovHatsGiveDirectionsAndDiagonals) {
    BindJoystickDirections();
    // A pad without axes still counts through its hat.
    JoyScript& pad = backend.AddPad(false, 2, 0);
    Open();
    // Up is at 0, right at 9000, down at 18000 and left at 27000, with diagonals halfway between.
    // Values off those eight points, such as 1000 or 36000, give nothing, and 0xFFFFFFFF is
    // centred.
    struct Case { uint32_t pov; InputWord word; } cases[] = {
        {0xFFFFFFFFu, 0},
        {0, kInputUp}, {4500, kInputUp | kInputRight}, {9000, kInputRight},
        {13500, kInputDown | kInputRight}, {18000, kInputDown}, {22500, kInputDown | kInputLeft},
        {27000, kInputLeft}, {31500, kInputUp | kInputLeft}, {1000, 0}, {36000, 0},
    };
    for (const Case& c : cases) {
        // Using the second hat shows that every reported hat is read, not only the first.
        pad.state.rgdwPOV[1] = c.pov;  // the second hat
        EXPECT_EQ(c.word, Poll()) << c.pov;
    }
    // Only as many hats as the device reported are looked at.
    pad.state.rgdwPOV[1] = 0xFFFFFFFFu;
    // A third hat at 0 would read as up, but the pad reported only two hats.
    pad.state.rgdwPOV[2] = 0;
    EXPECT_EQ(0u, Poll());
    // Axes are ignored on a device that reported none.
    pad.state.lY = -65536;
    EXPECT_EQ(0u, Poll());
}

TEST_F(Input, JoystickButtonsAndAnyJoystickDrivesAnyBinding) {
    // Bindings 4 to 20 take joystick buttons 1 to 17 in order, so button index i sets bit 4 + i.
    for (int i = 0; i < 17; ++i) t.bindings[4 + i] = kKeyJoyButton1 + uint32_t(i);
    JoyScript& first = backend.AddPad();
    JoyScript& second = backend.AddPad();
    Open();
    first.state.rgbButtons[0] = 0x80;
    second.state.rgbButtons[15] = 0x80;
    second.state.rgbButtons[16] = 0x80;  // joy_start
    second.state.rgbButtons[17] = 0x80;  // no binding reaches it
    // The first pad's button 0 gives bit 4; the second pad's buttons 15 and 16 give bits 19 and
    // 20. Bits from different pads are ORed together.
    EXPECT_EQ((1u << 4) | (1u << 19) | (1u << 20), Poll());
    // A controller that cannot be read shows nothing; the others go on.
    second.readable = false;
    EXPECT_EQ(1u << 4, Poll());
    second.readable = true;
    // 0x40 lacks the high bit, so the button counts as released.
    first.state.rgbButtons[0] = 0x40;
    EXPECT_EQ((1u << 19) | (1u << 20), Poll());
}

TEST_F(Input, CombinationKeysOrTheirMasks) {
    BindArrows();
    t.combo[0] = kA;
    t.masks[0] = (1u << 4) | (1u << 5) | (1u << 6);
    t.combo[1] = kS;
    t.masks[1] = 0;  // a mask of 0 changes nothing
    t.combo[2] = kKeyJoyButton1;
    t.masks[2] = 1u << 12;
    t.combo[3] = kD;
    t.masks[3] = kInputUp | kInputDown;  // resolved like held keys
    JoyScript& pad = backend.AddPad();
    Open();
    Hold(kA);
    Hold(kS);
    // A's mask adds bits 4 to 6, which is 0x70. S, with mask 0, adds nothing.
    EXPECT_EQ(0x70u, Poll());
    pad.state.rgbButtons[0] = 0x80;
    // The pad's first button is itself a combination key and adds bit 12: 0x1070.
    EXPECT_EQ(0x1070u, Poll());
    Hold(kA, false);
    pad.state.rgbButtons[0] = 0;
    Hold(kD);
    InputWord w = Poll();
    // D's mask sets up and down together. The opposite-direction rule then keeps one of them, so
    // either is accepted.
    EXPECT_TRUE(w == kInputUp || w == kInputDown) << w;
}

TEST_F(Input, OppositeDirectionsKeepOneByTheRandomGenerator) {
    BindArrows();
    Open();
    HoldOnly({kUp, kDown, kLeft, kRight});
    // The test draws two numbers itself, then reseeds so the poll makes the same two draws. The
    // first draw's low bit picks down over up, and the second picks right over left.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 77u}) {
        std::srand(seed);
        const int r1 = std::rand();
        const int r2 = std::rand();
        std::srand(seed);
        const InputWord w = Poll();
        EXPECT_EQ((r1 & 1) ? kInputDown : kInputUp, w & (kInputUp | kInputDown)) << seed;
        EXPECT_EQ((r2 & 1) ? kInputRight : kInputLeft, w & (kInputLeft | kInputRight)) << seed;
    }
    // Only a pair held together draws a number.
    HoldOnly({kUp, kLeft});
    std::srand(9);
    const int first = std::rand();
    std::srand(9);
    EXPECT_EQ(kInputUp | kInputLeft, Poll());
    // The first number after reseeding is still unused, so the poll drew nothing.
    EXPECT_EQ(first, std::rand());
}

TEST_F(Input, DiagonalAssistPassesThroughTheDiagonalBetweenNeighbours) {
    BindArrows();
    Open();
    SetDiagonalAssist(1);
    HoldOnly({kUp});
    EXPECT_EQ(kInputUp, Poll());
    HoldOnly({kLeft});
    EXPECT_EQ(kInputUp | kInputLeft, Poll());  // one frame up-left
    // The memory is the delivered word (up-left), so left stays left from here.
    EXPECT_EQ(kInputLeft, Poll());
    EXPECT_EQ(kInputLeft, Poll());
    // Between two diagonals: their common direction for a frame.
    HoldOnly({kUp, kLeft});
    Poll();  // left -> up-left: code 0x45, no rule
    HoldOnly({kUp, kRight});
    // Up-left followed by up-right delivers up, the direction they share.
    EXPECT_EQ(kInputUp, Poll());
    // The assist runs only while the flag is exactly 1.
    SetDiagonalAssist(2);
    HoldOnly({kDown});
    EXPECT_EQ(kInputDown, Poll());
    HoldOnly({kRight});
    EXPECT_EQ(kInputRight, Poll());
}

TEST_F(Input, DiagonalAssistTable) {
    BindArrows();
    Open();
    SetDiagonalAssist(1);
    // Turns a direction mask into the arrow keys to hold.
    auto keysFor = [](InputWord dirs) {
        std::vector<uint32_t> k;
        if (dirs & kInputUp) k.push_back(kUp);
        if (dirs & kInputDown) k.push_back(kDown);
        if (dirs & kInputLeft) k.push_back(kLeft);
        if (dirs & kInputRight) k.push_back(kRight);
        return k;
    };
    auto holdDirs = [&](InputWord dirs) {
        for (uint32_t k : {kUp, kDown, kLeft, kRight}) Hold(k, false);
        for (uint32_t k : keysFor(dirs)) Hold(k);
    };
    // The bindings give up=1, down=2, left=4, right=8. Moving between neighbouring directions
    // delivers the diagonal between them (1 then 4 gives 5). Moving between neighbouring diagonals
    // delivers their shared direction (5 then 9 gives 1). Other changes, such as 1 then 2, 0 then
    // 5, 5 then 10 or 4 then 4, pass through unchanged.
    struct Case { InputWord last, now, delivered; } cases[] = {
        {1, 4, 5}, {4, 1, 5}, {2, 4, 6}, {4, 2, 6}, {2, 8, 10}, {8, 2, 10}, {1, 8, 9}, {8, 1, 9},
        {5, 9, 1}, {9, 5, 1}, {9, 10, 8}, {10, 9, 8}, {6, 10, 2}, {10, 6, 2}, {5, 6, 4}, {6, 5, 4},
        {1, 2, 2}, {0, 5, 5}, {5, 10, 10}, {4, 4, 4},
    };
    for (const Case& c : cases) {
        // Reach `last` as a delivered word: from nothing, no rule applies to a plain
        // direction or a diagonal.
        holdDirs(0);
        Poll();
        holdDirs(c.last);
        // If `last` is not delivered exactly, the memory the case relies on would be wrong, so the
        // case stops here.
        ASSERT_EQ(c.last, Poll());
        holdDirs(c.now);
        EXPECT_EQ(c.delivered, Poll()) << std::hex << c.last << "->" << c.now;
    }
}

TEST_F(Input, DisabledInputDeliversZeroAndClearsTheAssistMemory) {
    BindArrows();
    t.bindings[4] = kA;
    Open();
    SetDiagonalAssist(1);
    HoldOnly({kUp});
    Hold(kA);
    EXPECT_EQ(kInputUp | (1u << 4), Poll());
    SetInputEnabled(0);
    // Disabled input delivers zero even while up and A stay held.
    EXPECT_EQ(0u, Poll());
    SetInputEnabled(1);
    HoldOnly({kLeft});
    EXPECT_EQ(kInputLeft | (1u << 4), Poll());  // no up-left: the memory was 0
}

TEST_F(Input, PollWithoutDestinationChangesNothing) {
    BindArrows();
    Open();
    SetDiagonalAssist(1);
    HoldOnly({kUp});
    EXPECT_EQ(kInputUp, Poll());
    HoldOnly({kLeft});
    // A null destination returns 1. The next poll shows the assist memory was left alone.
    EXPECT_EQ(1u, PollInputWord(nullptr));
    EXPECT_EQ(kInputUp | kInputLeft, Poll());  // the memory is still up
}

TEST_F(Input, SetKeyBindingsReplacesAllThreeTablesOrNothing) {
    t.bindings[4] = kA;
    Open();
    Hold(kA);
    Hold(kS);
    EXPECT_EQ(1u << 4, Poll());
    Tables other;
    other.bindings[7] = kS;
    other.combo[0] = kA;
    other.masks[0] = 1u << 9;
    // A call with any null table changes nothing; only all three tables together replace the
    // current ones.
    SetKeyBindings(other.bindings, other.combo, nullptr);
    SetKeyBindings(nullptr, other.combo, other.masks);
    EXPECT_EQ(1u << 4, Poll());
    SetKeyBindings(other.bindings, other.combo, other.masks);
    // S sets bit 7 through its binding, and A sets bit 9 through its combination mask. A's old
    // binding at bit 4 is gone.
    EXPECT_EQ((1u << 7) | (1u << 9), Poll());
}

TEST_F(Input, JoystickEnumerationOpensSixAtMostAndSkipsBrokenOnes) {
    t.bindings[4] = kKeyJoyButton1;
    // The broken pad is index 0, the unopenable one index 1, and seven good pads follow at 2 to 8.
    JoyScript& broken = backend.AddPad();
    broken.rangeFails = true;
    JoyScript& unopenable = backend.AddPad();
    unopenable.openFails = true;
    for (int i = 0; i < 7; ++i) backend.AddPad();
    Open();
    EXPECT_EQ(1, broken.opened);
    EXPECT_EQ(0, broken.alive);  // released at once
    // Pads 2 to 7 are kept. The limit of six counts devices kept, not devices tried.
    for (size_t i = 2; i < 8; ++i) {
        EXPECT_EQ(1, backend.joys[i]->opened) << i;
        EXPECT_EQ(1, backend.joys[i]->alive) << i;
    }
    EXPECT_EQ(0, backend.joys[8]->opened);  // a seventh is never opened
    // Every axis got the range; only X and Y a dead zone.
    const JoyScript& good = *backend.joys[2];
    // Every axis, including the other axis and the slider, gets the range ±65536 in enumeration
    // order.
    EXPECT_EQ((std::vector<std::pair<int, int32_t>>{{0, 65536}, {1, 65536}, {2, 65536}, {6, 65536}}), good.ranges);
    EXPECT_EQ((std::vector<int>{0, 1}), good.deadZones);
    // The sixth opened pad works; the broken one's record went to the next device.
    backend.joys[7]->state.rgbButtons[0] = 0x80;
    EXPECT_EQ(1u << 4, Poll());
    ShutdownInput();
    for (const auto& j : backend.joys) EXPECT_EQ(0, j->alive);
    // Shutdown destroys every kept device and closes the backend once.
    EXPECT_EQ(1, backend.closes);
}

TEST(JoystickObjects, CallbackCountsWhatTheRecordNeeds) {
    JoyScript script;
    JoystickRecord record;
    // The record holds the device the callback sets ranges through.
    record.device = std::make_unique<FakeJoystick>(&script);
    const JoystickObjectInstance objects[] = {
        {JoystickObjectKind::XAxis, 0}, {JoystickObjectKind::YAxis, 1},  {JoystickObjectKind::OtherAxis, 5},
        {JoystickObjectKind::Slider, 6}, {JoystickObjectKind::Slider, 7}, {JoystickObjectKind::Pov, 0},
        {JoystickObjectKind::Button, 0}};
    for (const auto& o : objects) EXPECT_TRUE(EnumJoystickObjectsCallback(o, &record));
    EXPECT_EQ(1, record.hasXAxis);
    EXPECT_EQ(1, record.hasYAxis);
    // The two sliders, ids 6 and 7, give a count of 2. The single hat gives a hat count of 1.
    EXPECT_EQ(2, record.sliderCount);
    EXPECT_EQ(1, record.povCount);
    script.rangeFails = true;
    JoystickRecord other;
    other.device = std::make_unique<FakeJoystick>(&script);
    // A failed range on an axis returns false and leaves the flag unset. A button needs no setup,
    // so it still succeeds. A null record fails.
    EXPECT_FALSE(EnumJoystickObjectsCallback({JoystickObjectKind::XAxis, 0}, &other));
    EXPECT_EQ(0, other.hasXAxis);
    EXPECT_TRUE(EnumJoystickObjectsCallback({JoystickObjectKind::Button, 3}, &other));
    EXPECT_FALSE(EnumJoystickObjectsCallback({JoystickObjectKind::Button, 3}, nullptr));
}

TEST_F(Input, FailedOpenLeavesNothingOpenAndInputSilent) {
    t.bindings[4] = kA;
    backend.AddPad();
    backend.openFails = true;
    EXPECT_EQ(1u, InitInputDevices(t.bindings, t.combo, t.masks));
    // The failed open still calls Close once and never opens a joystick.
    EXPECT_EQ(1, backend.closes);
    EXPECT_EQ(0, backend.joys[0]->opened);
    Hold(kA);
    EXPECT_EQ(0u, Poll());
    EXPECT_EQ(0u, ShutdownInput());  // safe after a failed open
    EXPECT_EQ(0u, ShutdownInput());
}

TEST_F(Input, ShutdownClearsTheBindings) {
    t.bindings[4] = kA;
    Open();
    Hold(kA);
    EXPECT_EQ(1u << 4, Poll());
    ShutdownInput();
    // Shutdown cleared the bindings, so A held still sets nothing.
    EXPECT_EQ(0u, Poll());
    // Missing tables at open count as cleared ones.
    ASSERT_EQ(0u, InitInputDevices(nullptr, nullptr, nullptr));
    for (auto& k : backend.keys) k = 0x80;
    // Even with every key byte set, the word stays zero.
    EXPECT_EQ(0u, Poll());
}

}  // namespace
