// The message box TLMsgBox: every question, notice and wait indicator of the GUI.
//
// ShowMsgBox opens the box (layout "TLMsgBox.layout") over the root window `background_wnd`,
// disables the owner window while it is shown and returns at once; the user's choice comes
// back through the close callback, called after the box is gone. Style bits combine:
//   0x01 OK button, 0x02 Exit button, 0x04 the text field is an editable answer,
//   0x08 the verification image (when one was registered with SetMsgBoxCaptcha),
//   0x10 with 0x04: focus the answer field and empty it,
//   0x20 busy box: a spinner every 100 ms on timer channel 3 while the poll callback is asked
//        whether the work is done; the box closes itself when it is.
// Results: 1 OK (Return on a read-only box with OK), 2 Exit (Escape when Exit is shown),
// 0x20 the poll reported completion.
//
// With 0x10 the field starts empty even when a text is given, so that a prompt never ends
// up in the answer.
//
// One box is shown at a time: a box asked for while another is open waits and opens when
// the first has closed (its owner, if destroyed meanwhile, is left out). The root window as
// owner is not disabled (the box is its child). Without a GUI or the layout the text goes to
// stderr and the box reports Exit at once.
//
// Main thread only; worker threads hand a request over through a one-shot timer.
#pragma once
#include <cstdint>

namespace CEGUI {
class Window;
}

constexpr uint32_t kMsgBoxOk = 0x01;
constexpr uint32_t kMsgBoxExit = 0x02;
constexpr uint32_t kMsgBoxAnswer = 0x04;
constexpr uint32_t kMsgBoxCaptcha = 0x08;
constexpr uint32_t kMsgBoxFocus = 0x10;
constexpr uint32_t kMsgBoxBusy = 0x20;

constexpr uint32_t kMsgBoxResultOk = 1;
constexpr uint32_t kMsgBoxResultExit = 2;
constexpr uint32_t kMsgBoxResultDone = 0x20;

// The timer channel of the busy animation; pausing channel 0 leaves it running.
constexpr int kMsgBoxTimerChannel = 3;

using MsgBoxCloseCallback = void (*)(uint32_t result, uintptr_t argument);
// Nonzero when the awaited work is done.
using MsgBoxPollCallback = uint32_t (*)(uintptr_t argument);

// caption and text may be null (shown empty). With an answer buffer of answerSize (>= 1)
// characters, OK stores the field's content there (cut to answerSize - 1, terminated) and
// Exit empties it. x and y place the box in pixels inside the root window; -1 keeps the
// layout's centred position.
void ShowMsgBox(CEGUI::Window* owner, const char16_t* caption, const char16_t* text,
                char16_t* answer, int32_t answerSize, uint32_t style, int32_t x = -1,
                int32_t y = -1, MsgBoxCloseCallback onClose = nullptr,
                uintptr_t closeArgument = 0, MsgBoxPollCallback poll = nullptr,
                uintptr_t pollArgument = 0);

// Removes the open box and reports `result` to its close callback; nothing when none is open.
void CloseMsgBox(uint32_t result);

// Registers the verification image: `pixels` (RGBA, width x height, owned by the caller and
// read each time a box with style 0x08 opens) goes into the texture of `imageset`.
void SetMsgBoxCaptcha(const uint8_t* pixels, int32_t width, int32_t height, const char* imageset);

// One step of the busy animation (the timer callback; its argument is ignored).
void MsgBoxBusyTick(uintptr_t argument);

bool IsMsgBoxOpen();
