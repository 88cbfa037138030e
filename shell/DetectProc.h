// Finding running programs and their top-level windows, and asking them to end.
// Processes come from /proc; windows from the window manager's client list, matched to a
// process by WindowProcessId.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

// The process that made a window: the one the X server knows for the client that owns the
// window (X-Resource client ids), whatever the window claims; 0 for a window of a client it
// names no process for (one over TCP). Only where the server cannot name our own process
// (no X-Resource 1.2, our connection over TCP, a display whose process ids are not this
// machine's, as over a forwarded connection) the process id the window names itself
// (_NET_WM_PID), which any client can write. 0 when neither is known.
long WindowProcessId(Display* display, unsigned long window);

// Collects top-level windows; a subclass narrows the choice through IsMatch.
class CWindowIterator {
public:
    // `display` may be null (no windows); `capacity` must be above 0.
    CWindowIterator(Display* display, size_t capacity);
    virtual ~CWindowIterator() = default;

    // Collects the matching windows and returns the first, or 0.
    unsigned long First();
    // The next collected window, or 0 after the last.
    unsigned long Next();
    size_t Count() const { return count_; }

protected:
    // Called for every top-level window; true = go on.
    virtual bool OnWindow(unsigned long window);
    // True = collect it; the base accepts every window.
    virtual bool IsMatch(unsigned long window);

    Display* display_;

private:
    std::vector<unsigned long> windows_;
    size_t capacity_;
    size_t count_ = 0;
    size_t current_ = 0;
};

// The top-level windows of one process (visible ones only when asked).
class CMainWindowIterator : public CWindowIterator {
public:
    CMainWindowIterator(Display* display, pid_t pid, bool visibleOnly, size_t capacity);

protected:
    bool IsMatch(unsigned long window) override;

private:
    pid_t pid_;
    bool visibleOnly_;
};

// Sends each window of the iterator WM_DELETE_WINDOW, which X cannot refuse, and waits
// until the server has them.
void SendCloseRequests(Display* display, CWindowIterator& windows);

// The process table the search reads: "/proc" unless set here, or at start from the
// TOLVEX_PROC_ROOT environment entry (a test's table of its own, e.g. links to the
// processes it started). An empty root means "/proc".
void SetProcRoot(const std::string& root);
const std::string& ProcRoot();

// A process as it was found: its id and its start time (clock ticks after boot, the 22nd
// field of /proc/PID/stat). An id alone may name another process once this one ended; the
// pair names this one only.
struct ProcessIdentity {
    pid_t pid = 0;  // 0: none
    unsigned long long startTime = 0;
};

// The first running process of the user's own whose executable base name (else its command
// name) equals `name` without regard to case, or with ".exe" appended when `withExe` is set;
// pid 0 when none runs. The user's own: its real, effective and saved user ids are all our
// real user id, so that run as root nothing of another user is found, and nothing that holds
// another user's rights either (a set-user-id program the user started).
ProcessIdentity FindProcessByName(const char16_t* name, bool withExe);

// The identity of `pid` when it runs as the user's own process (as above); pid 0 otherwise.
ProcessIdentity OwnProcessIdentity(pid_t pid);

// Asks every visible window of the process to close, then waits up to 5 s (on the
// program's clock) for the process to end. 1 = it ended (or cannot be found); otherwise,
// with `force`, it is killed (1), without it 0. Only the process `process` names is asked
// and killed: where its id now names another process (or one no longer the user's own), it
// counts as ended and is left alone.
uint32_t CloseDownloadPrograms(const ProcessIdentity& process, bool force);
