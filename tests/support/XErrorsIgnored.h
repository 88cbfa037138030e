// Requests about windows of other clients: a program's window can go away at any moment (its
// start-up windows do, a box closes, the program ends), between the list that named it and
// the read, and Xlib's default handler ends the test process on the BadWindow that follows.
// While an XErrorsIgnored lives, the errors of its connection are ignored (the requests
// report their failure as usual: no name, no image, no attributes); every other connection's
// errors still reach the handler that was in place before.
//
// Xlib has one error handler for the whole process: the guards of every thread share one
// router, installed by the first guard and replaced by the one before it when the last ends.
// Include it after gtest's headers: Xlib's macros (Bool, None, Status) clash with its names.
#pragma once
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace testsupport {

namespace detail {

struct XErrorRouter {
    std::mutex lock;
    std::vector<Display*> ignoring;  // one entry per live guard, so nested guards are counted
    XErrorHandler before = nullptr;  // the handler in place when the first guard began
    std::atomic<unsigned long> ignored{0};
};

inline XErrorRouter& Router() {
    static XErrorRouter router;
    return router;
}

// Xlib calls this without its display lock held, so it may take the router's lock: a guard
// holds that lock only around XSetErrorHandler, never around a request.
inline int RouteXError(Display* display, XErrorEvent* error) {
    XErrorHandler forward = nullptr;
    {
        XErrorRouter& router = Router();
        std::lock_guard<std::mutex> hold(router.lock);
        if (std::find(router.ignoring.begin(), router.ignoring.end(), display) != router.ignoring.end()) {
            ++router.ignored;
            return 0;
        }
        forward = router.before;
    }
    return forward ? forward(display, error) : 0;
}

}  // namespace detail

// The errors that guards have ignored in this process so far.
inline unsigned long IgnoredXErrorCount() { return detail::Router().ignored.load(); }

class XErrorsIgnored {
public:
    explicit XErrorsIgnored(Display* display) : display_(display) {
        detail::XErrorRouter& router = detail::Router();
        std::lock_guard<std::mutex> hold(router.lock);
        if (router.ignoring.empty()) router.before = XSetErrorHandler(&detail::RouteXError);
        router.ignoring.push_back(display_);
    }
    ~XErrorsIgnored() {
        // The errors of the requests made under the guard arrive before it ends: an
        // XSendEvent to a window that is gone is answered only when the connection syncs.
        XSync(display_, False);
        detail::XErrorRouter& router = detail::Router();
        std::lock_guard<std::mutex> hold(router.lock);
        router.ignoring.erase(std::find(router.ignoring.begin(), router.ignoring.end(), display_));
        if (router.ignoring.empty()) XSetErrorHandler(router.before);
    }
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

private:
    Display* display_;
};

}  // namespace testsupport
