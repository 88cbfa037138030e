/*
 * Runs the synchronisation test and writes the initial state. The core libraries are opened into
 * three private tables. A main instance loads the game as a probe, reports the state size and
 * saves the start state into one calloc block, which also holds pseudo-random inputs, a frame,
 * audio and two end states. A lead instance runs the inputs once and saves its end state. A
 * follower runs them three times, restarted each time, and must end byte-identical every time.
 * Finish undoes whatever was set up and makes the last progress call on every path. The lock keeps
 * a second probe out for the whole run.
 */
#include "emuvs/InitState.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "emuvs/CoreLibrary.h"
#include "emuvs/CoreLoader.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "base/TextConv.h"

namespace {

// The test's own tables: the loader's are not touched.
KorBootInf g_testMainInf, g_testLeadInf, g_testFollInf;
// One probe at a time: the tables above and the cores' own state are shared, and a scan
// thread may still run when the chooser starts a game's core test.
std::mutex g_buildLock;
double g_initProgressTotal = 0;
InitProgressFn g_initProgressCallback = nullptr;

constexpr double kLoadProgressShare = 0.2;
constexpr double kRunProgressStep = 0.002;
// Largest working block the test asks for; a core reporting more is refused as memory.
constexpr uint64_t kMaxWorkingBytes = uint64_t(1) << 30;

int Report(double total) { return g_initProgressCallback ? g_initProgressCallback(total) : 0; }

// Each call adds 0.2 times its clamped fraction to the running total, capped at 1.
int LoadProgressAdapter(double fraction) {
    if (!(fraction > 0)) fraction = 0;  // a negative or NaN fraction never moves the bar back
    if (fraction > 1) fraction = 1;
    g_initProgressTotal += kLoadProgressShare * fraction;
    if (g_initProgressTotal > 1.0) g_initProgressTotal = 1.0;
    return Report(g_initProgressTotal);
}

int NoProgress(double) { return 0; }
uint32_t BlackPixel(uint32_t, uint32_t, uint32_t) { return 0; }

// Filled by the core's init.
struct Facts {
    uint32_t sampleRate = 0, samplesPerFrame = 0, width = 0, height = 0;
    double frameRate = 0;
    int32_t players = 0;
};

struct Test {
    CoreLibraries libs;
    bool mainUp = false, leadUp = false, follUp = false;
    // The single working block. The pointers below all point into it, so one free releases them.
    uint8_t* block = nullptr;
    uint8_t *frame = nullptr, *audio = nullptr, *start = nullptr, *leadEnd = nullptr, *follEnd = nullptr;
    uint32_t* inputs = nullptr;
    uint32_t stateSize = 0;
    Facts facts;
    std::u16string rom, patch;
    uint8_t info[kGameInfoBytes];

    // Release in reverse order, then the text and the last progress call.
    uint32_t Finish(const char16_t* error) {
        if (follUp) g_testFollInf.exit();
        if (leadUp) g_testLeadInf.exit();
        std::free(block);
        block = nullptr;
        if (mainUp) g_testMainInf.exit();
        CloseCoreLibraries(&libs);
        for (KorBootInf* inf : {&g_testMainInf, &g_testLeadInf, &g_testFollInf}) *inf = KorBootInf{};
        // The callback is taken and cleared before the final 1.0 call, so the reported state is
        // already reset. The error text is set to an empty string on success so an earlier
        // failure's text doesn't linger.
        InitProgressFn callback = g_initProgressCallback;
        g_initProgressCallback = nullptr;
        g_initProgressTotal = 0;
        SetCoreErrorText(error ? error : u"");
        if (callback) callback(1.0);
        return error ? 1 : 0;
    }

    // Starts a run-time instance (kind 1) with the probe's game and patch path.
    const char16_t* StartInstance(KorBootInf& inf, bool* up) {
        Facts f;
        if (inf.init(rom.c_str(), &f.sampleRate, &f.samplesPerFrame, &f.width, &f.height, &f.frameRate, 0,
                     &f.players) != 0)
            return coretext::kInitFailed;
        *up = true;
        if (inf.loadGame(NoProgress, info, kCoreInstanceRuntime, patch.c_str()) != 0) return coretext::kLoadGameFailed;
        return nullptr;
    }

    void Run(KorBootInf& inf, bool draw) {
        // Each run reloads the same start state, so all runs begin alike. size is a copy because
        // the core may change it.
        uint32_t size = stateSize;
        inf.loadState(start, &size);
        int reported = 0;
        for (int i = 0; i < kSyncTestFrames; ++i) {
            // Frame i uses the inputs at i × kCoreInputWords words; without drawing the core gets
            // no frame buffer.
            inf.runFrame(inputs + size_t(i) * kCoreInputWords, draw ? frame : nullptr, audio, nullptr);
            int percent = i * 100 / kSyncTestFrames;
            if (percent > reported) {
                reported = percent;
                g_initProgressTotal += kRunProgressStep;
                if (g_initProgressTotal > 1.0) g_initProgressTotal = 1.0;
                Report(g_initProgressTotal);
            }
        }
    }

    bool SameEnd(KorBootInf& inf) {
        uint32_t size = stateSize;
        // Compared with the lead's end over stateSize bytes.
        inf.saveState(follEnd, &size);
        return std::memcmp(leadEnd, follEnd, stateSize) == 0;
    }
};

}  // namespace

uint32_t BuildInitFile(const char16_t* romName, const char16_t* coreSuffix, InitProgressFn progress) {
    std::lock_guard<std::mutex> lock(g_buildLock);
    g_initProgressTotal = 0;
    g_initProgressCallback = progress;
    Test t;
    t.rom = romName ? std::u16string(romName, platform::U16Length(romName)) : u"";
    KorBootInf* tables[3] = {&g_testMainInf, &g_testLeadInf, &g_testFollInf};
    if (OpenCoreLibraries(coreSuffix, &t.libs, tables) != 0) {
        std::u16string text = GetCoreErrorText();
        return t.Finish(text.c_str());
    }

    Facts& f = t.facts;
    if (g_testMainInf.init(t.rom.c_str(), &f.sampleRate, &f.samplesPerFrame, &f.width, &f.height, &f.frameRate,
                           0, &f.players) != 0)
        return t.Finish(coretext::kInitFailed);
    t.mainUp = true;
    t.patch = FindIpsPatchFile(nullptr, t.rom.c_str());
    if (g_testMainInf.loadGame(LoadProgressAdapter, t.info, kCoreInstanceProbe, t.patch.c_str()) != 0)
        return t.Finish(coretext::kLoadGameFailed);
    // Called with no buffer only to fill stateSize, which sizes the three state buffers below.
    g_testMainInf.saveState(nullptr, &t.stateSize);

    uint64_t frameBytes = uint64_t(f.width) * f.height * 2;
    uint64_t audioBytes = uint64_t(f.samplesPerFrame) * kCoreAudioSampleBytes;
    uint64_t inputBytes = uint64_t(kSyncTestFrames) * kCoreInputWords * 4;
    // For example, a 320×240 frame needs 153,600 bytes, the inputs 3,600 × kCoreInputWords × 4
    // bytes, and there are three state copies. Any total over 1 GiB leaves block null and fails as
    // memory, like a failed calloc.
    uint64_t total = frameBytes + audioBytes + 3 * uint64_t(t.stateSize) + inputBytes;
    if (total <= kMaxWorkingBytes) t.block = static_cast<uint8_t*>(std::calloc(1, size_t(total)));
    if (!t.block) return t.Finish(coretext::kMallocFailed);
    t.inputs = reinterpret_cast<uint32_t*>(t.block);  // first, so the words are aligned
    t.frame = t.block + inputBytes;
    t.audio = t.frame + frameBytes;
    t.start = t.audio + audioBytes;
    t.leadEnd = t.start + t.stateSize;
    t.follEnd = t.leadEnd + t.stateSize;
    uint32_t size = t.stateSize;
    g_testMainInf.saveState(t.start, &size);

    // The fixed seed gives the same sequence on every test. Each word keeps bits 8 to 23 of the
    // generator, so it is 16 bits wide.
    uint32_t seed = 0x2F6B1D35u;
    for (int i = 0; i < kSyncTestFrames * kCoreInputWords; ++i) {
        seed = seed * 1103515245u + 12345u;
        t.inputs[i] = (seed >> 8) & 0xFFFF;
    }

    if (const char16_t* error = t.StartInstance(g_testLeadInf, &t.leadUp)) return t.Finish(error);
    if (const char16_t* error = t.StartInstance(g_testFollInf, &t.follUp)) return t.Finish(error);
    // Two bytes per pixel, matching frameBytes. BlackPixel packs every colour to 0.
    int32_t pitch = int32_t(f.width * 2);
    g_testLeadInf.setVideo(pitch, 2, BlackPixel, nullptr, 0, f.players);
    g_testFollInf.setVideo(pitch, 2, BlackPixel, nullptr, 1, f.players);

    t.Run(g_testLeadInf, true);
    size = t.stateSize;
    g_testLeadInf.saveState(t.leadEnd, &size);
    t.Run(g_testFollInf, false);
    if (!t.SameEnd(g_testFollInf)) return t.Finish(coretext::kSyncFailed);

    for (int repeat = 1; repeat < kSyncTestFollowerRuns; ++repeat) {
        g_testFollInf.exit();
        t.follUp = false;
        if (const char16_t* error = t.StartInstance(g_testFollInf, &t.follUp)) return t.Finish(error);
        // Only the second follower run draws, so runs with and without a frame buffer are both
        // checked against the lead.
        t.Run(g_testFollInf, repeat == 1);
        if (!t.SameEnd(g_testFollInf)) return t.Finish(coretext::kSyncFailed);
    }

    // Written beside and renamed over, so a good file is never replaced by a partial one.
    if (t.stateSize == 0 || !platform::IsPlainFileName(t.rom)) return t.Finish(coretext::kInitFileWrite);
    std::error_code ec;
    std::filesystem::create_directories("Init", ec);
    // The ROM name is converted to UTF-8 for the file name Init/<rom>.int.
    std::filesystem::path path = std::filesystem::path("Init") / (U16ToUtf8(t.rom) + ".int");
    if (!platform::WriteFileReplacing(path, t.start, t.stateSize)) return t.Finish(coretext::kInitFileWrite);
    return t.Finish(nullptr);
}
