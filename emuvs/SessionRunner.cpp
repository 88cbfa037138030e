#include "emuvs/SessionRunner.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "compositor/SpriteCompositor.h"
#include "emuvs/CoreLibrary.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/CorePacerLink.h"
#include "emuvs/FramePacer.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/Input.h"
#include "emuvs/InputHistory.h"
#include "emuvs/MatchRecorder.h"
#include "emuvs/NetMatch.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/Replay.h"
#include "emuvs/ReplayLaunchFile.h"
#include "emuvs/SessionStart.h"
#include "emuvs/SoundOutput.h"
#include "emuvs/netplay/WatchStream.h"
#include "matchstate/MatchState.h"
#include "matchstate/TournamentReport.h"
#include "platform/Clock.h"
#include "base/LaunchCommandLine.h"
#include "base/TextConv.h"
#include "shell/LiveLoop.h"
#include "shell/WindowUtils.h"

namespace {

static_assert(sizeof g_replayRing == kReplayRingFrames * kReplayFrameBytes, "32 bytes a frame, 256 KB");

constexpr int32_t kBytesPerPixel = 2;

enum class SessionKind { NetworkMatch, NetworkReplay, LocalReplay, OfflineGame };

SessionKind KindOf(const SessionStartRecord& record) {
    if (record.participantCount >= 2) return SessionKind::NetworkMatch;
    if (record.playFlags & kPlayNetworkReplay) return SessionKind::NetworkReplay;
    if (record.playFlags & kPlayLocalReplay) return SessionKind::LocalReplay;
    return SessionKind::OfflineGame;
}

// Everything one session has set up, so that a failure and the normal end release
// exactly that, in reverse order.
struct Session {
    SessionKind kind = SessionKind::OfflineGame;
    uint8_t* frameBuffer = nullptr;
    bool inputOpen = false;
    bool textureReady = false;
    bool instanceInit[2] = {false, false};
    bool soundOpen = false;
    bool replayRecording = false;
    bool replayLoaded = false;
    bool historyReady = false;
    bool recorderOpen = false;
    bool readerInstalled = false;
    int32_t compatibility = 0;
    int32_t activePlayers = 0;
    const uint8_t* initialState = nullptr;  // the state the session starts from
    uint32_t replayFrames = 0;              // frames of the replay played
    NetSyncStatus status{};
    uint8_t playerMap[kNetSyncSlots];
};

KorBootInf& Instance(int slot) { return *g_coreSlots[slot].inf; }

void ReleaseSession(Session& s) {
    if (s.readerInstalled) {
        RemoveSpriteCompositor();
        RemoveMatchReader();
    }
    if (s.historyReady) FreeInputHistory();
    if (s.recorderOpen) CloseMatchRecorder();
    if (s.replayLoaded) CloseReplayFile();
    // A recording that is not saved is dropped with its blocks.
    if (s.replayRecording) ResetReplayRecorder();
    if (s.soundOpen) ReleaseSoundOutput();
    std::free(g_soundRing);
    g_soundRing = nullptr;
    for (int slot = CoreSlotKorfoll; slot >= CoreSlotKorlead; --slot) {
        std::free(g_coreSlots[slot].audioBuffer);
        g_coreSlots[slot].audioBuffer = nullptr;
    }
    for (int slot = CoreSlotKorfoll; slot >= CoreSlotKorlead; --slot)
        if (s.instanceInit[slot]) Instance(slot).exit();
    if (s.textureReady) ReleaseGameRenderTexture();
    ResetFramePacer();
    if (s.inputOpen) ShutdownInput();
    std::free(s.frameBuffer);
    s = Session{};
}

void ResetSessionControls() {
    g_sessionStop = g_programStop.load();
    g_matchEventCode = 0;
    g_emulationSpeed = 1;
    g_controlledPlayer = 0;
    g_replayCommand = 0;
    ForgetSessionWindowCallbacks();
}

int32_t FailSession(Session& s, const char16_t* text) {
    SetCoreErrorText(text);
    ReleaseSession(s);
    ResetSessionControls();
    return 1;
}

// Initialises one run-time instance with the game loaded; the failure text or null.
const char16_t* StartInstance(Session& s, int slot, int32_t pitch, int32_t bytesPerPixel, PixelPacker packer) {
    KorBootInf& inf = Instance(slot);
    uint32_t sampleRate = 0, samplesPerFrame = 0, width = 0, height = 0;
    double frameRate = 0;
    int32_t playerCount = 0;
    if (inf.init(g_coreRomName, &sampleRate, &samplesPerFrame, &width, &height, &frameRate, s.compatibility,
                 &playerCount) != 0)
        return sessiontext::kEmulationInit;
    s.instanceInit[slot] = true;
    inf.setVideo(pitch, bytesPerPixel, packer, ApplySpriteCompositor, slot, s.activePlayers);
    uint8_t gameInfo[kGameInfoBytes] = {};
    if (inf.loadGame(nullptr, gameInfo, kCoreInstanceRuntime, g_corePatchPath) != 0) return sessiontext::kGameLoad;
    return nullptr;
}

bool LoadState(int slot, const uint8_t* state) {
    uint32_t size = g_stateSize;
    return Instance(slot).loadState(state, &size) == 0;
}

bool SaveState(int slot, uint8_t* state, uint32_t capacity) {
    uint32_t size = capacity;
    return Instance(slot).saveState(state, &size) == 0;
}

// The replay's header decides the compatibility mode and the active player count.
void ReadReplayFacts(Session& s) {
    uint32_t version = 0, flags = 0;
    s.activePlayers = g_corePlayerCount;
    if (ReadReplayHeader(&version, &flags, g_sessionGameName, g_sessionRecord.replayName) != 0) return;
    if ((flags & kReplayFlagSession) == 0) s.compatibility = 1;
    if (version <= 3) s.activePlayers = -1;
}

// The common set-up; the failure text or null.
const char16_t* SetUpSession(Session& s) {
    const SessionStartRecord& record = g_sessionRecord;
    s.kind = KindOf(record);
    s.activePlayers = g_corePlayerCount;
    if (s.kind == SessionKind::NetworkMatch)
        s.activePlayers = record.participantCount < g_corePlayerCount ? record.participantCount : g_corePlayerCount;
    if (s.kind == SessionKind::LocalReplay) ReadReplayFacts(s);

    SetCoreErrorText(u"");
    // Without a loaded game there is nothing to initialise.
    if (!AreEmulatorCoresLoaded() || !g_coreSlots[CoreSlotKorlead].inf || !g_coreSlots[CoreSlotKorfoll].inf)
        return sessiontext::kEmulationInit;
    s.frameBuffer = static_cast<uint8_t*>(std::calloc(size_t(g_coreWidth) * g_coreHeight * kBytesPerPixel + 1, 1));
    if (!s.frameBuffer) return sessiontext::kVideoBuffer;

    if (InitInputDevices(record.keyBindings, record.comboKeys, record.comboMasks) != 0)
        return sessiontext::kInputInit;
    s.inputOpen = true;

    ResetFramePacer();
    if (CreateGameRenderTexture(int32_t(g_coreWidth), int32_t(g_coreHeight), kBytesPerPixel, s.frameBuffer) != 0)
        return sessiontext::kVideoInit;
    s.textureReady = true;

    for (CoreSlot& slot : g_coreSlots) slot.frameCounter = 0;
    int32_t pitch = 0, bytesPerPixel = 0;
    PixelPacker packer = nullptr;
    GetVideoFormat(&pitch, &bytesPerPixel, &packer);

    for (int slot : {CoreSlotKorlead, CoreSlotKorfoll})
        if (const char16_t* text = StartInstance(s, slot, pitch, bytesPerPixel, packer)) return text;

    SetFrameRate(s.compatibility ? 60.0 : g_coreFrameRate);

    const size_t audioBytes = size_t(g_coreSamplesPerFrame) * kCoreAudioSampleBytes;
    for (CoreSlot& slot : g_coreSlots) {
        slot.audioBuffer = static_cast<uint8_t*>(std::calloc(audioBytes + 1, 1));
        if (!slot.audioBuffer) return sessiontext::kAudioBuffer;
    }
    g_soundRing = static_cast<uint8_t*>(std::calloc(audioBytes * kSoundRingFrames + 1, 1));
    if (!g_soundRing) return sessiontext::kAudioBuffer;

    InitSoundOutput(int32_t(g_coreSampleRate), int32_t(g_coreSamplesPerFrame),
                    g_coreSlots[CoreSlotKorlead].audioBuffer);
    s.soundOpen = true;
    // The volume the game asks for; a hidden main window keeps it silent (its mute reason
    // outlives the output).
    SetSoundVolume(record.gameVolume);
    if (record.soundFlags & kSoundOff) SetSoundVolume(0.0f);
    SetDiagonalAssist(record.inputFlags & kInputDiagonalAssist);

    g_sessionStop = g_programStop.load();
    g_matchEventCode = 0;
    g_emulationSpeed = 1;
    g_controlledPlayer = 0;
    g_replayCommand = 0;

    s.initialState = g_initialState;
    if (record.stateFlags & kStateLoad) {
        if (!record.loadStateBuffer || record.stateBufferSize != g_stateSize) return sessiontext::kStateLoad;
        s.initialState = record.loadStateBuffer;
    }

    if (s.kind != SessionKind::LocalReplay) {
        BeginReplayRecord(4, reinterpret_cast<uint8_t*>(g_replayRing), sizeof g_replayRing, kReplayFrameBytes, kReplayRingFrames);
        s.replayRecording = true;
    }
    return nullptr;
}

// The video's file name: the replay's up to ".evp", then the extension. File names are
// UTF-8 here, as the replay files' own are; a replay launch names no replay of the Replay
// folder, and its video is named after the "/F:" file instead.
std::string ExportFileName(const char16_t* replayName, const char* extension) {
    std::string name;
    std::string launch;
    if (replayName && replayName[0]) {
        size_t units = 0;
        while (units < kSessionReplayNameUnits && replayName[units]) ++units;
        name = U16ToUtf8(std::u16string(replayName, units));
    } else if (GetReplayLaunchFile(&launch)) {
        name = std::filesystem::path(launch).filename().string();
    }
    const size_t cut = name.find(".evp");
    if (cut != std::string::npos) name.resize(cut);
    return name + extension;
}

const char16_t* OpenExport(Session& s) {
    const uint8_t flags = g_sessionRecord.playFlags;
    const char* extension = (flags & kPlayExportFlv)    ? ".flv"
                            : (flags & kPlayExportAvi)  ? ".avi"
                            : (flags & kPlayExportWebm) ? ".webm"
                                                        : nullptr;
    if (!extension) return nullptr;
    const std::string file = ExportFileName(g_sessionRecord.replayName, extension);
    if (OpenMatchRecorder(int32_t(g_coreWidth), int32_t(g_coreHeight), kBytesPerPixel,
                          s.compatibility ? 60.0 : g_coreFrameRate, int32_t(g_coreSampleRate), 2, 16,
                          (flags & kPlayExport480) ? kRecorder480Lines : 0, file.c_str()) != 0)
        return sessiontext::kEncoderInit;
    s.recorderOpen = true;
    return nullptr;
}

// The local kinds and the watch: the local participant is slot 0 and each slot plays the
// position of its own number, as far as the game has positions.
void MapPlayersInOrder(Session& s) {
    g_sessionRecord.localSlot = 0;
    s.status = NetSyncStatus{};
    for (int slot = 0; slot < kNetSyncSlots; ++slot)
        s.playerMap[slot] = slot < g_corePlayerCount ? uint8_t(slot) : kNoPlayer;
    std::memcpy(s.status.playerSlotBySlot, s.playerMap, sizeof s.playerMap);
}

// Start of a local replay or an offline game; the failure text or null.
const char16_t* StartLocalKind(Session& s) {
    SessionStartRecord& record = g_sessionRecord;
    MapPlayersInOrder(s);
    g_replayFrameCount = 0;
    std::memset(g_replayRing, 0, sizeof g_replayRing);

    if (s.kind == SessionKind::LocalReplay) {
        uint32_t version = 0, frames = 0, stateSize = g_stateSize, flags = 0;
        if (LoadReplayFile(&version, g_sessionGameName, record.replayName, reinterpret_cast<uint8_t*>(g_replayRing),
                           sizeof g_replayRing, kReplayFrameBytes, kReplayRingFrames, &frames, g_workState,
                           &stateSize, &flags) != 0)
            return sessiontext::kReplayLoad;
        s.replayLoaded = true;
        s.replayFrames = frames;
        record.localSlot = -1;
        s.initialState = version >= 2 ? g_workState : g_initialState;
    }

    // A state the cores refuse would leave them where the game load put them, and the
    // replay would then start from a state it does not hold.
    for (int slot : {CoreSlotKorlead, CoreSlotKorfoll})
        if (!LoadState(slot, s.initialState)) return sessiontext::kStateLoad;

    if (InitInputHistory(kHistoryRecords, s.initialState, g_stateSize) != 0) return sessiontext::kHistoryBuffer;
    s.historyReady = true;

    if (s.kind == SessionKind::LocalReplay)
        if (const char16_t* text = OpenExport(s)) return text;

    if (InstallMatchReader(g_coreRomName, g_corePlayerCount, 0) != 0) {
        if (s.recorderOpen) {
            CloseMatchRecorder();
            s.recorderOpen = false;
        }
        return sessiontext::kMatchStateBuffer;
    }
    InstallSpriteCompositor(g_coreRomName, record.localSlot, g_corePlayerCount);
    s.readerInstalled = true;
    return nullptr;
}

// The end of a loop step that emulated nothing (paused): a paused game keeps no time with
// anyone, so the step never ends in the pacer's busy wait. While a change of the screen
// waits for the redraw-rate throttle's frame, it sleeps a frame's time, as playing does;
// with nothing left to draw it waits for the main window's input, at most kPausedIdleMs,
// so that the window timers, the watch stream's requests and the caret still run: an idle
// pause wakes a few times a second, not at the frame rate. The pacer's blocks start afresh
// once the game plays on (a speed change resynchronises it).
constexpr uint32_t kPausedIdleMs = 100;

void WaitPausedFrame() {
    if (GameScreenChangePending())
        SleepFramePeriod();
    else
        WaitIdleStep(WaitForMainWindowInput, kPausedIdleMs);
}

// The frame loop of a local replay or an offline game, once per drawn frame.
// The rewind buttons' request, if any: a step back replays history on the following core
// from the block's start; a step forward does too, unless it reached the newest frame, where
// the leading core takes over again. The core to run next.
int TakeReplayStep(int active) {
    const int32_t command = g_replayCommand.exchange(0);
    uint32_t start = 0;
    if (command == ReplayStepForward) {
        active = StepHistoryForward(&start) == 0 ? CoreSlotKorfoll : CoreSlotKorlead;
        if (active == CoreSlotKorfoll) g_coreSlots[CoreSlotKorfoll].frameCounter = int32_t(start);
    } else if (command == ReplayStepBack) {
        StepHistoryBack(&start);
        active = CoreSlotKorfoll;
        g_coreSlots[CoreSlotKorfoll].frameCounter = int32_t(start);
    }
    return active;
}

void RunLocalLoop(Session& s) {
    SessionStartRecord& record = g_sessionRecord;
    const bool replay = s.kind == SessionKind::LocalReplay;
    const int32_t totalFrames = int32_t(s.replayFrames);
    int active = CoreSlotKorlead;
    int32_t soundFrame = 0;
    uint32_t words[kReplayRingWords];

    do {
        BeginFrame();
        if (record.bindingsChanged) {
            record.bindingsChanged = 0;
            SetKeyBindings(record.keyBindings, record.comboKeys, record.comboMasks);
        }
        const int32_t speed = g_emulationSpeed;
        for (int32_t i = 0; i < speed; ++i) {
            CoreSlot& activeSlot = g_coreSlots[active];
            SoundFrameTick(false);
            WriteSoundFrame(soundFrame++, activeSlot.audioBuffer, 1, 0, nullptr);

            std::memset(words, 0, sizeof words);
            const int32_t controlled = g_controlledPlayer;
            PollInputWord(&words[controlled >= 0 && controlled < kReplayRingWords ? controlled : 0]);

            if (replay) {
                active = TakeReplayStep(active);
                if (active == CoreSlotKorfoll) {
                    uint8_t* state = nullptr;
                    if (ReadHistoryFrame(words, &state) == 0) {
                        if (state) LoadState(CoreSlotKorfoll, state);
                        if (ReplayPositionCallback position = GetReplayPositionCallback())
                            position(totalFrames, g_coreSlots[CoreSlotKorfoll].frameCounter);
                    } else {
                        active = CoreSlotKorlead;  // the history has caught up
                    }
                }
                if (active == CoreSlotKorlead) {
                    if (ReplayPositionCallback position = GetReplayPositionCallback())
                        position(totalFrames, g_replayFrameCount);
                    const uint32_t read = ReadReplayFrame(g_replayFrameCount);
                    std::memcpy(words, g_replayRing[uint32_t(g_replayFrameCount) % kReplayRingFrames], sizeof words);
                    ++g_replayFrameCount;
                    // The last frame keeps its recorded words, so that the replay ends in
                    // the state the game ended in; only a frame that cannot be read runs
                    // without input.
                    if (read != 0) std::memset(words, 0, sizeof words);
                    if (read != 0 || g_replayFrameCount >= totalFrames) g_sessionStop = 1;
                    uint8_t* slot = nullptr;
                    uint32_t size = 0;
                    if (BeginHistoryRecord(&slot, &size)) SaveState(CoreSlotKorlead, slot, size);
                    AppendHistoryFrame(words);
                }
            } else {
                std::memcpy(g_replayRing[uint32_t(g_replayFrameCount) % kReplayRingFrames], words, sizeof words);
                RecordReplayFrame(g_replayFrameCount);
                ++g_replayFrameCount;
            }

            CoreSlot& runSlot = g_coreSlots[active];
            // Frames past the end of a replay would run on no input: the replay's last
            // frame ends this drawn frame and shows its picture.
            const bool replayEnded = replay && g_sessionStop;
            const bool last = i == speed - 1 || replayEnded;
            const int32_t disable = (record.videoFlags & kVideoNoSmoothing) || active == CoreSlotKorfoll ? 1 : 0;
            SetCompositorViewer(runSlot.frameCounter, disable, 0, active, record.localSlot);
            const bool exporting = s.recorderOpen && active == CoreSlotKorlead;
            const bool picture = (last && !IsFrameLate()) || exporting;
            void* frame = picture ? TakeGameFrame() : nullptr;
            uint8_t* memory = nullptr;
            Instance(active).runFrame(words, frame, runSlot.audioBuffer, &memory);
            // The recorder reads the picture while this thread still holds it.
            if (exporting)
                WriteRecorderFrame(frame, runSlot.audioBuffer, g_coreSlots[CoreSlotKorlead].frameCounter);
            if (frame) ReleaseGameFrame();
            if (active == CoreSlotKorlead) CollectMatchState(memory, s.playerMap, g_corePlayerCount, -1, nullptr);
            ++runSlot.frameCounter;
            if (last) DrawGameFrame(g_gameOnTop != 0);
            if (replayEnded) break;
        }
        if (speed <= 0) DrawGameFrame(g_gameOnTop != 0);
        CallGameStateCallback(&s.status, g_sessionStop ? 1 : 0);
        if (speed <= 0)
            WaitPausedFrame();
        else
            WaitNextFrame();
    } while (!g_sessionStop);
}

// ---- Network replay (live watch).

// Opens the watched stream and fetches its file into `buffer` (`size` bytes), with the
// start wait's limits: nothing new for 3 s after a stop request, 5 s once progress began,
// 15 s before any. 0 or 1.
uint32_t WaitWatchStreamStart(uint8_t* buffer, uint32_t size) {
    const SessionStartRecord& record = g_sessionRecord;
    watch::SetWatchSpeed(1);
    uint32_t since = platform::TickCount();
    uint32_t ids[kSessionSlots];
    for (int i = 0; i < kSessionSlots; ++i) ids[i] = uint32_t(record.participantIds[i]);
    if (watch::WatchStreamOpen(record.streamId, record.streamServerIp, record.streamServerPort, g_corePlayerCount,
                               int32_t(record.watchPlayerCount), ids) != 0)
        return 1;
    int64_t lastSeen = -1;
    uint32_t done = 0;
    for (;;) {
        uint32_t progress = 0, result = 0;
        done = 0;
        watch::WatchStreamFetch(&progress, &done, &result);
        if (WatchLoadCallback load = GetWatchLoadCallback()) load(int32_t(progress), done, result);
        DrawGameFrame(0);
        if (done) break;
        if (int64_t(progress) != lastSeen) {
            lastSeen = progress;
            since = platform::TickCount();
        }
        const uint32_t quiet = platform::TicksSince(platform::TickCount(), since);
        if (g_sessionStop && quiet > 3000) break;
        if (progress != 0 && quiet > 5000) break;
        if (progress == 0 && quiet > 15000) break;
    }
    if (!done) return 1;
    uint32_t got = size;
    return watch::WatchStreamGetFile(buffer, &got);
}

// Start of a network replay; the failure text or null. The stream is closed on failure.
const char16_t* StartWatchKind(Session& s) {
    MapPlayersInOrder(s);
    std::memcpy(g_workState, s.initialState, g_stateSize);
    // A co-operative title starts from the stream's own state; others only check the
    // stream's short file and start from the game's initial state.
    const bool coop = IsCoopTitle(g_coreRomName);
    if (WaitWatchStreamStart(g_workState, coop ? g_stateSize : 4) != 0) {
        watch::WatchStreamClose();
        return sessiontext::kSyncStart;
    }
    if (coop) s.initialState = g_workState;
    g_replayFrameCount = 0;
    std::memset(g_replayRing, 0, sizeof g_replayRing);
    const char16_t* failure = nullptr;
    for (int slot : {CoreSlotKorlead, CoreSlotKorfoll})
        if (!failure && !LoadState(slot, s.initialState)) failure = sessiontext::kStateLoad;
    if (!failure && InitInputHistory(kHistoryRecords, s.initialState, g_stateSize) != 0)
        failure = sessiontext::kHistoryBuffer;
    if (!failure) s.historyReady = true;
    if (!failure && InstallMatchReader(g_coreRomName, g_corePlayerCount, 0) != 0) failure = sessiontext::kMatchStateBuffer;
    if (failure) {
        watch::WatchStreamClose();
        return failure;
    }
    InstallSpriteCompositor(g_coreRomName, 0, g_corePlayerCount);
    s.readerInstalled = true;
    return nullptr;
}

// The frame loop of a network replay, once per drawn frame. Missing words mute the sound
// and hold the picture until the stream has them (buffering).
void RunWatchLoop(Session& s) {
    SessionStartRecord& record = g_sessionRecord;
    const int32_t watchPlayers = int32_t(record.watchPlayerCount);
    int active = CoreSlotKorlead;
    int32_t soundFrame = 0;
    bool muted = false;
    bool paused = false;
    int32_t held = -1, available = 0;
    uint8_t stateByte = watch::kStateUnknown;
    uint32_t result = 0;
    uint32_t words[kReplayRingWords];
    auto ended = [&] { return stateByte == 1; };
    // Buffering is a mute reason of its own: the volume set meanwhile (the window's slider, a
    // pause) and the hidden window's mute are not this loop's to save or give back.
    auto mute = [&](bool on) {
        muted = on;
        SetSoundMute(kSoundMuteBuffering, on);
    };

    do {
        BeginFrame();
        if (record.bindingsChanged) {
            record.bindingsChanged = 0;
            SetKeyBindings(record.keyBindings, record.comboKeys, record.comboMasks);
        }
        active = TakeReplayStep(active);
        if (muted && active == CoreSlotKorfoll) mute(false);

        paused = false;
        if (muted) {
            const int32_t next = g_coreSlots[CoreSlotKorlead].frameCounter;
            watch::WatchStreamPump(next, &held, &available, &stateByte, &result, 1);
            if (watch::WatchStreamGetInputs(nullptr, next) == 0) mute(false);
            DrawGameFrame(g_gameOnTop != 0);
            if (next >= available && ended()) g_sessionStop = 1;
        } else {
            const int32_t speed = g_emulationSpeed;
            for (int32_t i = 0; i < speed; ++i) {
                CoreSlot& activeSlot = g_coreSlots[active];
                SoundFrameTick(false);
                WriteSoundFrame(soundFrame++, activeSlot.audioBuffer, 1, 0, nullptr);
                watch::WatchStreamPump(g_coreSlots[CoreSlotKorlead].frameCounter, &held, &available, &stateByte,
                                       &result, 0);
                std::memset(words, 0, sizeof words);
                if (active == CoreSlotKorfoll) {
                    uint8_t* state = nullptr;
                    if (ReadHistoryFrame(words, &state) == 0) {
                        if (state) LoadState(CoreSlotKorfoll, state);
                    } else {
                        active = CoreSlotKorlead;  // the history has caught up
                    }
                }
                if (active == CoreSlotKorlead) {
                    const int32_t frame = g_coreSlots[CoreSlotKorlead].frameCounter;
                    if (watch::WatchStreamGetInputs(words, frame) != 0) {
                        mute(true);
                        break;
                    }
                    uint8_t map[kNetSyncSlots];
                    watch::WatchStreamGetSlotMap(map, frame);
                    std::memcpy(s.playerMap, map, sizeof map);
                    std::memcpy(s.status.playerSlotBySlot, map, sizeof map);
                    std::memcpy(g_replayRing[uint32_t(g_replayFrameCount) % kReplayRingFrames], words, sizeof words);
                    RecordReplayFrame(g_replayFrameCount);
                    ++g_replayFrameCount;
                    // The stream's last frame runs on its own words, so that the watch ends
                    // in the state the match ended in.
                    if (g_replayFrameCount >= available && ended()) g_sessionStop = 1;
                    uint8_t* slot = nullptr;
                    uint32_t size = 0;
                    if (BeginHistoryRecord(&slot, &size)) SaveState(CoreSlotKorlead, slot, size);
                    AppendHistoryFrame(words);
                }
                CoreSlot& runSlot = g_coreSlots[active];
                const bool last = i == speed - 1 || g_sessionStop;
                const int32_t disable = (record.videoFlags & kVideoNoSmoothing) || active == CoreSlotKorfoll ? 1 : 0;
                SetCompositorViewer(runSlot.frameCounter, disable, 0, active, record.localSlot);
                void* frame = last && !IsFrameLate() ? TakeGameFrame() : nullptr;
                uint8_t* memory = nullptr;
                Instance(active).runFrame(words, frame, runSlot.audioBuffer, &memory);
                if (frame) ReleaseGameFrame();
                if (active == CoreSlotKorlead) CollectMatchState(memory, s.playerMap, watchPlayers, -1, nullptr);
                ++runSlot.frameCounter;
                if (last) DrawGameFrame(g_gameOnTop != 0);
                if (g_sessionStop) break;
            }
            if (speed <= 0) {
                watch::WatchStreamPump(g_coreSlots[CoreSlotKorlead].frameCounter, &held, &available, &stateByte,
                                       &result, 1);
                DrawGameFrame(g_gameOnTop != 0);
                paused = true;
            }
            CallGameStateCallback(&s.status, g_sessionStop ? 1 : 0);
        }
        if (WatchPlaybackCallback playback = GetWatchPlaybackCallback())
            playback(g_coreSlots[active].frameCounter, available, ended() ? 1 : 0, result, muted ? 1 : 0);
        if (paused)
            WaitPausedFrame();
        else
            WaitNextFrame();
    } while (!g_sessionStop);
    if (muted) mute(false);
}

// The name of the replay the session writes; empty for none.
std::u16string ReplayFileName(const Session& s) {
    const SessionStartRecord& record = g_sessionRecord;
    if (record.playFlags & kPlaySaveReplay) {
        const char16_t* names[kSessionSlots];
        for (int slot = 0; slot < kSessionSlots; ++slot) names[slot] = record.participantNames[slot];
        return BuildMatchReplayFileName(names, NowMicros());
    }
    if (s.kind == SessionKind::LocalReplay) return std::u16string();
    return kLastReplayName;
}

const char16_t* g_sessionEndNote = nullptr;

// The common end of a session that ran: replay, saved state, release, resets.
void EndSession(Session& s) {
    SessionStartRecord& record = g_sessionRecord;
    if (s.replayLoaded) {
        CloseReplayFile();
        s.replayLoaded = false;
    }
    if (s.kind != SessionKind::LocalReplay) {
        const std::u16string name = ReplayFileName(s);
        bool saved = false;
        if (!name.empty()) {
            saved = SaveReplayFile(g_sessionGameName, name.c_str(), uint32_t(g_replayFrameCount), s.initialState,
                                   g_stateSize, kReplayFlagSession) == 0;
            if (!saved) {
                SetCoreErrorText(sessiontext::kReplaySave);
                g_sessionEndNote = sessiontext::kReplaySave;
            }
        }
        s.replayRecording = false;
        // A match-service launch hands its named replay to the API server and steps out of
        // sight: the match service takes over. Only a replay the server took counts as sent
        // (the shutdown then reports the exit after the upload).
        if (saved && g_szRplayFileName[0] && (record.playFlags & kPlaySaveReplay) &&
            g_launchMode == kLaunchMatchService) {
            if (UploadMatchVideo(g_szRplayFileName)) g_matchRecordSent = 1;
            HideMainWindow();
        }
    }
    if (record.stateFlags & kStateSave) {
        if (record.stateBufferSize >= g_stateSize && record.saveStateBuffer &&
            SaveState(CoreSlotKorlead, record.saveStateBuffer, record.stateBufferSize))
            record.stateBufferSize = g_stateSize;
        else
            record.stateBufferSize = 0;
    }
    ReleaseSession(s);
    ResetSessionControls();
}

}  // namespace

const char16_t* SessionEndNote() { return g_sessionEndNote; }

int32_t RunGameSession() {
    g_sessionEndNote = nullptr;
    Session s;
    if (const char16_t* text = SetUpSession(s)) return FailSession(s, text);
    switch (s.kind) {
    case SessionKind::NetworkMatch:
        if (const char16_t* text = RunNetworkMatch(&s.initialState)) return FailSession(s, text);
        break;
    case SessionKind::NetworkReplay:
        if (const char16_t* text = StartWatchKind(s)) return FailSession(s, text);
        RunWatchLoop(s);
        watch::WatchStreamClose();
        break;
    case SessionKind::LocalReplay:
    case SessionKind::OfflineGame:
        if (const char16_t* text = StartLocalKind(s)) return FailSession(s, text);
        RunLocalLoop(s);
        break;
    }
    EndSession(s);
    return 0;
}
