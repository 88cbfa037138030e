// Preloaded into a program whose X server a test ends while the program makes its window
// (Irrlicht's createDeviceEx): at a point of the making that WINDOW_MAKING_GATE names, the
// program says so on stderr ("making gate: POINT") and stops itself (SIGSTOP). The test ends
// the server meanwhile and lets the program go on (SIGCONT): what follows meets the loss there.
// A point is the first call of a GLX function, before the call, or "driver": the load of the GL
// driver (Mesa's software renderer), which Mesa's GLX does inside glXChooseFBConfig between its
// requests, so that the requests after it are the ones the dead server never answers. With
// WINDOW_MAKING_CRASH=raise the program raises SIGSEGV at the point instead, and with =fault it
// writes to an unmapped address: a crash inside the making while the server lives.
//
// Irrlicht calls some of these functions directly and finds others through glXGetProcAddress,
// which answers with the GL library's own entry points: both ways lead here.
#include <GL/glx.h>
#include <dlfcn.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Gate(const char* name) {
    static const char* const gate = std::getenv("WINDOW_MAKING_GATE");
    static bool passed = false;
    if (passed || !gate || std::strcmp(gate, name) != 0) return;
    passed = true;
    const char* crash = std::getenv("WINDOW_MAKING_CRASH");
    std::fprintf(stderr, "making gate: %s\n", name);
    if (crash && std::strcmp(crash, "raise") == 0) {
        raise(SIGSEGV);
    } else if (crash && std::strcmp(crash, "fault") == 0) {
        volatile std::uintptr_t unmapped = 8;
        *reinterpret_cast<volatile int*>(unmapped) = 1;
    } else {
        raise(SIGSTOP);
    }
}

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

#define GATED(ret, name, params, args)                                                  \
    extern "C" __attribute__((visibility("default"))) ret name params {                 \
        static const auto next = Next<ret(*) params>(#name);                             \
        Gate(#name);                                                                     \
        return next args;                                                                \
    }

GATED(Bool, glXQueryExtension, (Display * d, int* error, int* event), (d, error, event))
GATED(Bool, glXQueryVersion, (Display * d, int* major, int* minor), (d, major, minor))
GATED(GLXFBConfig*, glXChooseFBConfig, (Display * d, int screen, const int* attributes, int* count),
      (d, screen, attributes, count))
GATED(XVisualInfo*, glXGetVisualFromFBConfig, (Display * d, GLXFBConfig config), (d, config))
GATED(GLXWindow, glXCreateWindow, (Display * d, GLXFBConfig config, Window window, const int* attributes),
      (d, config, window, attributes))
GATED(GLXContext, glXCreateNewContext, (Display * d, GLXFBConfig config, int type, GLXContext share, Bool direct),
      (d, config, type, share, direct))
GATED(Bool, glXMakeContextCurrent, (Display * d, GLXDrawable draw, GLXDrawable read, GLXContext context),
      (d, draw, read, context))

namespace {

using ProcAddress = void (*(*)(const GLubyte*))();

// Ours for the gated names, the GL library's for the rest.
void (*Find(ProcAddress next, const GLubyte* name))() {
    struct Own {
        const char* name;
        void (*entry)();
    };
    static const Own own[] = {
        {"glXQueryExtension", reinterpret_cast<void (*)()>(&glXQueryExtension)},
        {"glXQueryVersion", reinterpret_cast<void (*)()>(&glXQueryVersion)},
        {"glXChooseFBConfig", reinterpret_cast<void (*)()>(&glXChooseFBConfig)},
        {"glXGetVisualFromFBConfig", reinterpret_cast<void (*)()>(&glXGetVisualFromFBConfig)},
        {"glXCreateWindow", reinterpret_cast<void (*)()>(&glXCreateWindow)},
        {"glXCreateNewContext", reinterpret_cast<void (*)()>(&glXCreateNewContext)},
        {"glXMakeContextCurrent", reinterpret_cast<void (*)()>(&glXMakeContextCurrent)},
    };
    for (const Own& o : own)
        if (std::strcmp(reinterpret_cast<const char*>(name), o.name) == 0) return o.entry;
    return next(name);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    static const auto next = Next<void* (*)(const char*, int)>("dlopen");
    if (file && std::strstr(file, "_dri.so")) Gate("driver");
    return next(file, mode);
}

extern "C" __attribute__((visibility("default"))) void (*glXGetProcAddress(const GLubyte* name))() {
    static const auto next = Next<ProcAddress>("glXGetProcAddress");
    return Find(next, name);
}

extern "C" __attribute__((visibility("default"))) void (*glXGetProcAddressARB(const GLubyte* name))() {
    static const auto next = Next<ProcAddress>("glXGetProcAddressARB");
    return Find(next, name);
}
