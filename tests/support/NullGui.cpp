/*
 * Runs CEGUI on its Null renderer as one process-wide object that the first call to Get creates
 * and that an atexit handler destroys, so every test in the program shares a single bootstrapped
 * system. Construction installs an in-memory logger, bootstraps the system at the fixed display
 * size and applies the program's GUI setup. Tests then drive the default GUI context through
 * injected mouse, key and character events. Step advances the fake clock, CEGUI's time and the
 * timers together. NullGuiTest resets the root window, log and timers around each test.
 */
#include "tests/support/NullGui.h"

#include <CEGUI/RendererModules/Null/Renderer.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/TimerManager.h"
#include "tests/support/GuiSetup.h"

namespace testsupport {

namespace {

// Keeps CEGUI's log in memory so tests can read it and no CEGUI.log lands in the
// working directory. It must exist before the system does.
class MemoryLogger : public CEGUI::Logger {
public:
    void logEvent(const CEGUI::String& message, CEGUI::LoggingLevel level) override {
        // CEGUI's levels rise in verbosity, so with Informative set only the more verbose Insane
        // messages are dropped.
        if (level > getLoggingLevel()) return;
        // ClearLog locks the same mutex, so appending here cannot interleave with a clear.
        std::lock_guard<std::mutex> guard(lock);
        lines.emplace_back(message.c_str());
        if (level == CEGUI::Errors && std::getenv("TOLVEX_DEBUG"))
            std::fprintf(stderr, "CEGUI: %s\n", message.c_str());
    }
    // Ignoring the file name keeps every line in memory and writes no log file.
    void setLogFilename(const CEGUI::String&, bool) override {}

    std::mutex lock;
    std::vector<std::string> lines;
};

// Owned here and deleted in the destructor after the system is gone, so it outlives every message
// CEGUI logs.
MemoryLogger* g_logger = nullptr;
NullGui* g_instance = nullptr;

}  // namespace

NullGui& NullGui::Get() {
    if (!g_instance) {
        // atexit is registered only on creation, so Shutdown runs once at program exit.
        g_instance = new NullGui;
        std::atexit(&NullGui::Shutdown);
    }
    return *g_instance;
}

void NullGui::Shutdown() {
    delete g_instance;
    g_instance = nullptr;
}

NullGui::NullGui() : clock_(std::make_unique<platform::FakeClock>(1000)) {
    g_logger = new MemoryLogger;
    g_logger->setLoggingLevel(CEGUI::Informative);

    // bootstrapSystem creates both the renderer and the System singleton, which must exist before
    // the next lines fetch it.
    CEGUI::NullRenderer& renderer = CEGUI::NullRenderer::bootstrapSystem();
    renderer.setDisplaySize(CEGUI::Sizef(kWidth, kHeight));
    CEGUI::System& system = CEGUI::System::getSingleton();
    system.notifyDisplaySizeChanged(CEGUI::Sizef(kWidth, kHeight));

    font_ = SetUpProgramGui(kWidth, kHeight);
    // Injected clicks come faster than any user and would merge into double clicks (which
    // fire no click). CEGUI starts a new click count when a press falls outside the last
    // press's tolerance area: keep that area small and never press twice on one spot.
    system.getDefaultGUIContext().setMouseButtonMultiClickTolerance(
        CEGUI::Sizef(kClickTolerance, kClickTolerance));
}

NullGui::~NullGui() {
    // Timers are freed first, then the parser is detached, and the system is destroyed before the
    // logger it writes to.
    FreeTimers();
    CEGUI::System::getSingleton().setDefaultCustomRenderedStringParser(nullptr);
    CEGUI::NullRenderer::destroySystem();
    delete g_logger;
    g_logger = nullptr;
}

CEGUI::GUIContext& NullGui::Context() {
    return CEGUI::System::getSingleton().getDefaultGUIContext();
}

CEGUI::Window* NullGui::Root() { return Context().getRootWindow(); }

CEGUI::Font* NullGui::Font() { return font_; }

void NullGui::Reset() {
    CEGUI::Window* root = Root();
    // A captured window would keep receiving input while it is destroyed, so capture is released
    // first.
    if (CEGUI::Window* capture = root->getCaptureWindow()) capture->releaseInput();
    // Index 0 each pass because removing a child shifts the rest down.
    while (root->getChildCount() > 0) {
        CEGUI::Window* child = root->getChildAtIdx(0);
        root->removeChild(child);
        CEGUI::WindowManager::getSingleton().destroyWindow(child);
    }
    // destroyWindow only queues windows, and cleaning the pool frees them before the next test
    // begins.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    root->setEnabled(true);
    root->activate();
    Context().injectMousePosition(0, 0);
    // Far off-screen, so the first click after a reset never counts as a repeat press.
    lastPressX_ = lastPressY_ = -1000.0f;
}

void NullGui::MoveMouse(float x, float y) { Context().injectMousePosition(x, y); }

void NullGui::ClickAt(float x, float y, CEGUI::MouseButton button) {
    CEGUI::GUIContext& ctx = Context();
    // For example, a last press at (100, 100) and a click at (101, 100) differ by 1 < 2 on both
    // axes, so x moves to 105.
    if (std::fabs(x - lastPressX_) < kClickTolerance && std::fabs(y - lastPressY_) < kClickTolerance)
        x += 2 * kClickTolerance;
    lastPressX_ = x;
    lastPressY_ = y;
    ctx.injectMousePosition(x, y);
    ctx.injectMouseButtonDown(button);
    ctx.injectMouseButtonUp(button);
}

void NullGui::Click(CEGUI::Window* window, CEGUI::MouseButton button) {
    ASSERT_NE(window, nullptr);
    const CEGUI::Rectf area = window->getUnclippedOuterRect().get();
    ClickAt(area.left() + area.getWidth() / 2, area.top() + area.getHeight() / 2, button);
}

// Returns whether CEGUI handled the key. No key-up follows, so the key stays held.
bool NullGui::KeyDown(CEGUI::Key::Scan key) { return Context().injectKeyDown(key); }

void NullGui::KeyPress(CEGUI::Key::Scan key) {
    Context().injectKeyDown(key);
    Context().injectKeyUp(key);
}

void NullGui::TypeText(const char* utf8) {
    const CEGUI::String text = Utf8(utf8);
    // Each index is one code point, so multi-byte UTF-8 characters arrive as single characters.
    for (size_t i = 0; i < text.length(); ++i) Context().injectChar(text[i]);
}

void NullGui::Step(uint32_t ms) {
    clock_->Advance(ms);
    // Step(250) advances the clock by 250 and pulses 0.25 seconds, then runs one timer pass that
    // sees the advanced clock.
    CEGUI::System::getSingleton().injectTimePulse(ms / 1000.0f);
    Context().injectTimePulse(ms / 1000.0f);
    TickTimers();
}

const std::vector<std::string>& NullGui::LogLines() const { return g_logger->lines; }

bool NullGui::LogContains(const std::string& text) const {
    for (const std::string& line : g_logger->lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

void NullGui::ClearLog() {
    std::lock_guard<std::mutex> guard(g_logger->lock);
    g_logger->lines.clear();
}

void NullGuiTest::SetUp() {
    // Reset runs before ClearLog, so whatever destroying windows logs is cleared too.
    gui.Reset();
    gui.ClearLog();
    InitTimers();
}

void NullGuiTest::TearDown() {
    FreeTimers();
    gui.Reset();
}

}  // namespace testsupport
