#include "shell/DetectProc.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Clock.h"
#include "base/TextConv.h"
#include "shell/DisplayLoss.h"

namespace {

constexpr uint32_t kCloseWaitMs = 5000;

std::string InitialProcRoot() {
    const char* root = std::getenv("TOLVEX_PROC_ROOT");
    return root && root[0] ? root : "/proc";
}

std::string& Root() {
    static std::string root = InitialProcRoot();
    return root;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Base name of the process's executable; its command name when the link is unreadable.
std::string ProcessName(const std::string& pid) {
    char target[4096];
    const ssize_t n = readlink((Root() + "/" + pid + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, size_t(n));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return path.substr(path.rfind('/') + 1);
    }
    std::ifstream comm(Root() + "/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Gone, or only a zombie waiting for its parent.
bool ProcessEnded(pid_t pid) {
    std::ifstream stat(Root() + "/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

bool CardinalProperty(Display* display, Window window, const char* name,
                      std::vector<unsigned long>* out) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
        !data)
        return false;
    const bool ok = format == 32;
    if (ok) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out->assign(values, values + count);
    }
    XFree(data);
    return ok;
}

// The process id the window names itself (_NET_WM_PID: one CARDINAL); 0 without one.
long ClaimedProcessId(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        pid = long(*reinterpret_cast<const unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// The process of the client that made resource `xid` (the client its id's base names), as
// the X server learnt it from the connection; 0 where the server cannot say (a client over
// TCP).
long ServerProcessId(Display* display, XID xid) {
    XResClientIdSpec spec{xid, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    long pid = 0;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success) return 0;
    for (long i = 0; i < count && pid <= 0; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) pid = long(XResGetClientPid(&ids[i]));
    XResClientIdsDestroy(count, ids);
    return pid > 0 ? pid : 0;
}

// Whether the server's process ids are this machine's: it has client ids (X-Resource 1.2)
// and names this process as the owner of our own connection. Not so over a forwarded or
// remote display, or from another process id namespace, where its ids name other processes.
bool ServerNamesOurProcesses(Display* display) {
    int events = 0, errors = 0, major = 0, minor = 0;
    if (!XResQueryExtension(display, &events, &errors) || !XResQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 2))
        return false;
    // Xlib made the default GC for us: its id has our connection's base.
    const XID own = XGContextFromGC(DefaultGC(display, DefaultScreen(display)));
    return ServerProcessId(display, own) == long(getpid());
}

}  // namespace

long WindowProcessId(Display* display, unsigned long window) {
    // Any client can write _NET_WM_PID, on its own windows or another's. Where the server
    // names our processes its word is the only one: a window it names no process for came
    // over TCP (another user through the display's port can), and its claim proves nothing.
    if (ServerNamesOurProcesses(display)) return ServerProcessId(display, window);
    return ClaimedProcessId(display, window);
}

CWindowIterator::CWindowIterator(Display* display, size_t capacity)
    : display_(display), capacity_(capacity) {
    assert(capacity > 0 && "nAlloc>0");
    windows_.reserve(capacity_);
}

bool CWindowIterator::OnWindow(unsigned long window) {
    if (count_ < capacity_ && IsMatch(window)) {
        windows_.push_back(window);
        ++count_;
    }
    return true;
}

bool CWindowIterator::IsMatch(unsigned long) { return true; }

unsigned long CWindowIterator::First() {
    windows_.clear();
    count_ = current_ = 0;
    if (!display_) return 0;
    auto previous = XSetErrorHandler(IgnoreXError);
    // The window manager's list of client windows; without one, the root's children.
    std::vector<unsigned long> all;
    const Window root = DefaultRootWindow(display_);
    if (!CardinalProperty(display_, root, "_NET_CLIENT_LIST", &all)) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, root, &r, &parent, &children, &n) && children) {
            all.assign(children, children + n);
            XFree(children);
        }
    }
    for (unsigned long window : all)
        if (!OnWindow(window)) break;
    XSetErrorHandler(previous);
    return Next();
}

unsigned long CWindowIterator::Next() {
    return current_ < count_ ? windows_[current_++] : 0;
}

CMainWindowIterator::CMainWindowIterator(Display* display, pid_t pid, bool visibleOnly,
                                         size_t capacity)
    : CWindowIterator(display, capacity), pid_(pid), visibleOnly_(visibleOnly) {}

bool CMainWindowIterator::IsMatch(unsigned long window) {
    if (visibleOnly_) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes) ||
            attributes.map_state != IsViewable)
            return false;
    }
    return pid_t(WindowProcessId(display_, window)) == pid_;
}

void SendCloseRequests(Display* display, CWindowIterator& windows) {
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (unsigned long w = windows.First(); w; w = windows.Next()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &event);
    }
    XSync(display, False);
}

void SetProcRoot(const std::string& root) { Root() = root.empty() ? "/proc" : root; }

const std::string& ProcRoot() { return Root(); }

pid_t FindProcessByName(const char16_t* name, bool withExe) {
    if (!name || !name[0]) return 0;
    const std::string wanted = Lower(U16ToUtf8(name));
    const std::string wantedExe = wanted + ".exe";
    DIR* proc = opendir(Root().c_str());
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != 0) continue;
        const std::string base = Lower(ProcessName(entry->d_name));
        if (base.empty()) continue;
        if (base == wanted || (withExe && base == wantedExe)) {
            found = pid_t(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

uint32_t CloseDownloadPrograms(pid_t pid, bool force) {
    if (pid <= 0) return 1;
    if (Display* display = OpenDisplay()) {
        auto previous = XSetErrorHandler(IgnoreXError);
        CMainWindowIterator windows(display, pid, true, 1024);
        SendCloseRequests(display, windows);
        XSetErrorHandler(previous);
        CloseDisplay(display);
    }
    const uint32_t start = platform::TickCount();
    while (!ProcessEnded(pid)) {
        if (platform::TicksSince(platform::TickCount(), start) >= kCloseWaitMs) {
            if (!force) return 0;
            kill(pid, SIGKILL);
            return 1;
        }
        platform::SleepMs(20);
    }
    return 1;
}
