#include "shell/StartupChecks.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Clock.h"
#include "base/Config.h"
#include "shell/DetectProc.h"
#include "shell/DisplayLoss.h"
#include "shell/NativeWindow.h"

namespace fs = std::filesystem;

namespace {

StartupBoxHook g_boxHook;
int g_depthForTest = -1;
std::string g_sysfsRoot = "/sys";
const volatile std::sig_atomic_t* g_stop = nullptr;

bool Stopping() { return g_stop && *g_stop; }

// A stop request closes an open box and keeps the next from opening: the user asked the
// program to end, not to answer its questions.
void Tell(const char16_t* text) {
    if (Stopping()) return;
    if (g_boxHook)
        g_boxHook(text, false);
    else
        ShowNativeMessageBox("", text, g_stop);
}

bool Ask(const char16_t* text) {
    if (Stopping()) return false;
    return g_boxHook ? g_boxHook(text, true) : AskNativeYesNo("", text, g_stop);
}

// ---- splash ----

constexpr char kSplashPicture[] = "guidata/splash/logo.ppm";
constexpr uint32_t kSplashHoldMs = 2000;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A binary PPM (P6, 8 bits per channel).
bool LoadPicture(const char* path, Picture* out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    if (!(in >> magic >> out->width >> out->height >> maxValue) || magic != "P6" ||
        maxValue != 255 || out->width <= 0 || out->height <= 0 || out->width > 4096 ||
        out->height > 4096)
        return false;
    in.get();
    out->rgb.resize(size_t(out->width) * size_t(out->height) * 3);
    return bool(in.read(reinterpret_cast<char*>(out->rgb.data()), std::streamsize(out->rgb.size())));
}

// The splash runs in a process of its own. The main thread talks to the X server while it
// shows (the colour depth, the start-up boxes, the device), and Xlib connections of two
// threads of one process can take each other's replies: a start-up box aborted with xcb's
// "extra reply data still left in queue" while a splash thread repainted.
pid_t g_splashPid = -1;
int g_splashControl = -1;  // its write end; closing it ends the splash

// One 8-bit channel placed into a true-colour visual's mask (5 or 6 bits at 16 bits a pixel).
unsigned long ToMask(uint8_t value, unsigned long mask) {
    int shift = 0, bits = 0;
    while (mask && !(mask >> shift & 1)) ++shift;
    while (mask >> (shift + bits) & 1) ++bits;
    const unsigned long v = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : static_cast<unsigned long>(value) >> (8 - bits);
    return v << shift;
}

void PaintSplash(Display* display, Window window, const Picture& picture) {
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    GC gc = DefaultGC(display, screen);
    const int depth = DefaultDepth(display, screen);
    if ((visual->c_class != TrueColor && visual->c_class != DirectColor) || depth < 15)
        return;  // the white background stands in
    XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, nullptr,
                                 unsigned(picture.width), unsigned(picture.height), 32, 0);
    if (!image) return;
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * size_t(picture.height)));
    if (!image->data) {
        XDestroyImage(image);
        return;
    }
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* rgb = &picture.rgb[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
            XPutPixel(image, x, y,
                      ToMask(rgb[0], visual->red_mask) | ToMask(rgb[1], visual->green_mask) |
                          ToMask(rgb[2], visual->blue_mask));
        }
    XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(picture.width),
              unsigned(picture.height));
    XDestroyImage(image);  // frees data
}

void Report(int status, char created) {
    while (write(status, &created, 1) < 0 && errno == EINTR) {
    }
    close(status);
}

// The splash's loss of its display: it just ends. Xlib's own end (exit) would run the
// destructors of the program's objects that the splash process copied.
int EndSplash(Display*) { _exit(0); }

// The splash process: creates the window, reports whether it did ('1') or not ('0') on
// `status`, repaints it until `control` closes (the program closed the splash or ended).
[[noreturn]] void RunSplash(int control, int status) {
    XSetIOErrorHandler(EndSplash);
    Picture picture;
    Display* display = LoadPicture(kSplashPicture, &picture) ? XOpenDisplay(nullptr) : nullptr;
    if (!display) {
        Report(status, '0');
        _exit(0);
    }
    const int screen = DefaultScreen(display);
    const int x = (DisplayWidth(display, screen) - picture.width) / 2;
    const int y = (DisplayHeight(display, screen) - picture.height) / 2;
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y,
                                        unsigned(picture.width), unsigned(picture.height), 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XSizeHints* size = XAllocSizeHints();
    size->flags = PPosition | PSize | PMinSize | PMaxSize;
    size->x = x;
    size->y = y;
    size->width = size->min_width = size->max_width = picture.width;
    size->height = size->min_height = size->max_height = picture.height;
    XClassHint* cls = XAllocClassHint();
    cls->res_name = const_cast<char*>("TolVEXLogo");
    cls->res_class = const_cast<char*>("TolVEXLogo");
    Xutf8SetWMProperties(display, window, "TolVEX!Logo", "TolVEX!Logo", nullptr, 0, size,
                         nullptr, cls);
    XFree(size);
    XFree(cls);
    // No frame: the Motif decoration hint, and the splash window type.
    const long motif[5] = {2, 0, 0, 0, 0};
    const Atom motifAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, window, motifAtom, motifAtom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    const Atom splashType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_SPLASH", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&splashType), 1);
    XSelectInput(display, window, ExposureMask);
    XMapRaised(display, window);
    XFlush(display);
    Report(status, '1');
    for (;;) {
        pollfd waits[2] = {{control, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
        if (!XPending(display) && poll(waits, 2, 100) < 0 && errno != EINTR) break;
        if (waits[0].revents) break;  // closed: the program is done with the splash
        bool paint = false;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.count == 0) paint = true;
        }
        if (paint) {
            PaintSplash(display, window, picture);
            XFlush(display);
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    _exit(0);
}

// Waits up to `ms` for the splash process to end, then ends it.
void ReapSplash(pid_t pid, uint32_t ms) {
    const uint32_t start = platform::TickCount();
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (platform::TicksSince(platform::TickCount(), start) >= ms) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        platform::SleepMs(5);
    }
}

// ---- display adapter ----

std::string ReadFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

void SetStartupStopFlag(const volatile std::sig_atomic_t* stop) { g_stop = stop; }
void SetStartupBoxHook(StartupBoxHook hook) { g_boxHook = std::move(hook); }
void SetScreenDepthForTest(int depth) { g_depthForTest = depth; }
void SetSysfsRoot(const std::string& root) { g_sysfsRoot = root; }

void ShowSplash() {
    if (g_splashPid > 0) return;
    int control[2], status[2];
    if (pipe2(control, O_CLOEXEC) != 0) return;
    if (pipe2(status, O_CLOEXEC) != 0) {
        close(control[0]);
        close(control[1]);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(control[1]);
        close(status[0]);
        RunSplash(control[0], status[1]);
    }
    close(control[0]);
    close(status[1]);
    char created = '0';
    ssize_t got;
    while ((got = read(status[0], &created, 1)) < 0 && errno == EINTR) {
    }
    close(status[0]);
    if (pid < 0 || got != 1 || created != '1') {
        close(control[1]);
        if (pid > 0) ReapSplash(pid, 5000);
        return;
    }
    g_splashPid = pid;
    g_splashControl = control[1];
}

void CloseSplash() {
    if (g_splashPid <= 0) return;
    // Held for the user to see; after the display's loss there is nothing to see.
    if (!DisplayLost()) platform::SleepMs(kSplashHoldMs);
    close(g_splashControl);
    ReapSplash(g_splashPid, 5000);
    g_splashPid = -1;
    g_splashControl = -1;
}

uint32_t CheckColorDepth() {
    int depth = g_depthForTest;
    if (depth < 0) {
        // Without a display the device cannot open either, and says so itself.
        Display* display = OpenDisplay();
        if (!display) return 0;
        depth = DefaultDepth(display, DefaultScreen(display));
        CloseDisplay(display);
    }
    if (depth == 0) {
        Tell(u"获取显示设置失败");
        return 0;
    }
    if (depth >= 24) return 0;
    if (!Ask(u"平台可能需要32位色才能运行，是否设置成32位色？")) return 0;
    Tell(u"设置成32位色失败");
    return 1;
}

void DetectDownloadPrograms() {
    struct Row {
        const char16_t* search;
        const char16_t* display;
    };
    static const Row kRows[7] = {
        {u"emule", u"电驴"},          {u"bitcomet", u"BT下载"}, {u"thunder5", u"迅雷"},
        {u"flashget", u"网际快车"},   {u"ppsap", u"PPSAP.exe"}, {u"peer", u"peer.exe"},
        {u"thunder", u"迅雷"},
    };
    // Each as found: a Yes closes these processes, not whatever has their ids by then.
    ProcessIdentity found[7];
    std::u16string list;
    for (size_t i = 0; i < 7; ++i) {
        found[i] = FindProcessByName(kRows[i].search, true);
        if (found[i].pid) list += std::u16string(kRows[i].display) + u"，";
    }
    if (list.empty()) return;
    const std::u16string text = u"检测到您开着" + list +
                                u"如果正在下载或者上传，\n将严重影响网络速度和游戏品质，"
                                u"是否全部关闭（点“是”关闭）？";
    if (!Ask(text.c_str())) return;
    for (const ProcessIdentity& process : found)
        if (process.pid) CloseDownloadPrograms(process, true);
}

uint32_t CheckDisplayAdapter() {
    std::error_code ec;
    fs::directory_iterator it(fs::path(g_sysfsRoot) / "bus/pci/devices", ec);
    if (ec) return 1;
    bool nvidia = false, generic = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path device = it->path();
        // PCI base class 0x03: display controller.
        if (ReadFirstLine(device / "class").rfind("0x03", 0) != 0) continue;
        if (ReadFirstLine(device / "vendor") != "0x10de") continue;
        nvidia = true;
        // No bound driver: the generic frame buffer runs the adapter.
        if (!fs::exists(fs::symlink_status(device / "driver", ec))) generic = true;
    }
    if (!nvidia) return 0;
    if (g_config.useopengl == 0 && IsWindowsXp() &&
        Ask(u"对于Nvidia的显卡建议设置OpenGL，否则可能出现字体模糊等界面问题，是否设置OpenGL？")) {
        Tell(u"OpenGL设置成功，如果存在问题，请google \"nvidia driver\"（不含双引号），下载新版本驱动安装");
        g_config.useopengl = 1;
    }
    if (generic && (g_config.useopengl == 1 || !IsWindowsXp())) {
        Tell(u"您的显卡驱动需要升级，请google \"nvidia driver\"（不含双引号），下载安装");
        g_config.useopengl = 0;
    }
    return 0;
}
