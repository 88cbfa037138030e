// The X server can go away under the program: killed, or the desktop session ended. Xlib
// then calls its IO error handler and, once that returns, exit(): the objects of threads
// still running were destroyed under them and the process aborted. Here the loss becomes
// a stop request instead, as SIGTERM is. Every connection the program keeps is opened
// with OpenDisplay (or, opened by a library, handed to AdoptDisplay): on such a connection
// Xlib lets its calls fail after the handler rather than end the process, so the loop in
// progress finishes, the main loop ends, and the exit path skips what would talk to the
// dead server (DisplayLost).
//
// After a loss no blocking event call may run (XNextEvent and its kin with nothing queued
// crash on a dead connection): read events only while XPending says some are queued. Nor
// may anything call the renderer, and a call of it the loss meets is not finished
// (UseRendererOn).
#pragma once

typedef struct _XDisplay Display;

// Installs the handler for the whole process and ignores SIGPIPE (a write to the dead
// server's socket would otherwise end the process before Xlib noticed). On the first loss
// it writes "tolvex: the display NAME was lost; ending" to stderr and calls `stop`, on
// the thread whose X call saw the loss. A connection nobody adopted cannot be carried on:
// the foreign-connection hook then runs (it stops and saves what it can), and the process
// ends at once with `exitStatus`, destructors unrun.
void InstallDisplayLossHandler(void (*stop)(), int exitStatus);

// What runs before the process ends on the loss of a connection nobody adopted, met outside
// a window's making (MakeWindowOn). Null for nothing.
void SetForeignConnectionLossHook(void (*hook)());

// XOpenDisplay, the connection adopted. Null after a loss: a server that has taken the
// name since is not the one the program ran on.
Display* OpenDisplay(const char* name = nullptr);
// Adopts a connection a library opened; harmless twice.
void AdoptDisplay(Display* display);
// XCloseDisplay, except after a loss: closing would talk to the dead server, so the
// connection is only forgotten, left to the process's end.
void CloseDisplay(Display* display);

// Whether the X server was lost.
bool DisplayLost();

// Runs `make`, a library's making of its window and GL context on a connection of its own
// (Irrlicht's createDeviceEx), so that a loss of the display inside it ends as any other loss:
// the line, `stop`, and the program's own way to its end. Mesa's GLX talks to the server
// through XCB, so a loss met in a GLX call never reaches the IO-error handler: Mesa reads the
// reply it never got and the process gets SIGSEGV. So a connection of the program's own to
// `name` (null: DISPLAY) watches the server while `make` runs: a SIGSEGV or SIGBUS of this
// thread once that connection's server is gone is the loss, met where Mesa crashed; any other
// is a crash, raised again with the action the signal had, so that it ends the process as it
// would have (its core at the fault). A loss that Xlib meets on the library's connection
// (which nobody adopted) is the loss too, rather than the foreign connection's end. Either
// leaves `make` where it met the loss, as a frame is left: nothing it had under way is unwound
// or used again. False when the display is lost before `make`, inside it or by its end; what
// `make` made is then never to be used.
bool MakeWindowOn(const char* name, void (*make)(void*), void* context);
template <class Make>
bool MakeWindowOn(const char* name, Make make) {
    return MakeWindowOn(name, [](void* context) { (*static_cast<Make*>(context))(); }, &make);
}

// Reads what the server has sent on `display`, without waiting, so that a loss is noticed
// here rather than by a drawing call: Mesa sizes its buffers from a query of the window's
// geometry, and after a loss that query fails and leaves the size unset. False once the
// server is lost. UseRendererOn calls it first.
bool DisplayAnswers(Display* display);

// Runs `use`, which calls the renderer, on the main window's connection `display`: every
// GL call goes inside, a frame from the scene's begin to its swap as much as a texture's
// or render target's release. The renderer asks the server for the window's size as it
// draws or changes targets, and a call that met the loss has left its outputs unset:
// Mesa's software renderer then sizes its buffers from whatever they held (seen as
// gigabytes cleared, or a damaged heap). So once the server is lost nothing calls the
// renderer: UseRendererOn returns false without running `use`. And a loss of `display`
// met inside `use` never returns into the renderer: `use` is left at the call that met it,
// and UseRendererOn returns false. What `use` had under way is not unwound (no destructor
// runs), so it holds no lock and owns nothing but the renderer's state, which nothing uses
// after the loss. A loss met there on another connection returns as anywhere else:
// leaving would skip the unlock of a connection whose lock Xlib holds around it.
bool UseRendererOn(Display* display, void (*use)(void*), void* context);
template <class Use>
bool UseRendererOn(Display* display, Use use) {
    return UseRendererOn(display, [](void* context) { (*static_cast<Use*>(context))(); }, &use);
}

// The main window's connection, whose renderer the program draws with: UseRenderer runs on
// it. Set once the device is made; null (no display, as with Irrlicht's null driver) runs
// the renderer's calls unguarded until the loss.
void SetRendererDisplay(Display* display);
// UseRendererOn the renderer's connection: every call into the renderer outside the
// device's own creation goes through here, a texture's release as much as a frame.
bool UseRenderer(void (*use)(void*), void* context);
template <class Use>
bool UseRenderer(Use use) {
    return UseRenderer([](void* context) { (*static_cast<Use*>(context))(); }, &use);
}

// The last step of a program's end: after the display's loss the renderer was left where
// the loss met it, its connection dead, so what the libraries would tear down at exit is
// left to the process's end: stdio is flushed and the process ends with `status` here.
// Returns where the display was not lost.
void EndIfDisplayLost(int status);
