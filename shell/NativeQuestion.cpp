/*
 * Asks a yes/no question in a plain X11 window, independent of CEGUI. AskNativeYesNo always echoes
 * the caption and text to stderr. Unless the environment variable is set or no display opens, it
 * then runs Ask on a fresh display connection while X errors are ignored. Ask builds a centred
 * window with wrapped lines and two drawn buttons, and it loops on events until a key, click or
 * window close decides the answer.
 */
#include "shell/NativeQuestion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/TextConv.h"

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Drops carriage returns and breaks at line feeds and every width UTF-16 units. For example, 85
// characters at width 40 give lines of 40, 40 and 5.
std::vector<std::string> Lines(const std::u16string& text, size_t width) {
    std::vector<std::string> lines;
    std::u16string line;
    for (char16_t c : text) {
        if (c == u'\r') continue;
        if (c != u'\n') line += c;
        if (c == u'\n' || line.size() >= width) {
            lines.push_back(U16ToUtf8(line));
            line.clear();
        }
    }
    // Empty text still yields one empty line, so the window always has at least one text row.
    if (!line.empty() || lines.empty()) lines.push_back(U16ToUtf8(line));
    return lines;
}

bool Ask(Display* display, const char* caption, const std::u16string& text) {
    const int screen = DefaultScreen(display);
    const std::vector<std::string> lines = Lines(text, 40);
    const int lineHeight = 18, width = 460;
    // For example, 3 lines give a height of 124, so the buttons sit at y 86, with Yes at x 140 and
    // No at x 240.
    const int height = 70 + lineHeight * int(lines.size());
    Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), (DisplayWidth(display, screen) - width) / 2,
        (DisplayHeight(display, screen) - height) / 2, width, height, 1,
        BlackPixel(display, screen), WhitePixel(display, screen));
    Xutf8SetWMProperties(display, window, caption, caption, nullptr, 0, nullptr, nullptr, nullptr);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSelectInput(display, window, ExposureMask | KeyPressMask | ButtonReleaseMask);
    XMapRaised(display, window);

    // The old locale name is copied before switching, because the string setlocale returns may be
    // overwritten by the next call; the locale is restored after the loop.
    const std::string oldLocale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    char** missing = nullptr;
    int missingCount = 0;
    char* fallback = nullptr;
    // Without locale support there is no font set, and draw falls back to XDrawString with the
    // UTF-8 bytes.
    XFontSet fonts = XSupportsLocale()
                         ? XCreateFontSet(display, "-*-*-medium-r-normal--14-*-*-*-*-*-*-*,*",
                                          &missing, &missingCount, &fallback)
                         : nullptr;
    if (missing) XFreeStringList(missing);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    auto draw = [&](int x, int y, const std::string& s) {
        if (fonts)
            Xutf8DrawString(display, window, fonts, gc, x, y, s.c_str(), int(s.size()));
        else
            XDrawString(display, window, gc, x, y, s.c_str(), int(s.size()));
    };
    const int bw = 80, bh = 26, by = height - bh - 12;
    const int yesX = width / 2 - bw - 10, noX = width / 2 + 10;
    int answer = -1;
    while (answer < 0) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            // A nonzero count means more Expose events follow, so the window is redrawn only on
            // the last one.
            if (event.xexpose.count) break;
            XClearWindow(display, window);
            for (size_t i = 0; i < lines.size(); ++i) draw(16, 28 + lineHeight * int(i), lines[i]);
            XDrawRectangle(display, window, gc, yesX, by, bw, bh);
            XDrawRectangle(display, window, gc, noX, by, bw, bh);
            draw(yesX + 28, by + 18, "Yes");
            draw(noX + 32, by + 18, "No");
            break;
        case KeyPress: {
            // Index 0 is the unshifted keysym, so Shift+Y still counts as y.
            const KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_y || key == XK_Return || key == XK_KP_Enter) answer = 1;
            if (key == XK_n || key == XK_Escape) answer = 0;
            break;
        }
        case ButtonRelease: {
            const int x = event.xbutton.x, y = event.xbutton.y;
            if (y >= by && y < by + bh && x >= yesX && x < yesX + bw) answer = 1;
            if (y >= by && y < by + bh && x >= noX && x < noX + bw) answer = 0;
            break;
        }
        case ClientMessage:
            // Closing the window through the window manager counts as No.
            if (Atom(event.xclient.data.l[0]) == deleteWindow) answer = 0;
            break;
        }
    }
    XFreeGC(display, gc);
    if (fonts) XFreeFontSet(display, fonts);
    std::setlocale(LC_CTYPE, oldLocale.c_str());
    XDestroyWindow(display, window);
    return answer == 1;
}

}  // namespace

bool AskNativeYesNo(const char* caption, const char16_t* text) {
    const std::u16string body = text ? std::u16string(text) : std::u16string();
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", U16ToUtf8(body).c_str());
    // Set, this variable answers No without opening any window, after the stderr echo.
    if (std::getenv("TOLVEX_NO_MSGBOX")) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // X errors during the dialog are swallowed, and the previous handler is restored before the
    // display closes.
    auto previous = XSetErrorHandler(IgnoreXError);
    const bool yes = Ask(display, caption ? caption : "", body);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return yes;
}
