// The program's input backend: the keyboard table that the main window's key events
// feed, and game controllers through SDL2's joystick subsystem (SDL owns no window).
#include <SDL.h>

#include <algorithm>
#include <atomic>

#include "emuvs/InputBackend.h"
#include "emuvs/InputKeyboard.h"

namespace {

// Axes beyond these have no place in the state record.
constexpr int kStateAxes = 8;   // X, Y, Z, Rx, Ry, Rz, then two sliders
constexpr int kStateHats = 4;
constexpr int kStateButtons = 128;

// Axis numbers 0 to 7 follow the order of the state record's axis fields: 0 and 1 are X and Y, 2
// to 5 the other axes, and 6 and 7 the sliders.
JoystickObjectKind AxisKind(int axis) {
    if (axis == 0) return JoystickObjectKind::XAxis;
    if (axis == 1) return JoystickObjectKind::YAxis;
    if (axis < 6) return JoystickObjectKind::OtherAxis;
    return JoystickObjectKind::Slider;
}

// Hat positions become hundredths of a degree clockwise from up; centred and any other value give
// the centred 0xFFFFFFFF.
uint32_t HatToPov(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFFu;
    }
}

class SdlJoystick final : public JoystickDevice {
public:
    explicit SdlJoystick(SDL_Joystick* joystick) : joystick_(joystick) {
        // Counts are clamped to what the state record holds, and a negative error count becomes 0,
        // so the loops below never write past the record.
        axes_ = std::min(std::max(SDL_JoystickNumAxes(joystick), 0), kStateAxes);
        hats_ = std::min(std::max(SDL_JoystickNumHats(joystick), 0), kStateHats);
        buttons_ = std::min(std::max(SDL_JoystickNumButtons(joystick), 0), kStateButtons);
    }
    ~SdlJoystick() override { SDL_JoystickClose(joystick_); }

    // Visits the axes, then the hats, then the buttons, each numbered from 0, and stops at the
    // first false.
    bool EnumObjects(const std::function<bool(const JoystickObjectInstance&)>& visit) override {
        for (int a = 0; a < axes_; ++a)
            if (!visit({AxisKind(a), a})) return false;
        for (int h = 0; h < hats_; ++h)
            if (!visit({JoystickObjectKind::Pov, h})) return false;
        for (int b = 0; b < buttons_; ++b)
            if (!visit({JoystickObjectKind::Button, b})) return false;
        return true;
    }

    bool SetAxisRange(int id, int32_t min, int32_t max) override {
        // Only ids of axes this device exposes are accepted, and only a range whose min is below
        // its max.
        if (id < 0 || id >= axes_ || min >= max) return false;
        range_[id] = {min, max};
        return true;
    }

    bool SetDeadZone(int id, uint32_t tenThousandths) override {
        if (id < 0 || id >= axes_ || tenThousandths > 10000) return false;
        deadZone_[id] = tenThousandths;
        return true;
    }

    bool Read(JoystickState* state) override {
        // Joystick events are ignored, so the device state is refreshed here before it is read.
        SDL_JoystickUpdate();
        // A detached device cannot be read. Otherwise the record is reset first, so fields this
        // device lacks keep their defaults: axes 0, hats centred and buttons released.
        if (!SDL_JoystickGetAttached(joystick_)) return false;
        *state = JoystickState{};
        int32_t* axisField[kStateAxes] = {&state->lX,  &state->lY,  &state->lZ,           &state->lRx,
                                          &state->lRy, &state->lRz, &state->rglSlider[0], &state->rglSlider[1]};
        for (int a = 0; a < axes_; ++a) *axisField[a] = Scale(a, SDL_JoystickGetAxis(joystick_, a));
        for (int h = 0; h < hats_; ++h) state->rgdwPOV[h] = HatToPov(SDL_JoystickGetHat(joystick_, h));
        for (int b = 0; b < buttons_; ++b) state->rgbButtons[b] = SDL_JoystickGetButton(joystick_, b) ? 0x80 : 0;
        return true;
    }

private:
    struct Range {
        // These are the bounds Scale uses until SetAxisRange replaces them.
        int32_t min = 0, max = 65535;  // the usual default of a fresh device
    };

    // SDL reports -32768 .. 32767; map that span linearly onto the axis's range.
    int32_t Scale(int axis, Sint16 raw) const {
        // With the range 0..65535, raw −32768 gives 0, raw 0 gives 32768 and raw 32767 gives
        // 65535.
        const Range r = range_[axis];
        const int64_t offset = int64_t(raw) + 32768;  // 0 .. 65535
        const int64_t centreOffset = offset - 32768;
        // A dead zone in ten-thousandths of the half span: 1000 treats any raw value whose
        // magnitude is below 3276.8 as centred, which with range 0..65535 returns the midpoint
        // 32767.
        if (deadZone_[axis] && (centreOffset < 0 ? -centreOffset : centreOffset) * 10000 < int64_t(deadZone_[axis]) * 32768)
            return int32_t((int64_t(r.min) + r.max) / 2);
        // Adding 32767 rounds the division by 65535 to the nearest value instead of truncating it.
        return int32_t(r.min + (offset * (int64_t(r.max) - r.min) + 32767) / 65535);
    }

    SDL_Joystick* joystick_;
    int axes_ = 0, hats_ = 0, buttons_ = 0;
    Range range_[kStateAxes];
    uint32_t deadZone_[kStateAxes] = {};
};

class SdlInputBackend final : public InputBackend {
public:
    bool Open() override {
        // The keyboard is the window's table and always there; without a joystick
        // subsystem the game simply sees no joysticks.
        if (!joystickInit_) {
            // The subsystem is initialised once; if that fails, joystickInit_ stays false, every
            // joystick call reports none, and Open still succeeds.
            joystickInit_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
            if (joystickInit_) SDL_JoystickEventState(SDL_IGNORE);  // states are polled
        }
        return true;
    }

    void Close() override {
        // Only a subsystem that Open initialised is shut down.
        if (joystickInit_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        joystickInit_ = false;
    }

    bool ReadKeyboard(uint8_t state[256]) override {
        ReadKeyboardTable(state);
        return true;
    }

    int JoystickCount() override {
        if (!joystickInit_) return 0;
        // The device list is refreshed before counting; a negative SDL error count reads as no
        // joysticks.
        SDL_JoystickUpdate();
        return std::max(SDL_NumJoysticks(), 0);
    }

    std::unique_ptr<JoystickDevice> OpenJoystick(int index) override {
        if (!joystickInit_) return nullptr;
        // Each SdlJoystick owns its SDL handle and closes it when destroyed.
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (!joystick) return nullptr;
        return std::make_unique<SdlJoystick>(joystick);
    }

private:
    bool joystickInit_ = false;
};

// Null selects the default backend; the atomic lets the backend be swapped from another thread.
std::atomic<InputBackend*> g_backend{nullptr};

}  // namespace

InputBackend& DefaultInputBackend() {
    // Built on first use and kept for the program run.
    static SdlInputBackend backend;
    return backend;
}

void SetInputBackend(InputBackend* backend) { g_backend.store(backend); }

InputBackend& CurrentInputBackend() {
    InputBackend* backend = g_backend.load();
    return backend ? *backend : DefaultInputBackend();
}
