#include "shell/NativeWindow.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "shell/DetectProc.h"
#include "shell/DisplayLoss.h"
#include "base/TextConv.h"

namespace {

// Windows can vanish while we look at them; such errors must not end the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class XErrorsIgnored {
public:
    XErrorsIgnored() : previous_(XSetErrorHandler(IgnoreXError)) {}
    ~XErrorsIgnored() { XSetErrorHandler(previous_); }

private:
    int (*previous_)(Display*, XErrorEvent*);
};

bool HasCaption(Display* display, Window window, const char* caption) {
    char* name = nullptr;
    bool match = XFetchName(display, window, &name) && name && std::strcmp(name, caption) == 0;
    if (name) XFree(name);
    return match;
}

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// Whether process `pid` made the window (the X server's word, the window's own claim only
// where it has none) and gave it this machine's name as MarkWindowOfThisProcess does. The
// window itself is asked, not a frame around it, which is the window manager's.
bool IsWindowOf(Display* display, Window window, long pid, const std::string& host) {
    bool match = WindowProcessId(display, window) == pid;
    XTextProperty machine{};
    if (match && XGetWMClientMachine(display, window, &machine) && machine.value) {
        match = machine.format == 8 &&
                std::string(reinterpret_cast<const char*>(machine.value), machine.nitems) == host;
        XFree(machine.value);
    } else {
        match = false;
    }
    return match;
}

// Top-level windows, and one level below them for window managers that reparent; the
// topmost first.
Window FindWindowOf(Display* display, Window parent, const char* caption, long pid, const std::string& host,
                    int depth) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = count; i-- > 0 && !found;)
        if (HasCaption(display, children[i], caption) && IsWindowOf(display, children[i], pid, host))
            found = children[i];
    for (unsigned int i = count; i-- > 0 && !found && depth > 0;)
        found = FindWindowOf(display, children[i], caption, pid, host, depth - 1);
    if (children) XFree(children);
    return found;
}

// The shipped CJK font (else Debian's copy of it) made known to fontconfig and chosen by
// name: the core fonts of the X server have no Chinese glyphs.
XftFont* OpenBoxFont(Display* display, int screen) {
    const std::string shipped = (platform::ProgramFolder() / "guidata/fonts/wqy-microhei.ttc").string();
    for (const std::string& file : {shipped, std::string("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec) &&
            FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())))
            break;
    }
    return XftFontOpen(display, screen, XFT_FAMILY, XftTypeString, "WenQuanYi Micro Hei", XFT_PIXEL_SIZE,
                       XftTypeDouble, 15.0, nullptr);
}

int TextWidth(Display* display, XftFont* font, const std::string& utf8) {
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, font, reinterpret_cast<const FcChar8*>(utf8.data()), int(utf8.size()), &extents);
    return extents.xOff;
}

// Splits at line breaks and wraps lines that do not fit `width` pixels.
std::vector<std::string> BoxLines(Display* display, XftFont* font, const std::u16string& text, int width) {
    std::vector<std::string> lines;
    std::u16string line;
    auto flush = [&] {
        lines.push_back(U16ToUtf8(line));
        line.clear();
    };
    for (char16_t c : text) {
        if (c == u'\r') continue;
        if (c == u'\n') {
            flush();
            continue;
        }
        if (!line.empty() && TextWidth(display, font, U16ToUtf8(line + c)) > width) flush();
        line += c;
    }
    if (!line.empty() || lines.empty()) flush();
    return lines;
}

// Waits for X events, or up to `ms` for the stop flag; a signal ends the wait at once.
void WaitForEvents(Display* display, int ms) {
    if (XPending(display) || DisplayLost()) return;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, ms);
}

// One button of a box: its label, the answer it gives, and the keys that press it.
struct BoxButton {
    const char* label;
    int answer;
    std::vector<KeySym> keys;
};

// The box both start-up dialogs share: the text in the shipped CJK font over a row of
// buttons. Returns the answer of the button pressed, `closed` for the close box, a key
// that presses no button but closes, the stop flag, or the display's loss.
int RunBox(Display* display, const char* caption, const std::u16string& text,
           const std::vector<BoxButton>& buttons, const std::vector<KeySym>& closeKeys, int closed,
           const volatile std::sig_atomic_t* stop) {
    const int screen = DefaultScreen(display);
    XftFont* font = OpenBoxFont(display, screen);
    if (!font) return closed;  // nothing to draw with: the stderr line has to do
    const int width = 420, margin = 16;
    const std::vector<std::string> lines = BoxLines(display, font, text, width - 2 * margin);
    const int lineHeight = font->ascent + font->descent + 3;
    const int buttonW = 80, buttonH = 26, gap = 20;
    const int height = margin + lineHeight * int(lines.size()) + 16 + buttonH + 12;
    const int x = (DisplayWidth(display, screen) - width) / 2;
    const int y = (DisplayHeight(display, screen) - height) / 2;
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width,
                                        height, 1, BlackPixel(display, screen),
                                        WhitePixel(display, screen));
    // Listen before the caption goes out: whoever finds the box by its caption may press
    // a key at once.
    XSelectInput(display, window, ExposureMask | KeyPressMask | ButtonReleaseMask);
    MarkWindowOfThisProcess(display, window);
    Xutf8SetWMProperties(display, window, caption, caption, nullptr, 0, nullptr, nullptr,
                         nullptr);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapRaised(display, window);

    Visual* visual = DefaultVisual(display, screen);
    Colormap colormap = DefaultColormap(display, screen);
    XftDraw* draw = XftDrawCreate(display, window, visual, colormap);
    XftColor black{};
    XRenderColor opaqueBlack{0, 0, 0, 0xFFFF};
    XftColorAllocValue(display, visual, colormap, &opaqueBlack, &black);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));

    // The buttons centred in one row.
    const int rowW = int(buttons.size()) * buttonW + (int(buttons.size()) - 1) * gap;
    const int firstX = (width - rowW) / 2, buttonY = height - buttonH - 12;
    auto buttonX = [&](size_t i) { return firstX + int(i) * (buttonW + gap); };
    auto drawText = [&](int tx, int baseline, const std::string& s) {
        XftDrawStringUtf8(draw, &black, font, tx, baseline, reinterpret_cast<const FcChar8*>(s.data()),
                          int(s.size()));
    };
    auto has = [](const std::vector<KeySym>& keys, KeySym key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    int answer = closed;
    for (bool open = true; open;) {
        if ((stop && *stop) || DisplayLost()) break;
        WaitForEvents(display, 100);
        while (open && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case Expose:
                if (event.xexpose.count) break;
                XClearWindow(display, window);
                for (size_t i = 0; i < lines.size(); ++i)
                    drawText(margin, margin + font->ascent + lineHeight * int(i), lines[i]);
                for (size_t i = 0; i < buttons.size(); ++i) {
                    XDrawRectangle(display, window, gc, buttonX(i), buttonY, buttonW, buttonH);
                    drawText(buttonX(i) + (buttonW - TextWidth(display, font, buttons[i].label)) / 2,
                             buttonY + (buttonH + font->ascent - font->descent) / 2, buttons[i].label);
                }
                break;
            case KeyPress: {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                for (const BoxButton& b : buttons)
                    if (open && has(b.keys, key)) {
                        answer = b.answer;
                        open = false;
                    }
                if (open && has(closeKeys, key)) open = false;
                break;
            }
            case ButtonRelease:
                for (size_t i = 0; i < buttons.size(); ++i)
                    if (event.xbutton.x >= buttonX(i) && event.xbutton.x < buttonX(i) + buttonW &&
                        event.xbutton.y >= buttonY && event.xbutton.y < buttonY + buttonH) {
                        answer = buttons[i].answer;
                        open = false;
                    }
                break;
            case ClientMessage:
                if (Atom(event.xclient.data.l[0]) == deleteWindow) open = false;
                break;
            }
        }
    }
    // A lost server took the box's resources with it.
    if (DisplayLost()) return answer;
    XFreeGC(display, gc);
    XftColorFree(display, visual, colormap, &black);
    XftDrawDestroy(draw);
    XftFontClose(display, font);
    XDestroyWindow(display, window);
    return answer;
}

// Writes the stderr line, then runs the box when a display can be opened; `closed` without one.
int ShowBox(const char* caption, const char16_t* text, const std::vector<BoxButton>& buttons,
            const std::vector<KeySym>& closeKeys, int closed, const volatile std::sig_atomic_t* stop) {
    const std::u16string body = text ? std::u16string(text) : std::u16string();
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", U16ToUtf8(body).c_str());
    if (std::getenv("TOLVEX_NO_MSGBOX")) return closed;
    Display* display = OpenDisplay();
    if (!display) return closed;
    int answer = closed;
    {
        XErrorsIgnored ignored;
        answer = RunBox(display, caption ? caption : "", body, buttons, closeKeys, closed, stop);
    }
    CloseDisplay(display);
    return answer;
}

}  // namespace

void ShowNativeMessageBox(const char* caption, const char16_t* text,
                          const volatile std::sig_atomic_t* stop) {
    ShowBox(caption, text, {{"OK", 1, {XK_Return, XK_KP_Enter, XK_space}}}, {XK_Escape}, 0, stop);
}

bool AskNativeYesNo(const char* caption, const char16_t* text, const volatile std::sig_atomic_t* stop) {
    const std::vector<BoxButton> buttons = {{"Yes", 1, {XK_y, XK_Return, XK_KP_Enter}},
                                            {"No", 0, {XK_n, XK_Escape}}};
    return ShowBox(caption, text, buttons, {}, 0, stop) == 1;
}

void MarkWindowOfThisProcess(Display* display, unsigned long window) {
    if (!display || !window) return;
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    std::string host = HostName();
    char* names[] = {host.data()};
    XTextProperty machine{};
    if (!host.empty() && XStringListToTextProperty(names, 1, &machine)) {
        XSetWMClientMachine(display, window, &machine);
        XFree(machine.value);
    }
    XFlush(display);
}

bool RaiseProcessWindow(const char* caption, long pid) {
    if (pid <= 0) return false;
    Display* display = OpenDisplay();
    if (!display) return false;
    bool found = false;
    {
        XErrorsIgnored ignored;
        const Window root = DefaultRootWindow(display);
        if (Window window = FindWindowOf(display, root, caption, pid, HostName(), 1)) {
            found = true;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 1;  // from an application
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &event);
            XMapRaised(display, window);
            XSync(display, False);
        }
    }
    CloseDisplay(display);
    return found;
}
