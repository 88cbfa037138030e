// Preloaded into a program whose X server a test ends: says on stderr when a query of a
// drawable's size fails. Mesa's software renderer sizes the window's buffers from that query,
// and after the server's loss the query leaves its outputs unset: the renderer then takes
// whatever they held. Most such ends look harmless (the stale values happen to be the old
// size), and a few clear gigabytes; the failed query is the fault either way, and it shows
// in every end that has it.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>

namespace {

using GeometryQuery = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);

}  // namespace

extern "C" __attribute__((visibility("default"))) Status XGetGeometry(Display* display, Drawable drawable,
                                                                      Window* root, int* x, int* y, unsigned* width,
                                                                      unsigned* height, unsigned* border,
                                                                      unsigned* depth) {
    static const GeometryQuery next = reinterpret_cast<GeometryQuery>(dlsym(RTLD_NEXT, "XGetGeometry"));
    void* const caller = __builtin_return_address(0);
    const Status answered = next(display, drawable, root, x, y, width, height, border, depth);
    if (!answered) {
        Dl_info info{};
        const char* from = dladdr(caller, &info) && info.dli_fname ? info.dli_fname : "?";
        std::fprintf(stderr, "geometry watch: a size query went unanswered, asked from %s\n", from);
    }
    return answered;
}
