// The start-up error box before the GUI exists: it shows on the display and closes on
// Enter; finding a window by its caption, as the single-instance guard does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "shell/NativeWindow.h"

// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

Window FindTopLevel(Display* display, const char* caption) {
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name && std::strcmp(name, caption) == 0)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

TEST(NativeBox, ShowsAndClosesOnEnter) {
    unsetenv("TOLVEX_NO_MSGBOX");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    auto box = std::async(std::launch::async, [] {
        ShowNativeMessageBox("Box test", u"CEGUIInit() Failed\n服务器域名解析失败");
    });
    Window window = 0;
    // Loading the box's font can take seconds on a busy machine.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(window = FindTopLevel(display, "Box test"))) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(RaiseWindowByCaption("Box test"));
    EXPECT_FALSE(RaiseWindowByCaption("No such window"));

    // The window can carry its caption before the box listens for keys: Enter is sent
    // again until the box has closed.
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = display;
    key.xkey.window = window;
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.keycode = XKeysymToKeycode(display, XK_Return);
    key.xkey.same_screen = True;
    const auto closeLimit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        ASSERT_LT(std::chrono::steady_clock::now(), closeLimit) << "the box did not close on Enter";
        XSendEvent(display, window, True, KeyPressMask, &key);
        XFlush(display);
    } while (box.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready);
    XCloseDisplay(display);
}

TEST(NativeBox, WithoutADisplayOnlyWritesTheLine) {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    testing::internal::CaptureStderr();
    ShowNativeMessageBox("Error", u"Null Device");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Null Device\n");
    EXPECT_FALSE(RaiseWindowByCaption("anything"));
    setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
