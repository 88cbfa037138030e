// What the input layer reads its devices through: a keyboard state table and game
// controllers. The program's backend reads the main window's key events and SDL2's
// joystick subsystem; tests put a scripted one in its place with SetInputBackend.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

// One read of a game controller, in the layout of the classic extended joystick state:
// axes scaled to the range set on them, point-of-view hats in hundredths of a degree
// clockwise from up (0xFFFFFFFF centred), buttons held when their high bit is set.
struct JoystickState {
    int32_t lX = 0, lY = 0, lZ = 0;
    int32_t lRx = 0, lRy = 0, lRz = 0;
    int32_t rglSlider[2] = {0, 0};
    uint32_t rgdwPOV[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint8_t rgbButtons[128] = {};
    int32_t lVX = 0, lVY = 0, lVZ = 0, lVRx = 0, lVRy = 0, lVRz = 0;
    int32_t rglVSlider[2] = {0, 0};
    int32_t lAX = 0, lAY = 0, lAZ = 0, lARx = 0, lARy = 0, lARz = 0;
    int32_t rglASlider[2] = {0, 0};
    int32_t lFX = 0, lFY = 0, lFZ = 0, lFRx = 0, lFRy = 0, lFRz = 0;
    int32_t rglFSlider[2] = {0, 0};
};

enum class JoystickObjectKind : uint8_t { XAxis, YAxis, OtherAxis, Slider, Pov, Button };

// One control of a device as its object enumeration reports it; id is what the
// device's property calls take (the axis, hat or button number).
struct JoystickObjectInstance {
    JoystickObjectKind kind = JoystickObjectKind::Button;
    int id = 0;
};

inline bool IsAxis(JoystickObjectKind kind) {
    return kind == JoystickObjectKind::XAxis || kind == JoystickObjectKind::YAxis ||
           kind == JoystickObjectKind::OtherAxis || kind == JoystickObjectKind::Slider;
}

class JoystickDevice {
public:
    virtual ~JoystickDevice() = default;
    // Calls `visit` for every object in order until it answers false; true when every
    // object was visited.
    virtual bool EnumObjects(const std::function<bool(const JoystickObjectInstance&)>& visit) = 0;
    // The range an axis reports in, and its dead zone in ten-thousandths of that range.
    virtual bool SetAxisRange(int id, int32_t min, int32_t max) = 0;
    virtual bool SetDeadZone(int id, uint32_t tenThousandths) = 0;
    // Acquires, polls and reads the device; false when it cannot be read now.
    virtual bool Read(JoystickState* state) = 0;
};

class InputBackend {
public:
    virtual ~InputBackend() = default;
    // Opens what the keyboard needs; false: no input at all.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // The 256 key state bytes indexed by keyboard scan code (high bit: held); false when
    // the keyboard cannot be read this time.
    virtual bool ReadKeyboard(uint8_t state[256]) = 0;
    // Game controllers attached now, and one of them opened; null when it cannot be.
    virtual int JoystickCount() = 0;
    virtual std::unique_ptr<JoystickDevice> OpenJoystick(int index) = 0;
};

// The program's backend: key events of the main window and SDL2 joysticks.
InputBackend& DefaultInputBackend();
// Replaces the backend the next InitInputDevices uses; nullptr restores the default.
void SetInputBackend(InputBackend* backend);
InputBackend& CurrentInputBackend();
