// A development program, never shipped: starts the program's main object in a program
// folder, loads a stand-in game and lets the main loop run an offline game session (or a
// local replay) in the window, with the keyboard bindings of the settings, the picture
// and the sound. Esc ends the game session and the program.
//
//   offline-game [--folder DIR] [--rom NAME] [--replay FILE] [--seconds N] [--frames N] [--confirmed-mark N]
//                [--screenshot FILE.png] [--watch STREAMID --data-port N [--watch-players N]]
//
// DIR is the program folder (default: the build's program folder); FILE is a replay in
// Replay/<rom>/. --seconds ends the session after that long, --frames after that many
// game frames, however slowly they come (drawn ones; in a match, korlead's, which the
// drawn ones trail under load); --screenshot writes the window, picture and
// interface, as the last frame showed it. At its end the number of game frames and the
// time since the session was started go to stderr. --watch watches the live stream STREAMID
// (32 hex digits) of the data server at 127.0.0.1:N to its end and reports the frames and
// a hash of the state it ended in.
// A match that this program stops reports on stderr how long, in milliseconds and frames,
// the session took to end after the stop.
//
// --match SEAT plays one side of a two-player network match instead (TwoPlayerMatch.h):
// the two sides meet through the rendezvous service of a stand-in platform server;
// --match-result FILE receives the confirmed frame count and the hash of the state the
// match's replay ends in. With --participants N (3 to 8) it is one participant of a mesh
// match instead (MeshMatch.h). In a match, SIGUSR1 hands the seat to the next observer at
// once, SIGTERM stops as Esc does, and stderr says when the match is under way (korlead's
// frame 60) and which seat this participant holds whenever that changes; with
// --confirmed-mark N it also says when its confirmed frames (the replay's) first reach N.
#include <GL/gl.h>
#include <irrlicht.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/HostControls.h"
#include "emuvs/InputKeyboard.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/SessionStart.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "base/Config.h"
#include "base/TextConv.h"
#include "app/TvxLiveMain.h"
#include "shell/DisplayLoss.h"
#include "stubs/offline-game/TwoPlayerMatch.h"
#include "stubs/offline-game/WatchMode.h"
#include "ui/game/PlayModeDispatch.h"

namespace {

constexpr uint8_t kScanEscape = 0x01;

struct Options {
    std::string folder = TOLVEX_BIN_DIR;
    std::string rom = "kof98";
    std::string replay;
    double seconds = 0;
    long frames = 0;
    long confirmedMark = 0;
    std::string screenshot;
    WatchOptions watch;
};

Options g_options;
uint32_t g_startTick = 0;
long g_playedFrames = 0;
bool g_stopped = false;
// SIGUSR1 in a match: hand the seat to the next observer at the next frame.
std::atomic<bool> g_handOverAsked{false};
// When this program asked the session to stop, and korlead's frame then; for the report of
// how long the session took to end.
uint32_t g_stopTick = 0;
int32_t g_stopFrame = 0;

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--folder" && hasValue) g_options.folder = argv[++i];
        else if (arg == "--rom" && hasValue) g_options.rom = argv[++i];
        else if (arg == "--replay" && hasValue) g_options.replay = argv[++i];
        else if (arg == "--seconds" && hasValue) g_options.seconds = std::atof(argv[++i]);
        else if (arg == "--frames" && hasValue) g_options.frames = std::atol(argv[++i]);
        else if (arg == "--confirmed-mark" && hasValue) g_options.confirmedMark = std::atol(argv[++i]);
        else if (arg == "--screenshot" && hasValue) g_options.screenshot = argv[++i];
        else if (bool bad = false; offlinegame::ParseMatchOption(argc, argv, &i, &bad)) {
            if (bad) return false;
        } else if (!ParseWatchOption(argc, argv, &i, g_options.watch)) return false;
    }
    return offlinegame::MatchOptionsConsistent();
}

// The window as the last drawn frame left it. The game frames are drawn without clearing,
// so the back buffer still holds the interface and the picture after the buffer swap.
void WriteScreenshot(const std::string& path) {
    irr::video::IVideoDriver* driver = g_liveMain.driver;
    const irr::core::dimension2du size = driver->getScreenSize();
    const size_t w = size.Width, h = size.Height;
    std::vector<uint32_t> rows(w * h);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    std::vector<uint32_t> pixels(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) pixels[y * w + x] = rows[(h - 1 - y) * w + x] | 0xFF000000u;
    irr::video::IImage* image =
        driver->createImageFromData(irr::video::ECF_A8R8G8B8, size, pixels.data(), false, false);
    if (!driver->writeImageToFile(image, path.c_str()))
        std::fprintf(stderr, "offline-game: cannot write %s\n", path.c_str());
    image->drop();
}

// Once per drawn frame of the session: Esc or the time limit ends it, and the program
// with it; so does the end of a replay.
void OnGameFrame(const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus* status,
                 uint8_t ending) {
    if (g_stopped) return;
    const uint32_t now = platform::TickCount();
    ++g_playedFrames;
    // A match counts the game's own frames: under load the drawn ones trail korlead by
    // hundreds, which would move a stop or a hand-over past a round's end.
    const bool match = offlinegame::MatchRequested();
    const long gameFrames = match ? long(g_coreSlots[CoreSlotKorlead].frameCounter) : g_playedFrames;
    static bool handedOver = false;
    const bool handOverAsked = g_handOverAsked.exchange(false);
    if (handOverAsked || (!handedOver && offlinegame::HandOverFrame() > 0 && gameFrames >= offlinegame::HandOverFrame())) {
        g_matchEventCode = 1;
        handedOver = true;
    }
    // Tests wait for a match to be under way before they do something to a participant:
    // korlead's frames, which come whatever the drawing does.
    static bool underWay = false;
    if (match && !underWay && gameFrames >= 60) {
        underWay = true;
        std::fprintf(stderr, "offline-game: match under way\n");
    }
    // And for its confirmed frames to reach a mark: what a participant that was cut off
    // has caught up.
    static bool marked = false;
    if (match && !marked && g_options.confirmedMark > 0 && g_replayFrameCount >= g_options.confirmedMark) {
        marked = true;
        std::fprintf(stderr, "offline-game: %ld frames confirmed, korlead at %ld\n", g_options.confirmedMark,
                     gameFrames);
    }
    // And for the seat this participant holds, as its confirmed frames say.
    static int seat = -2;
    if (match && status && status->localSlot < kNetSyncSlots && status->playerSlotBySlot[status->localSlot] != seat) {
        seat = status->playerSlotBySlot[status->localSlot];
        if (seat == kNoPlayer)
            std::fprintf(stderr, "offline-game: no seat now, korlead at %ld\n", gameFrames);
        else
            std::fprintf(stderr, "offline-game: seat %d now, korlead at %ld\n", seat, gameFrames);
    }
    uint8_t keys[256];
    ReadKeyboardTable(keys);
    // A stop asked by a signal ends a match as Esc does, timed as Esc's is.
    const bool escape = (keys[kScanEscape] & 0x80) != 0 || (match && g_programStop != 0);
    const bool timeUp = g_options.seconds > 0 &&
                        platform::TicksSince(now, g_startTick) >= uint32_t(g_options.seconds * 1000);
    const bool framesDone = g_options.frames > 0 && gameFrames >= g_options.frames;
    if (!escape && !timeUp && !framesDone && !ending) return;
    // Drawn frames can trail korlead's under load; both go out for tests that time a stop.
    std::fprintf(stderr, "offline-game: %ld frames in %u ms, korlead at %d\n", g_playedFrames,
                 unsigned(platform::TicksSince(now, g_startTick)), int(g_coreSlots[CoreSlotKorlead].frameCounter));
    // A read of the window's buffers is the renderer's call: none after the display's loss.
    if (!g_options.screenshot.empty()) UseRenderer([] { WriteScreenshot(g_options.screenshot); });
    g_stopped = true;
    if (!ending) {
        g_stopTick = platform::TickCount();
        g_stopFrame = g_coreSlots[CoreSlotKorlead].frameCounter;
    }
    RequestSessionStop();
    g_liveMain.quitFlag = 1;
}

std::vector<uint8_t> g_watchState;

bool StartSession() {
    SessionStartRecord record;
    ClearSessionStartRecord(&record);
    FillSessionSettings(&record, g_config);
    if (!g_options.watch.streamId.empty()) {
        g_watchState.assign(g_stateSize, 0);
        if (!FillWatchRecord(g_options.watch, record, g_watchState)) return false;
        g_playMode = NetworkReplay;
        KeepWatchRecord();
    } else if (offlinegame::MatchRequested()) {
        if (!offlinegame::FillMatchRecord(&record)) return false;
        g_playMode = NetworkMatch;
        // The in-game window would take the game-state callback that ends this program.
        static const PlayModeRow kBareMatch = {nullptr, nullptr};
        ReplacePlayModeRow(NetworkMatch, &kBareMatch);
    } else if (g_options.replay.empty()) {
        record.participantCount = 1;
        g_playMode = OfflineGame;
    } else {
        record.participantCount = 0;
        record.playFlags = kPlayLocalReplay;
        const std::u16string name = Utf8ToU16(g_options.replay);
        CopySessionText(record.replayName, kSessionReplayNameUnits, name.c_str());
        g_playMode = LocalReplay;
        // The replay list's handlers would set up their own record from the list's choice:
        // this program plays the file it was given.
        static const PlayModeRow kGivenReplay = {nullptr, nullptr};
        ReplacePlayModeRow(LocalReplay, &kGivenReplay);
        if (offlinegame::ReplayResultRequested()) offlinegame::AskForFinalState(&record);
    }
    SetSessionStartRecord(&record);
    g_startTick = platform::TickCount();
    g_liveMain.loopMode = kLoopPlay;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!ParseOptions(argc, argv)) {
        std::fprintf(stderr,
                     "usage: offline-game [--folder DIR] [--rom NAME] [--replay FILE] [--seconds N] "
                     "[--frames N] [--confirmed-mark N] [--screenshot FILE.png] [--watch STREAMID --data-port N "
                     "[--watch-players N]]\n%s",
                     offlinegame::MatchUsage());
        return 2;
    }
    // The folder given is the program's folder for everything it reads and writes, not only
    // the working directory.
    platform::SetProgramFolder(g_options.folder);
    if (!platform::EnterProgramFolder()) {
        std::fprintf(stderr, "offline-game: no program folder %s\n", g_options.folder.c_str());
        return 1;
    }
    // Before anything opens a connection: a loss during the start ends as any other loss, not
    // by Xlib's exit under the running threads.
    InstallStopSignals();
    if (g_liveMain.Init() != 0) {
        if (!DisplayLost())
            std::fprintf(stderr, "offline-game: start-up failed: %s\n", U16ToUtf8(g_liveMain.errorText).c_str());
        g_liveMain.DestroyDeviceAndGui();
        EndIfDisplayLost(1);
        return 1;
    }
    const std::u16string rom = Utf8ToU16(g_options.rom);
    int result = 0;
    if (LoadEmulatorCores(rom.c_str(), nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "offline-game: %s\n", U16ToUtf8(GetCoreErrorText()).c_str());
        result = 1;
    } else if (!StartSession()) {
        // A match that could not log in or enter its channel has said why.
        if (!offlinegame::MatchRequested()) std::fprintf(stderr, "offline-game: a stream id is 32 hex digits\n");
        result = offlinegame::MatchRequested() ? 1 : 2;
    } else {
        // Set again at every session start: the callbacks are forgotten at each end.
        SetGameStateCallback(OnGameFrame);
        // A replay or game that does not load ends the program with its error, rather than
        // leaving it at the login window.
        g_liveMain.quitAfterPlay = true;
        std::signal(SIGUSR1, [](int) { g_handOverAsked = true; });
        g_liveMain.Run();
        if (g_stopTick != 0 && offlinegame::MatchRequested())
            std::fprintf(stderr, "offline-game: the session ended %u ms and %d frames after its stop\n",
                         unsigned(platform::TicksSince(platform::TickCount(), g_stopTick)),
                         int(g_coreSlots[CoreSlotKorlead].frameCounter - g_stopFrame));
        if (g_lastSessionResult != 0) {
            std::fprintf(stderr, "offline-game: %s\n", U16ToUtf8(g_lastSessionError).c_str());
            result = 1;
        } else if (!g_options.watch.streamId.empty()) {
            ReportWatch(g_watchState, g_stateSize);
        } else if (offlinegame::MatchRequested() && !offlinegame::WriteMatchResult()) {
            std::fprintf(stderr, "offline-game: no match result\n");
            result = 1;
        } else if (offlinegame::ReplayResultRequested() && !offlinegame::WriteReplayResult()) {
            std::fprintf(stderr, "offline-game: no replay result\n");
            result = 1;
        }
        UnloadEmulatorCores();
    }
    g_liveMain.Shutdown();
    g_liveMain.DestroyDeviceAndGui();
    // A session that the display's loss ended did not finish.
    EndIfDisplayLost(1);
    return result;
}
