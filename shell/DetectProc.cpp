#include "shell/DetectProc.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// One process's folder in the table, held open while it is read: should the process end and
// its id be taken by another meanwhile, reads through it fail instead of reading the other.
class ProcessFolder {
public:
    explicit ProcessFolder(const std::string& pid)
        : fd_(open((Root() + "/" + pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~ProcessFolder() {
        if (fd_ >= 0) close(fd_);
    }
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

    // At most `most` bytes of the file; empty when unreadable.
    std::string Read(const char* file, size_t most = 4096) const {
        std::string text;
        const int fd = fd_ < 0 ? -1 : openat(fd_, file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buffer[1024];
        while (text.size() < most) {
            const ssize_t n = read(fd, buffer, std::min(sizeof buffer, most - text.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        close(fd);
        return text;
    }

    // Base name of the process's executable; its command name when the link is unreadable
    // (a process that is not dumpable, a kernel thread).
    std::string Name() const {
        char target[4096];
        const ssize_t n = fd_ < 0 ? -1 : readlinkat(fd_, "exe", target, sizeof target - 1);
        if (n > 0) {
            std::string path(target, size_t(n));
            const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() &&
                path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
                path.resize(path.size() - deleted.size());
            return path.substr(path.rfind('/') + 1);
        }
        std::string name = Read("comm", 64);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }

private:
    int fd_;
};

// State (field 3) and start time (field 22) from a stat line. The command name (field 2) is
// in parentheses and may hold spaces and ')' itself: the fields start after the last ')'.
bool ParseStat(const std::string& stat, char* state, unsigned long long* startTime) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < stat.size() && stat[at] == ' ') ++at;
        const size_t end = std::min(stat.find(' ', at), stat.size());
        if (end == at) return false;
        if (field == 3) {
            if (end - at != 1) return false;
            *state = stat[at];
        } else if (field == 22) {
            const std::string digits = stat.substr(at, end - at);
            if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
            errno = 0;
            *startTime = std::strtoull(digits.c_str(), nullptr, 10);
            return errno == 0;
        }
        at = end;
    }
    return false;
}

// Real, effective and saved user ids (the "Uid:" line of status) are all our real user id.
// The real id names the user whose programs the question is about, also should we ever run
// with another effective id.
bool OwnedByUser(const std::string& status) {
    const size_t line = status.rfind("Uid:", 0) == 0 ? 0 : status.find("\nUid:");
    if (line == std::string::npos) return false;
    const char* at = status.c_str() + line + (line == 0 ? 4 : 5);
    const uid_t user = getuid();
    for (int i = 0; i < 3; ++i) {
        while (*at == ' ' || *at == '\t') ++at;
        if (*at < '0' || *at > '9') return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long long id = std::strtoull(at, &end, 10);
        if (errno != 0 || id != user) return false;
        at = end;
    }
    return true;
}

// The identity and state of the process in `folder` when it is the user's own.
bool IdentifyOwn(const ProcessFolder& folder, pid_t pid, ProcessIdentity* identity, char* state) {
    unsigned long long startTime = 0;
    if (!ParseStat(folder.Read("stat"), state, &startTime) || !OwnedByUser(folder.Read("status"))) return false;
    *identity = {pid, startTime};
    return true;
}

// Still the process found (the user's own, started at the same time) and not a zombie.
bool StillRuns(const ProcessIdentity& process) {
    ProcessIdentity now;
    char state = 0;
    return IdentifyOwn(ProcessFolder(std::to_string(process.pid)), process.pid, &now, &state) &&
           now.startTime == process.startTime && state != 'Z' && state != 'X';
}

// SIGKILL to `process` and no other. The pidfd holds whatever process has the id when it is
// opened; seen to be `process` after that, it holds `process` itself, so the id's reuse
// between the look and the signal cannot turn the signal on another. (Through syscall: the
// C library's pidfd header of Debian 12 declares its functions without C linkage.)
void Kill(const ProcessIdentity& process) {
    const int pidfd = int(syscall(SYS_pidfd_open, process.pid, 0));
    if (pidfd < 0 && errno == ESRCH) return;
    if (StillRuns(process)) {
        if (pidfd >= 0)
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        else  // no pidfds (an old kernel, a filter that refuses them): the look just before is all there is
            kill(process.pid, SIGKILL);
    }
    if (pidfd >= 0) close(pidfd);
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

ProcessIdentity FindProcessByName(const char16_t* name, bool withExe) {
    if (!name || !name[0]) return {};
    const std::string wanted = Lower(U16ToUtf8(name));
    const std::string wantedExe = wanted + ".exe";
    DIR* proc = opendir(Root().c_str());
    if (!proc) return {};
    ProcessIdentity found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != 0 || errno != 0 || pid != long(pid_t(pid))) continue;
        // Identity, owner and name through one open folder: all of one process.
        const ProcessFolder folder(entry->d_name);
        ProcessIdentity identity;
        char state = 0;
        if (!IdentifyOwn(folder, pid_t(pid), &identity, &state)) continue;
        const std::string base = Lower(folder.Name());
        if (base.empty()) continue;
        if (base == wanted || (withExe && base == wantedExe)) {
            found = identity;
            break;
        }
    }
    closedir(proc);
    return found;
}

ProcessIdentity OwnProcessIdentity(pid_t pid) {
    ProcessIdentity identity;
    char state = 0;
    if (pid <= 0 || !IdentifyOwn(ProcessFolder(std::to_string(pid)), pid, &identity, &state)) return {};
    return identity;
}

uint32_t CloseDownloadPrograms(const ProcessIdentity& process, bool force) {
    // The user answered about the process found then; its id may since name another.
    if (process.pid <= 0 || !StillRuns(process)) return 1;
    if (Display* display = OpenDisplay()) {
        auto previous = XSetErrorHandler(IgnoreXError);
        CMainWindowIterator windows(display, process.pid, true, 1024);
        SendCloseRequests(display, windows);
        XSetErrorHandler(previous);
        CloseDisplay(display);
    }
    const uint32_t start = platform::TickCount();
    while (StillRuns(process)) {
        if (platform::TicksSince(platform::TickCount(), start) >= kCloseWaitMs) {
            if (!force) return 0;
            Kill(process);
            return 1;
        }
        platform::SleepMs(20);
    }
    return 1;
}
