// The X server ends under the program (killed, or the desktop session closed): the program
// ends as SIGTERM ends it, as far as it can without a display. Its threads stop, what its
// exit saves is saved, a line on stderr says why, and it exits with 1; Xlib's own exit
// destroyed the objects of threads still running, and "terminate called" aborted it. At
// the login window, in a start-up box, in the error box, and during a game of the
// development program; first the handler itself, for connections the program adopted and
// for one a library kept to itself. Each case runs on an X server of its own, which it ends.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <irrlicht.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/DisplayLoss.h"
#include "tests/support/OwnXServer.h"
#include "tests/support/ProcTableEntry.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/WaitLimit.h"
#include "tests/support/XvfbGui.h"
#include "StepRecorder.h"

// Last: Xlib's macros clash with gtest's names.
#include "tests/support/XWindows.h"
#include <X11/Xlibint.h>

namespace fs = std::filesystem;

namespace {

std::string LostLine(const testsupport::OwnXServer& server) {
    return "tolvex: the display " + server.Name() + " was lost; ending\n";
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- the handler ----

// Where a child of this test writes its stderr.
fs::path ChildErr(const std::string& what) {
    return fs::path(TOLVEX_TEST_TMP) / ("display-loss-" + what + "-" + std::to_string(getpid()) + ".err");
}

// A child process, its stderr in `err`, runs `body`, which calls the function it is given
// once it has opened what it needs: the test then ends the server, runs `meanwhile` (if
// any), and the call returns. Its exit status as WaitExit gives it; -1 when it never got
// that far.
int RunInChild(testsupport::OwnXServer& server, const fs::path& err,
               const std::function<void(const std::function<void()>& awaitLoss)>& body,
               const std::function<void()>& meanwhile = nullptr) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        FILE* file = std::fopen(err.c_str(), "w");
        if (!file) _exit(90);
        dup2(fileno(file), 2);
        body([&] {
            char c = 1;
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(91);
        });
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    pollfd wait{ready[0], POLLIN, 0};
    const bool opened = pid > 0 && poll(&wait, 1, testsupport::kWaitLimitMs) == 1 && read(ready[0], &c, 1) == 1;
    server.Stop();
    if (opened && meanwhile) meanwhile();
    const bool told = opened && write(go[1], &c, 1) == 1;
    close(ready[0]);
    close(go[1]);
    if (pid <= 0) return -1;
    if (!told) kill(pid, SIGKILL);
    const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
    return told ? exit : -1;
}

// The same, for a child that runs `open`, then `afterLoss` once the server is gone.
int RunInChild(testsupport::OwnXServer& server, const fs::path& err, const std::function<void()>& open,
               const std::function<void()>& afterLoss) {
    return RunInChild(server, err, [&](const std::function<void()>& awaitLoss) {
        open();
        awaitLoss();
        afterLoss();
    });
}

int g_stops = 0;
void CountStop() { ++g_stops; }
void SayForeignLoss() { std::fprintf(stderr, "foreign hook ran\n"); }

// Two connections of its own: the check before drawing notices the loss without waiting;
// after it their calls fail and the process carries on, the stop request made once; no
// new connection opens; closing them leaves them be.
TEST(DisplayLoss, AdoptedConnectionsCarryOnAndStopOnce) {
    testsupport::OwnXServer server;
    ASSERT_TRUE(server.Start());
    const fs::path err = ChildErr("adopted");
    const std::string name = server.Name();
    Display* first = nullptr;
    Display* second = nullptr;
    const int exit = RunInChild(
        server, err,
        [&] {
            InstallDisplayLossHandler(CountStop, 7);
            SetForeignConnectionLossHook(SayForeignLoss);
            first = OpenDisplay(name.c_str());
            second = OpenDisplay(name.c_str());
            if (!first || !second || !DisplayAnswers(first)) _exit(92);
            XSync(first, False);
        },
        [&] {
            const bool answers = DisplayAnswers(first);
            std::fprintf(stderr, "answers %d stops %d\n", int(answers), g_stops);
            XSync(first, False);
            XWindowAttributes a{};
            const bool read = XGetWindowAttributes(second, DefaultRootWindow(second), &a) != 0;
            std::fprintf(stderr, "stops %d lost %d read %d pending %d reopened %d\n", g_stops, int(DisplayLost()),
                         int(read), XPending(first) + XPending(second), int(OpenDisplay(name.c_str()) != nullptr));
            CloseDisplay(first);
            CloseDisplay(second);
            std::fprintf(stderr, "carried on\n");
        });
    const std::string text = testsupport::ReadText(err);
    EXPECT_EQ(exit, 0) << text;
    EXPECT_EQ(text, LostLine(server) + "answers 0 stops 1\nstops 1 lost 1 read 0 pending 0 reopened 0\ncarried on\n");
    fs::remove(err);
}

// The first call to meet the loss decides by whose the connection is. One the program opened
// carries on to the program's own end, also when that call is its close. One a library
// opened and never handed over cannot be carried on (Xlib would exit after the handler): the
// hook runs, then the process ends with the status given, never by a signal.
TEST(DisplayLoss, TheFirstCallToMeetTheLossDecidesByWhoseTheConnectionIs) {
    struct Case {
        const char* name;
        Display* (*open)(const char*);
        void (*afterLoss)(Display*);
        int exit;
        const char* said;
    };
    const Case cases[] = {
        {"the program's, met in its close", [](const char* name) { return OpenDisplay(name); },
         [](Display* display) {
             CloseDisplay(display);
             std::fprintf(stderr, "stops %d lost %d\n", g_stops, int(DisplayLost()));
         },
         0, "stops 1 lost 1\n"},
        {"a library's", [](const char* name) { return XOpenDisplay(name); },
         [](Display* display) {
             XSync(display, False);
             std::fprintf(stderr, "carried on\n");
         },
         7, "foreign hook ran\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::OwnXServer server;
        ASSERT_TRUE(server.Start());
        const fs::path err = ChildErr("first");
        const std::string name = server.Name();
        Display* display = nullptr;
        const int exit = RunInChild(
            server, err,
            [&] {
                InstallDisplayLossHandler(CountStop, 7);
                SetForeignConnectionLossHook(SayForeignLoss);
                display = c.open(name.c_str());
                if (!display) _exit(92);
            },
            [&] { c.afterLoss(display); });
        const std::string text = testsupport::ReadText(err);
        EXPECT_EQ(exit, c.exit) << text;
        EXPECT_EQ(text, LostLine(server) + c.said);
        fs::remove(err);
    }
}

// A fault of this thread, as Mesa meets a reply that never came: a SIGSEGV raised, a read at an
// unmapped address, a SIGBUS raised.
using Fault = void (*)();
struct FaultCase {
    const char* name;
    Fault fault;
    int signal;
};
const FaultCase kFaults[] = {
    {"a SIGSEGV raised", [] { raise(SIGSEGV); }, SIGSEGV},
    {"a read at an unmapped address",
     [] {
         volatile std::uintptr_t unmapped = 8;
         (void)*reinterpret_cast<volatile int*>(unmapped);
     },
     SIGSEGV},
    {"a SIGBUS raised", [] { raise(SIGBUS); }, SIGBUS},
};

// Whether the fault signals' actions are those of `before` (SIGSEGV's, then SIGBUS's), and
// neither signal is blocked: a fault would then end the process at once.
bool FaultActionsAre(const struct sigaction (&before)[2]) {
    struct sigaction now[2] {};
    sigaction(SIGSEGV, nullptr, &now[0]);
    sigaction(SIGBUS, nullptr, &now[1]);
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return now[0].sa_handler == before[0].sa_handler && now[1].sa_handler == before[1].sa_handler &&
           !sigismember(&blocked, SIGSEGV) && !sigismember(&blocked, SIGBUS);
}

// A window's making, a library's own connection and GL context (Mesa's GLX talks through XCB,
// out of the IO-error handler's sight), that meets the loss is left where it met it, and the
// loss goes the way of any other: the line, the stop once, and the process carries on to its
// own end. Mesa meets it as a fault; Xlib meets it on the library's connection, which nobody
// adopted: the foreign connection's end (its hook, the exit) is not taken. The fault signals'
// actions are given back.
TEST(DisplayLoss, AWindowsMakingThatMeetsTheLossIsLeftWhereItMetIt) {
    struct Case {
        const char* name;
        std::function<void(Display* library)> meet;
    };
    std::vector<Case> cases;
    for (const FaultCase& f : kFaults) cases.push_back({f.name, [&f](Display*) { f.fault(); }});
    cases.push_back({"Xlib on the library's connection", [](Display* library) { XSync(library, False); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::OwnXServer server;
        ASSERT_TRUE(server.Start());
        const fs::path err = ChildErr("making");
        const std::string name = server.Name();
        const int exit = RunInChild(server, err, [&](const std::function<void()>& awaitLoss) {
            InstallDisplayLossHandler(CountStop, 7);
            SetForeignConnectionLossHook(SayForeignLoss);
            struct sigaction before[2] {};
            sigaction(SIGSEGV, nullptr, &before[0]);
            sigaction(SIGBUS, nullptr, &before[1]);
            const bool made = MakeWindowOn(name.c_str(), [&] {
                Display* library = XOpenDisplay(name.c_str());
                if (!library) _exit(92);
                awaitLoss();
                c.meet(library);
                std::fprintf(stderr, "the making went on\n");
            });
            std::fprintf(stderr, "made %d stops %d lost %d given back %d\n", int(made), g_stops, int(DisplayLost()),
                         int(FaultActionsAre(before)));
        });
        const std::string text = testsupport::ReadText(err);
        EXPECT_EQ(exit, 0) << text;
        EXPECT_EQ(text, LostLine(server) + "made 0 stops 1 lost 1 given back 1\n");
        fs::remove(err);
    }
}

// A fault inside the making while the server lives is no loss: the process ends by its signal
// (with the action the signal had), saying nothing of a loss. Once the making is done, a
// loss's fault is no longer the making's either.
TEST(DisplayLoss, AFaultInsideAWindowsMakingWhileTheServerLivesStaysACrash) {
    testsupport::OwnXServer server;
    ASSERT_TRUE(server.Start());
    const std::string name = server.Name();
    for (const FaultCase& f : kFaults) {
        SCOPED_TRACE(f.name);
        const fs::path err = ChildErr("crash");
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            FILE* file = std::fopen(err.c_str(), "w");
            if (!file) _exit(90);
            dup2(fileno(file), 2);
            InstallDisplayLossHandler(CountStop, 7);
            MakeWindowOn(name.c_str(), [&] {
                f.fault();
                std::fprintf(stderr, "the making went on\n");
            });
            std::fprintf(stderr, "made\n");
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
        EXPECT_EQ(exit, 128 + f.signal) << testsupport::ReadText(err);
        EXPECT_EQ(testsupport::ReadText(err), "");
        fs::remove(err);
    }
    // After a making, on a server that then goes: the process ends by the fault.
    const fs::path err = ChildErr("after");
    const int exit = RunInChild(server, err, [&](const std::function<void()>& awaitLoss) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        InstallDisplayLossHandler(CountStop, 7);
        const bool made = MakeWindowOn(name.c_str(), [] {});
        std::fprintf(stderr, "made %d\n", int(made));
        awaitLoss();
        raise(SIGSEGV);
        std::fprintf(stderr, "went on\n");
    });
    EXPECT_EQ(exit, 128 + SIGSEGV);
    EXPECT_EQ(testsupport::ReadText(err), "made 1\n");
    fs::remove(err);
}

// A frame the loss meets is left at the call that met it: nothing after that call in the
// frame runs with the outputs the dead server never gave, and the connection fails for
// other threads rather than blocking them. Once the loss is known, no call of the renderer
// starts.
TEST(DisplayLoss, AFrameTheLossMeetsIsLeftWhereItMetIt) {
    testsupport::OwnXServer server;
    ASSERT_TRUE(server.Start());
    const fs::path err = ChildErr("frame");
    const std::string name = server.Name();
    const int exit = RunInChild(server, err, [&](const std::function<void()>& awaitLoss) {
        InstallDisplayLossHandler(CountStop, 7);
        Display* display = OpenDisplay(name.c_str());
        if (!display) _exit(92);
        SetRendererDisplay(display);
        // The server goes once the frame has begun; then a call within the frame (a target
        // freeing its texture) asks for the window's size as Mesa does, and the reply never
        // comes. The whole frame is left, not only the inner call.
        const bool drawn = UseRenderer([&] {
            UseRendererOn(display, [&] {
                awaitLoss();
                Window root = 0;
                int x = 0, y = 0;
                unsigned width = 0, height = 0, border = 0, depth = 0;
                XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth);
                std::fprintf(stderr, "the inner call went on\n");
            });
            std::fprintf(stderr, "the frame went on\n");
        });
        bool again = false;
        const bool secondDrawn = UseRenderer([&] { again = true; });
        std::atomic<bool> answered{false};
        std::thread other([&] {
            XPending(display);
            answered = true;
        });
        if (!testsupport::PollUntil([&] { return answered.load(); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "another thread is held on the connection\n");
            _exit(93);
        }
        other.join();
        std::fprintf(stderr, "drawn %d stops %d then drawn %d ran %d\n", int(drawn), g_stops, int(secondDrawn),
                     int(again));
    });
    const std::string text = testsupport::ReadText(err);
    EXPECT_EQ(exit, 0) << text;
    EXPECT_EQ(text, LostLine(server) + "drawn 0 stops 1 then drawn 0 ran 0\n");
    fs::remove(err);
}

// The program's wire-to-event hook makes a round trip on a second connection while Xlib
// converts a close request on the frame's connection, with that connection's lock held.
Display* g_roundTripTo = nullptr;
Bool (*g_convertClientMessage)(Display*, XEvent*, xEvent*) = nullptr;

Bool RoundTripWhileConverting(Display* display, XEvent* event, xEvent* wire) {
    const Bool kept = g_convertClientMessage(display, event, wire);
    XSync(g_roundTripTo, False);
    std::fprintf(stderr, "the hook's round trip returned\n");
    return kept;
}

void SayUnhookHung(int) {
    static const char said[] = "XESetWireToEvent on the frame's connection never returned: its lock was left held\n";
    [[maybe_unused]] const ssize_t written = write(2, said, sizeof said - 1);
    _exit(94);
}

// Inside a frame, the loss of another connection, met by a hook that Xlib runs with the
// frame's connection locked: leaving the frame there would leave that lock held, and the
// next call on the connection (the hooks' removal at exit) would wait forever. The handler
// returns instead; the frame's connection still answers, so the frame goes on with real
// outputs, and the loss is known as any other.
TEST(DisplayLoss, AnotherConnectionsLossMetInsideAFrameLetsTheFrameGoOn) {
    testsupport::OwnXServer frameServer, otherServer;
    ASSERT_TRUE(frameServer.Start());
    ASSERT_TRUE(otherServer.Start());
    const fs::path err = ChildErr("other");
    const std::string frameName = frameServer.Name(), otherName = otherServer.Name();
    const char* const caption = "the frame's window";
    const int exit = RunInChild(
        otherServer, err,
        [&](const std::function<void()>& awaitLoss) {
            InstallDisplayLossHandler(CountStop, 7);
            Display* display = OpenDisplay(frameName.c_str());
            g_roundTripTo = OpenDisplay(otherName.c_str());
            if (!display || !g_roundTripTo) _exit(92);
            const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
            XStoreName(display, window, caption);
            g_convertClientMessage = XESetWireToEvent(display, ClientMessage, RoundTripWhileConverting);
            XSync(display, False);
            const bool drawn = UseRendererOn(display, [&] {
                // Meanwhile the other server goes and a close request is sent: it arrives
                // before this reply, so reading the reply converts it.
                awaitLoss();
                Window root = 0;
                int x = 0, y = 0;
                unsigned width = 0, height = 0, border = 0, depth = 0;
                XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth);
                std::fprintf(stderr, "the frame went on with %ux%u\n", width, height);
            });
            // Inside the parent's wait, so that a hang reports itself.
            signal(SIGALRM, SayUnhookHung);
            alarm(testsupport::kWaitLimitSeconds / 2);
            XESetWireToEvent(display, ClientMessage, g_convertClientMessage);
            alarm(0);
            std::fprintf(stderr, "drawn %d stops %d unhooked\n", int(drawn), g_stops);
        },
        [&] {
            Display* sender = XOpenDisplay(frameName.c_str());
            ASSERT_NE(sender, nullptr) << "a connection to " << frameName;
            const Window window = testsupport::FindTopLevel(sender, caption);
            EXPECT_NE(window, Window(0)) << "the child's window";
            if (window) testsupport::SendCloseRequest(sender, window);
            XCloseDisplay(sender);
        });
    const std::string text = testsupport::ReadText(err);
    EXPECT_EQ(exit, 0) << text;
    EXPECT_EQ(text, LostLine(otherServer) + "the hook's round trip returned\nthe frame went on with 64x48\n" +
                        "drawn 1 stops 1 unhooked\n");
    fs::remove(err);
}

// The GUI's textures after the loss: asked for (an image set, a glyph page), freed (a window
// closed on the exit path), or a framed window's texture target, none reaches the driver,
// whose list of textures counts what did. Before the loss the same reach it.
TEST(DisplayLoss, TheGuisTexturesNeverReachTheDriverOnceTheDisplayIsLost) {
    testsupport::OwnXServer server;
    ASSERT_TRUE(server.Start());
    const fs::path err = ChildErr("gui");
    const std::string name = server.Name();
    const int exit = RunInChild(server, err, [&](const std::function<void()>& awaitLoss) {
        setenv("DISPLAY", name.c_str(), 1);
        InstallDisplayLossHandler(CountStop, 7);
        // Never torn down: after the loss the process ends as the program does, with _exit.
        auto* gui = new testsupport::XvfbGui(320, 240);
        if (!gui->Ok()) _exit(92);
        irr::video::IVideoDriver* driver = gui->Device()->getVideoDriver();
        Display* display = static_cast<Display*>(driver->getExposedVideoData().OpenGLLinux.X11Display);
        AdoptDisplay(display);
        SetRendererDisplay(display);
        CEGUI::Renderer& renderer = *CEGUI::System::getSingleton().getRenderer();
        CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
        CEGUI::Window* root = CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow();
        const auto openFramed = [&] {
            CEGUI::Window* framed = windows.createWindow("TaharezLook/FrameWindow");
            framed->setSize(CEGUI::USize(CEGUI::UDim(0, 200), CEGUI::UDim(0, 120)));
            if (root) root->addChild(framed);
            return framed;
        };
        const auto useTextures = [&](const char* suffix) {
            renderer.createTexture(CEGUI::String("file-") + suffix, "AutoMatch.png", "imagesets");
            renderer.createTexture(CEGUI::String("sized-") + suffix, CEGUI::Sizef(64, 64))
                .loadFromMemory(std::vector<uint32_t>(64 * 64, 0xFF00FF00u).data(), CEGUI::Sizef(64, 64),
                                CEGUI::Texture::PF_RGBA);
            return openFramed();
        };
        const irr::u32 atStart = driver->getTextureCount();
        CEGUI::Window* framedBefore = useTextures("before");
        const irr::u32 beforeLoss = driver->getTextureCount();
        awaitLoss();
        XSync(display, False);  // meets the loss
        if (!DisplayLost()) _exit(93);
        CEGUI::Window* framedAfter = useTextures("after");
        windows.destroyWindow(framedAfter);
        windows.destroyWindow(framedBefore);
        windows.cleanDeadPool();
        renderer.destroyTexture("file-before");
        renderer.destroyTexture("sized-before");
        renderer.destroyTexture("sized-after");
        std::fprintf(stderr, "before the loss %d reached, after it %d; textures defined %d %d\n",
                     int(beforeLoss - atStart), int(driver->getTextureCount()) - int(beforeLoss),
                     int(renderer.isTextureDefined("file-after")), int(renderer.isTextureDefined("file-before")));
        std::fflush(stderr);
        _exit(0);
    });
    const std::string text = testsupport::ReadText(err);
    EXPECT_EQ(exit, 0) << text;
    EXPECT_NE(text.find(LostLine(server)), std::string::npos) << text;
    // The image file, the sized texture and the framed window's target before the loss.
    EXPECT_NE(text.find("before the loss 3 reached, after it 0; textures defined 1 0\n"), std::string::npos) << text;
    fs::remove(err);
}

// ---- the program ----

// What every end by the loss shares: status 1, not a signal; the line, once; no abort.
void ExpectEndedByTheLoss(int exit, const std::string& log, const testsupport::OwnXServer& server) {
    EXPECT_EQ(exit, 1) << log;
    EXPECT_EQ(Count(log, LostLine(server)), 1u) << log;
    EXPECT_EQ(log.find("terminate called"), std::string::npos) << log;
    EXPECT_EQ(log.find("X connection to"), std::string::npos) << "Xlib ended it:\n" << log;
}

std::vector<std::string> ProgramEnvironment(const testsupport::OwnXServer& server) {
    // Mesa's threads live with the GL context, which the lost display leaves undestroyed:
    // without them the count of threads at exit is the program's own.
    return {"DISPLAY=" + server.Name(), "TOLVEX_DEBUG=1", "LP_NUM_THREADS=0", "MESA_SHADER_CACHE_DISABLE=true"};
}

// At the login window: the shutdown runs whole, every thread is joined, and the settings
// and the block list are written as at any exit.
TEST(ProgramDisplayLoss, AtTheLoginWindowTheShutdownRunsAndSaves) {
    const fs::path folder = testsupport::MakeProgramFolder("display-loss-login", true);
    ASSERT_TRUE(testsupport::DropNodeSavedAtExit(folder));
    ASSERT_FALSE(fs::exists(folder / "BlackList.dat"));

    testsupport::OwnXServer server;
    ASSERT_TRUE(server.Start());
    std::vector<std::string> env = ProgramEnvironment(server);
    env.push_back("TOLVEX_NO_MSGBOX=1");
    const fs::path err = folder / "run.err";
    const pid_t pid = testsupport::StartProgram(folder / "tolvex", {}, env, err);
    ASSERT_GT(pid, 0);
    const bool up = testsupport::WaitFor(
        [&] { return testsupport::ReadText(err).find("tolvex: first frame drawn") != std::string::npos; }, 120);
    if (!up) kill(pid, SIGKILL);
    ASSERT_TRUE(up) << "the login window's first frame: " << testsupport::ReadText(err);
    server.Stop();

    const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
    const std::string log = testsupport::ReadText(err);
    ExpectEndedByTheLoss(exit, log, server);
    const std::vector<std::string> steps = testsupport::StepLines(log);
    const auto shutdown = std::find(steps.begin(), steps.end(), "CloseLoginWindow");
    EXPECT_EQ(testapp::Names(shutdown, steps.end()), testapp::kShutdown) << log;
    EXPECT_NE(log.find("tolvex: threads at exit 1\n"), std::string::npos) << log;
    EXPECT_TRUE(testsupport::NodeSavedAtExitIsBack(folder)) << "the settings are saved at exit\n" << log;
    EXPECT_TRUE(fs::exists(folder / "BlackList.dat")) << "the block list is saved at exit\n" << log;
    fs::remove_all(folder);
}

// A box of start-up waits for the user, who has no display any more: it closes, and the
// program ends there.
TEST(ProgramDisplayLoss, InABoxOfStartUpTheBoxClosesAndTheProgramEnds) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        const char* caption;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a start-up check asks about a download program",
         [](const fs::path& folder) {
             // A process table of the program's own lists "emule" under an id no process has.
             testsupport::ListOwnProcess(folder, 2147483000, "emule");
         },
         "", ": 检测到您开着电驴，"},
        {"the error box of a failed start",
         [](const fs::path& folder) {
             std::ofstream(folder / "config.xml")
                 << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"/>\n";
         },
         "Error", "Error: 服务器域名解析失败\n"},
    };
    // The process's X error handler, as the reads of the boxes must leave it.
    const XErrorHandler handler = XSetErrorHandler(nullptr);
    XSetErrorHandler(handler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = testsupport::MakeProgramFolder("display-loss-box", true);
        c.prepare(folder);
        testsupport::OwnXServer server;
        ASSERT_TRUE(server.Start());
        const fs::path err = folder / "run.err";
        const pid_t pid = testsupport::StartProgram(folder / "tolvex", {}, ProgramEnvironment(server), err);
        ASSERT_GT(pid, 0);
        Display* view = XOpenDisplay(server.Name().c_str());
        ASSERT_NE(view, nullptr);
        // Windows come and go: each read ignores the errors of one gone meanwhile, and only then.
        const bool shown = testsupport::WaitFor([&] {
            const Window box = testsupport::FindTopLevel(view, c.caption);
            return box && testsupport::Viewable(view, box);
        });
        XCloseDisplay(view);  // before the server goes: the test's own connection would end the test
        if (!shown) kill(pid, SIGKILL);
        ASSERT_TRUE(shown) << "the box: " << testsupport::ReadText(err);
        server.Stop();

        const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
        const std::string log = testsupport::ReadText(err);
        ExpectEndedByTheLoss(exit, log, server);
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        fs::remove_all(folder);
    }
    EXPECT_EQ(XSetErrorHandler(handler), handler) << "the reads of the boxes left an X error handler in place";
}

// During a game of the development program (the program's own main loop runs it): the
// session ends as its own end would, its replay written, then the shutdown saves.
TEST(ProgramDisplayLoss, DuringAGameTheSessionEndsWithItsReplayAndTheShutdownSaves) {
    const fs::path folder = testsupport::MakeProgramFolder("display-loss-game", false);
    testsupport::OwnXServer server;
    ASSERT_TRUE(server.Start());
    std::vector<std::string> env = ProgramEnvironment(server);
    env.push_back("TOLVEX_NO_MSGBOX=1");
    const fs::path err = folder / "run.err";
    const pid_t pid = testsupport::StartProgram(
        testsupport::kDevelopmentProgram, {"--folder", folder.string(), "--rom", "kof98", "--seconds", "600"}, env, err);
    ASSERT_GT(pid, 0);
    const bool playing = testsupport::WaitFor(
        [&] { return testsupport::ReadText(err).find("tolvex: game session starts") != std::string::npos; }, 120);
    if (!playing) kill(pid, SIGKILL);
    ASSERT_TRUE(playing) << testsupport::ReadText(err);
    server.Stop();

    const int exit = testsupport::WaitExit(pid, testsupport::kWaitLimit);
    const std::string log = testsupport::ReadText(err);
    ExpectEndedByTheLoss(exit, log, server);
    EXPECT_TRUE(fs::exists(folder / "Replay" / "kof98" / "LastReplay.evp")) << log;
    const std::vector<std::string> steps = testsupport::StepLines(log);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "SaveConfig"), steps.end()) << log;
    EXPECT_NE(std::find(steps.begin(), steps.end(), "StopTaskQueue"), steps.end()) << log;
    fs::remove_all(folder);
}

}  // namespace
