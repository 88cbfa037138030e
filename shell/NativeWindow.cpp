#include "shell/NativeWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/TextConv.h"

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

// Top-level windows, and one level below them for window managers that reparent.
Window FindByCaption(Display* display, Window parent, const char* caption, int depth) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = count; i-- > 0 && !found;)
        if (HasCaption(display, children[i], caption)) found = children[i];
    for (unsigned int i = count; i-- > 0 && !found && depth > 0;)
        found = FindByCaption(display, children[i], caption, depth - 1);
    if (children) XFree(children);
    return found;
}

// Splits at line breaks and wraps long lines by character count.
std::vector<std::string> BoxLines(const std::u16string& text, size_t width) {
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
        line += c;
        if (line.size() >= width) flush();
    }
    if (!line.empty() || lines.empty()) flush();
    return lines;
}

void RunBox(Display* display, const char* caption, const std::u16string& text) {
    const int screen = DefaultScreen(display);
    const std::vector<std::string> lines = BoxLines(text, 52);
    const int lineHeight = 18, width = 420;
    const int height = 70 + lineHeight * int(lines.size());
    const int x = (DisplayWidth(display, screen) - width) / 2;
    const int y = (DisplayHeight(display, screen) - height) / 2;
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width,
                                        height, 1, BlackPixel(display, screen),
                                        WhitePixel(display, screen));
    Xutf8SetWMProperties(display, window, caption, caption, nullptr, 0, nullptr, nullptr,
                         nullptr);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSelectInput(display, window, ExposureMask | KeyPressMask | ButtonReleaseMask);
    XMapRaised(display, window);

    // A font set draws UTF-8 where the fonts have the glyphs; else the core font.
    const std::string oldLocale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    char** missing = nullptr;
    int missingCount = 0;
    char* fallback = nullptr;
    XFontSet fonts = XSupportsLocale()
                         ? XCreateFontSet(display, "-*-*-medium-r-normal--14-*-*-*-*-*-*-*,*",
                                          &missing, &missingCount, &fallback)
                         : nullptr;
    if (missing) XFreeStringList(missing);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));

    const int buttonW = 80, buttonH = 26;
    const int buttonX = (width - buttonW) / 2, buttonY = height - buttonH - 12;
    auto draw = [&](Drawable d, int tx, int ty, const std::string& s) {
        if (fonts)
            Xutf8DrawString(display, d, fonts, gc, tx, ty, s.c_str(), int(s.size()));
        else
            XDrawString(display, d, gc, tx, ty, s.c_str(), int(s.size()));
    };
    for (bool open = true; open;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            if (event.xexpose.count) break;
            XClearWindow(display, window);
            for (size_t i = 0; i < lines.size(); ++i)
                draw(window, 16, 28 + lineHeight * int(i), lines[i]);
            XDrawRectangle(display, window, gc, buttonX, buttonY, buttonW, buttonH);
            draw(window, buttonX + 32, buttonY + 18, "OK");
            break;
        case KeyPress: {
            KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space)
                open = false;
            break;
        }
        case ButtonRelease:
            if (event.xbutton.x >= buttonX && event.xbutton.x < buttonX + buttonW &&
                event.xbutton.y >= buttonY && event.xbutton.y < buttonY + buttonH)
                open = false;
            break;
        case ClientMessage:
            if (Atom(event.xclient.data.l[0]) == deleteWindow) open = false;
            break;
        }
    }
    XFreeGC(display, gc);
    if (fonts) XFreeFontSet(display, fonts);
    std::setlocale(LC_CTYPE, oldLocale.c_str());
    XDestroyWindow(display, window);
}

}  // namespace

void ShowNativeMessageBox(const char* caption, const char16_t* text) {
    const std::u16string body = text ? std::u16string(text) : std::u16string();
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", U16ToUtf8(body).c_str());
    if (std::getenv("TOLVEX_NO_MSGBOX")) return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    {
        XErrorsIgnored ignored;
        RunBox(display, caption ? caption : "", body);
    }
    XCloseDisplay(display);
}

bool RaiseWindowByCaption(const char* caption) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool found = false;
    {
        XErrorsIgnored ignored;
        const Window root = DefaultRootWindow(display);
        if (Window window = FindByCaption(display, root, caption, 1)) {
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
    XCloseDisplay(display);
    return found;
}
