#include "emuvs/NetMatch.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "compositor/SpriteCompositor.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/FramePacer.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/Input.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/Replay.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "emuvs/SoundOutput.h"
#include "emuvs/netplay/WatchStream.h"
#include "matchstate/MatchState.h"
#include "platform/Clock.h"
#include "base/LaunchCommandLine.h"

std::atomic<uint8_t> g_frameThreadsRunning{0};

namespace {

using watch::UploadRecordFrame;
using watch::UploadStreamPump;
using watch::UploadStreamStart;
using watch::UploadStreamStop;

// The first frame whose confirmed words carry a quit marker; -1 none yet. Both sides of a
// match confirm the same words, so a replay that ends there is the same on both.
std::atomic<int32_t> g_quitFrame{-1};

std::vector<uint8_t> g_lastConfirmedState;
int32_t g_lastConfirmedFrames = 0;

KorBootInf& Instance(int slot) { return *g_coreSlots[slot].inf; }
CLock& SlotLock(int slot) { return *g_coreSlots[slot].lock; }

int32_t Participants() {
    const int32_t n = g_sessionRecord.participantCount;
    return n < 0 ? 0 : n > kNetSyncSlots ? kNetSyncSlots : n;
}

bool AnyQuit(const uint32_t* words) {
    for (int32_t i = 0; i < Participants(); ++i)
        if (words[i] & kWordQuit) return true;
    return false;
}

// The player position the local participant drives, for the compositor's delay row.
int32_t ViewerRow(const NetSyncStatus& status) {
    const int32_t local = g_sessionRecord.localSlot;
    if (local < 0 || local >= Participants()) return -1;
    return status.playerSlotBySlot[local];
}

uint32_t NoSmoothing() { return (g_sessionRecord.videoFlags & kVideoNoSmoothing) ? 1 : 0; }

void ReapplyBindings() {
    SessionStartRecord& record = g_sessionRecord;
    if (__atomic_exchange_n(&record.bindingsChanged, uint8_t(0), __ATOMIC_ACQ_REL))
        SetKeyBindings(record.keyBindings, record.comboKeys, record.comboMasks);
}

// Steps korfoll over frame f on the words kept in the replay ring; with korfoll's lock held.
void RunConfirmedFrame(int32_t f, const uint8_t* playerMap, int32_t viewer) {
    CoreSlot& foll = g_coreSlots[CoreSlotKorfoll];
    SetCompositorViewer(foll.frameCounter, NoSmoothing(), 1, 1, viewer);
    uint32_t words[kReplayRingWords];
    std::memcpy(words, g_replayRing[uint32_t(f) % kReplayRingFrames], sizeof words);
    uint8_t* memory = nullptr;
    Instance(CoreSlotKorfoll).runFrame(words, nullptr, foll.audioBuffer, &memory);
    uint32_t event = 0;
    CollectMatchState(memory, playerMap, g_sessionRecord.participantCount, g_sessionRecord.localSlot, &event);
    int32_t none = 0;
    if (event) g_matchEventCode.compare_exchange_strong(none, int32_t(event));
    ++foll.frameCounter;
}

// The confirmed-frame thread's player maps, one per confirmed frame.
struct PlayerMapRing {
    std::vector<uint8_t> maps = std::vector<uint8_t>(size_t(kPlayerMapRingFrames) * kNetSyncSlots, kNoPlayer);
    uint8_t* At(int32_t f) { return &maps[size_t(uint32_t(f) % kPlayerMapRingFrames) * kNetSyncSlots]; }
};

// korfoll runs the confirmed frames it has not run yet, up to the end of the replay; after
// the threads have ended, so that korfoll's state is the one the replay ends in.
void CatchUpConfirmed(PlayerMapRing& maps) {
    CoreSlot& foll = g_coreSlots[CoreSlotKorfoll];
    NetSyncStatus status;
    NetSyncGetStatus(&status);
    const int32_t viewer = ViewerRow(status);
    std::lock_guard<CLock> hold(SlotLock(CoreSlotKorfoll));
    const int32_t end = g_replayFrameCount;
    // Frames beyond the ring's reach are gone; korfoll cannot lag that far.
    if (end - foll.frameCounter > int32_t(kReplayRingFrames)) return;
    for (int32_t f = foll.frameCounter; f < end; ++f) RunConfirmedFrame(f, maps.At(f), viewer);
}

void KeepConfirmedState() {
    g_lastConfirmedState.assign(g_stateSize, 0);
    uint32_t size = g_stateSize;
    std::lock_guard<CLock> hold(SlotLock(CoreSlotKorfoll));
    if (Instance(CoreSlotKorfoll).saveState(g_lastConfirmedState.data(), &size) != 0) g_lastConfirmedState.clear();
    g_lastConfirmedFrames = g_coreSlots[CoreSlotKorfoll].frameCounter;
}

PlayerMapRing& PlayerMaps() {
    static PlayerMapRing maps;
    return maps;
}

// Queues n frames of sound from the ring, from the slot of frame last - 1 on.
void QueueSound(int32_t last, int32_t n) {
    const uint32_t frameBytes = g_coreSamplesPerFrame * kCoreAudioSampleBytes;
    const int32_t first = ((last - 1) % kSoundRingFrames + kSoundRingFrames) % kSoundRingFrames;
    uint8_t* start = g_soundRing + size_t(first) * frameBytes;
    // The frame thread writes the ring under korlead's lock.
    std::lock_guard<CLock> hold(SlotLock(CoreSlotKorlead));
    if (first + n <= kSoundRingFrames)
        WriteSoundFrame(last - 1, start, n, 0, nullptr);
    else
        WriteSoundFrame(last - 1, start, n, uint32_t(kSoundRingFrames - first) * frameBytes, g_soundRing);
}

// What a started match runs beside the cores, ended on every way out of it in reverse
// order: the match-state reader and the sprite compositor once installed, then the net-sync
// engine and the watch stream's upload.
struct MatchRun {
    bool readersInstalled = false;
    ~MatchRun() {
        if (readersInstalled) {
            RemoveSpriteCompositor();
            RemoveMatchReader();
        }
        NetSyncStop();
        UploadStreamStop();
    }
};

}  // namespace

uint32_t CoinGate::Apply(uint32_t word, int32_t frame) {
    if (word & kWordCoin) {
        if (frame > lastCoinFrame + kCoinRepeatFrames) {
            lastCoinFrame = frame;
        } else if (!(frame > lastCoinFrame && frame < lastCoinFrame + kCoinPassFrames)) {
            word &= ~kWordCoin;
        }
    }
    return word;
}

bool StartWaitLimits::GiveUp(uint32_t now, bool changed, bool anyProgress, bool stopRequested) {
    if (changed) lastChange_ = now;
    const uint32_t quiet = platform::TicksSince(now, lastChange_);
    if (stopRequested && quiet > kStartWaitStopMs) return true;
    if (anyProgress && quiet > kStartWaitStalledMs) return true;
    return !anyProgress && quiet > kStartWaitSilentMs;
}

int32_t InputDelayOffset(int32_t inputDelay) {
    if (inputDelay < 0 || inputDelay > 6) inputDelay = kDefaultInputDelay;
    return int32_t(NetSyncGetInputDelay()) - inputDelay;
}

void PrimeInputDelay(int32_t offset) {
    if (offset > 0) {
        CoreSlot& lead = g_coreSlots[CoreSlotKorlead];
        std::lock_guard<CLock> hold(SlotLock(CoreSlotKorlead));
        const uint32_t words[kReplayRingWords] = {};
        for (int32_t i = 0; i < offset; ++i) {
            Instance(CoreSlotKorlead).runFrame(words, nullptr, lead.audioBuffer, nullptr);
            ++lead.frameCounter;
        }
    } else {
        for (int32_t f = 0; f < -offset; ++f) NetSyncSetLocalInput(0, f);
    }
}

uint32_t WaitMatchStateSync(uint8_t* buffer, uint32_t size) {
    const SessionStartRecord& record = g_sessionRecord;
    StartWaitLimits limits(platform::TickCount());
    if (NetSyncPrepareState(buffer, size) != 0) return 1;
    const bool host = record.localSlot == record.hostSlot;
    UploadStreamStart(host ? buffer : nullptr, host ? size : 0);
    uint32_t progress[kNetSyncSlots] = {};
    uint32_t seen[kNetSyncSlots];
    std::memset(seen, 0xFF, sizeof seen);
    uint32_t done = 0;
    for (;;) {
        NetSyncStateExchange(progress, &done);
        if (host) UploadStreamPump(-1, 2);
        if (ConnectProgressCallback callback = GetConnectProgressCallback())
            callback(progress, done, record.localSlot, record.hostSlot);
        DrawGameFrame(false);
        if (done) break;
        const bool changed = std::memcmp(progress, seen, sizeof seen) != 0;
        if (changed) std::memcpy(seen, progress, sizeof seen);
        bool any = false;
        for (uint32_t p : progress) any = any || p != 0;
        if (limits.GiveUp(platform::TickCount(), changed, any, g_sessionStop != 0)) break;
    }
    uint32_t result = 1;
    if (done) {
        uint32_t got = size;
        result = NetSyncFinishState(buffer, &got);
        // A state of another size would start the cores from a half-written buffer.
        if (result == 0 && got != size) result = 1;
    }
    if (!host) UploadStreamPump(-1, 2);
    if (result != 0) UploadStreamStop();
    return result;
}

void RollBackLead(FrameThreadParams* p, int32_t* lastRollback, int32_t viewer) {
    CoreSlot& lead = g_coreSlots[CoreSlotKorlead];
    CoreSlot& foll = g_coreSlots[CoreSlotKorfoll];
    if (lead.frameCounter - *lastRollback <= 1) return;
    {
        std::lock_guard<CLock> hold(SlotLock(CoreSlotKorfoll));
        uint32_t size = p->stateSize;
        Instance(CoreSlotKorfoll).saveState(p->stateBuffer, &size);
        *lastRollback = foll.frameCounter;
    }
    std::lock_guard<CLock> hold(SlotLock(CoreSlotKorlead));
    uint32_t size = p->stateSize;
    Instance(CoreSlotKorlead).loadState(p->stateBuffer, &size);
    uint32_t words[kReplayRingWords];
    for (int32_t f = *lastRollback; f < lead.frameCounter; ++f) {
        NetSyncGetPredictedInputs(words, f);
        SetCompositorViewer(f, NoSmoothing(), 1, 0, viewer);
        Instance(CoreSlotKorlead).runFrame(words, nullptr, lead.audioBuffer, nullptr);
    }
}

void RunLeadFrame(int32_t viewer, uint32_t* words) {
    CoreSlot& lead = g_coreSlots[CoreSlotKorlead];
    const uint32_t frameBytes = g_coreSamplesPerFrame * kCoreAudioSampleBytes;
    const int32_t frame = lead.frameCounter;
    NetSyncGetPredictedInputs(words, frame);
    std::lock_guard<CLock> hold(SlotLock(CoreSlotKorlead));
    SetCompositorViewer(frame, NoSmoothing(), 0, 0, viewer);
    void* picture = TakeGameFrame();
    Instance(CoreSlotKorlead).runFrame(words, picture, lead.audioBuffer, nullptr);
    if (picture) ReleaseGameFrame();
    std::memcpy(g_soundRing + size_t(uint32_t(frame) % kSoundRingFrames) * frameBytes, lead.audioBuffer, frameBytes);
    ++lead.frameCounter;
}

uint32_t NetMatchFrameThread(FrameThreadParams* p) {
    SessionStartRecord& record = g_sessionRecord;
    CoreSlot& lead = g_coreSlots[CoreSlotKorlead];
    const bool tournament = g_launchMode == kLaunchMatchService;
    int32_t countdown = -1;
    bool quitCountdown = false;  // the countdown follows a quit marker, not a stall
    int32_t quitWait = 0;
    int32_t lastRollback = -1;
    bool joinedPressed = false;
    CoinGate coin;
    uint32_t words[kReplayRingWords];
    NetSyncStatus status;

    while (countdown != 0) {
        SoundFrameTick(false);
        BeginFrame();
        ReapplyBindings();

        uint32_t word = 0;
        PollInputWord(&word);
        word = coin.Apply(word, lead.frameCounter);
        GameStateRecord state;
        GetMatchState(&state);
        if (state.roundState == 1) word &= ~kWordCoin;
        if (tournament && !g_matchFinished) {
            if (g_playerLeft) {
                word |= kWordStart;
                g_playerLeft = 0;
            }
            if (g_playerJoined == 1 && !joinedPressed) {
                word |= kWordButton1;
                g_playerJoined = 0;
                joinedPressed = true;
            }
        }
        if (g_sessionStop || countdown > 0) word |= kWordQuit;
        const int32_t code = g_matchEventCode.exchange(0);
        if (code) word = (word & ~kWordEventBits) | (uint32_t(code & 7) << kWordEventShift);

        NetSyncGetStatus(&status);
        const int32_t viewer = ViewerRow(status);
        // A participant without a seat (an observer, or a player whose seat passed to one)
        // has no words in the match, so its quit marker would reach nobody. Once the match
        // has ended it goes at once; before, only once no seat can reach it any more: the
        // players may have handed it one it has not confirmed yet, or hand it one before
        // they learn that it leaves, and a seat left to nobody would stall them. Meanwhile
        // it goes on exchanging with its words marked to quit, and a seat that reaches it
        // makes it a player that stops: its marked words end the match for everyone.
        if (g_sessionStop && countdown < 0 && (g_quitFrame >= 0 ? viewer == kNoPlayer : NetSyncLeave() != 0))
            break;
        NetSyncSetLocalInput(word, lead.frameCounter - p->delayOffset);

        RollBackLead(p, &lastRollback, viewer);
        RunLeadFrame(viewer, words);
        p->drawnFrame = lead.frameCounter.load();
        p->events[kEventFrameDrawn].Set();
        p->soundFrame = lead.frameCounter.load();
        p->events[kEventSoundReady].Set();

        if (AnyQuit(words) && countdown < 0) {
            countdown = kQuitCountdownFrames;
            quitCountdown = true;
        }
        if (countdown > 0) --countdown;
        // Every participant's replay ends on the confirmed quit marker: the end waits, a
        // while, for the confirmed frames to reach it when a slow participant or link keeps
        // them back past the countdown.
        if (countdown == 0 && quitCountdown && g_quitFrame < 0 && ++quitWait < kQuitWaitFrames) countdown = 1;
        if (lead.frameCounter - lastRollback > kStallFrames && countdown < 0) {
            g_sessionStop = 1;
            countdown = kStallCountdownFrames;
            RecordPlayerQuit(NetSyncGetDroppedSlot(), status.playerSlotBySlot, record.participantCount);
        }
        WaitNextFrame();
    }
    p->endFrame = lead.frameCounter.load();
    p->events[kEventFrameThreadEnded].Set();
    return 0;
}

void TakeConfirmedFrames(int32_t confirmed) {
    CoreSlot& lead = g_coreSlots[CoreSlotKorlead];
    CoreSlot& foll = g_coreSlots[CoreSlotKorfoll];
    PlayerMapRing& maps = PlayerMaps();
    NetSyncStatus status;
    int32_t first;
    {
        std::lock_guard<CLock> hold(SlotLock(CoreSlotKorfoll));
        first = foll.frameCounter;
    }
    // Frames after the first confirmed quit marker are the countdown's tail, which the
    // two sides play for different lengths: the match ends with that frame.
    const int32_t quitFrame = g_quitFrame;
    if (quitFrame >= 0 && confirmed > quitFrame) confirmed = quitFrame;
    int32_t taken = -1;
    for (int32_t f = first; f <= confirmed; ++f) {
        std::lock_guard<CLock> hold(*g_replayRingLock);
        uint32_t* row = g_replayRing[uint32_t(f) % kReplayRingFrames];
        std::memset(row, 0, sizeof g_replayRing[0]);
        NetSyncGetInputs(row, f);
        NetSyncGetPlayerMap(maps.At(f), f);
        RecordReplayFrame(f);
        UploadRecordFrame(row, f);
        taken = f;
        if (AnyQuit(row)) {
            g_sessionStop = 1;
            int32_t none = -1;
            g_quitFrame.compare_exchange_strong(none, f);
            break;
        }
    }
    if (taken >= 0 && taken + 1 > g_replayFrameCount) g_replayFrameCount = taken + 1;

    NetSyncGetStatus(&status);
    const int32_t viewer = ViewerRow(status);
    int32_t limit = g_replayFrameCount - 1;
    if (limit > lead.frameCounter - 1) limit = lead.frameCounter - 1;
    for (int32_t f = first; f <= limit; ++f) {
        std::lock_guard<CLock> hold(SlotLock(CoreSlotKorfoll));
        RunConfirmedFrame(f, maps.At(f), viewer);
    }
}

uint32_t ConfirmedFrameThread(platform::Event* endEvent) {
    while (g_frameThreadsRunning) {
        int32_t confirmed = -1;
        NetSyncExchange(&confirmed, 0, 0);
        TakeConfirmedFrames(confirmed);
    }
    endEvent->Set();
    return 0;
}

void BeginMatchFrames() {
    g_replayFrameCount = -1;
    g_quitFrame = -1;
    std::memset(g_replayRing, 0, sizeof g_replayRing);
    std::fill(PlayerMaps().maps.begin(), PlayerMaps().maps.end(), kNoPlayer);
}

void CallGameStateCallback(const NetSyncStatus* status, uint8_t ending) {
    GameStateCallback callback = GetGameStateCallback();
    if (!callback) return;
    GameStateRecord state;
    MatchSummary summary;
    MatchStats stats;
    NetSyncStatus engineStatus;
    GetMatchState(&state);
    GetMatchSummary(&summary);
    GetMatchStats(&stats);
    if (!status) {
        NetSyncGetStatus(&engineStatus);
        status = &engineStatus;
    }
    callback(&state, &summary, &stats, status, ending);
}

const char16_t* RunNetworkMatch(const uint8_t** initialState) {
    SessionStartRecord& record = g_sessionRecord;
    if (StartSessionNetSync() != 0) return sessiontext::kNetConnect;

    std::memcpy(g_workState, *initialState, g_stateSize);
    const bool coop = IsCoopTitle(g_coreRomName);
    // A failed state exchange has ended the upload it started.
    if (WaitMatchStateSync(g_workState, coop ? g_stateSize : 4) != 0) {
        NetSyncStop();
        return sessiontext::kSyncStart;
    }
    MatchRun run;
    if (coop) *initialState = g_workState;
    for (int slot : {CoreSlotKorlead, CoreSlotKorfoll}) {
        uint32_t size = g_stateSize;
        if (Instance(slot).loadState(*initialState, &size) != 0) return sessiontext::kStateLoad;
    }
    if (InstallMatchReader(g_coreRomName, g_corePlayerCount, 0) != 0) return sessiontext::kMatchStateBuffer;
    InstallSpriteCompositor(g_coreRomName, record.localSlot, g_corePlayerCount);
    run.readersInstalled = true;

    FrameThreadParams params;
    params.stateSize = g_stateSize;
    const std::unique_ptr<uint8_t[]> stateBuffer(new (std::nothrow) uint8_t[g_stateSize ? g_stateSize : 1]);
    params.stateBuffer = stateBuffer.get();
    // Without the rollback buffer the match cannot run: the start fails before any thread.
    if (!params.stateBuffer) return sessiontext::kSyncStart;

    BeginMatchFrames();
    platform::Event confirmedEnded(true, false);
    g_frameThreadsRunning = 1;
    std::thread confirmedThread(ConfirmedFrameThread, &confirmedEnded);

    params.delayOffset = InputDelayOffset(record.inputDelay);
    PrimeInputDelay(params.delayOffset);
    int32_t lastSound = g_coreSlots[CoreSlotKorlead].frameCounter;
    int32_t lastFed = -1;
    std::thread frameThread(NetMatchFrameThread, &params);

    platform::Event* const events[3] = {&params.events[0], &params.events[1], &params.events[2]};
    for (;;) {
        const int which = platform::Event::WaitAny(events, 3, 100);
        if (which == kEventSoundReady) {
            const int32_t now = params.soundFrame;
            const int32_t n = now - lastSound;
            if (n >= 1 && n <= kSoundRingFrames) QueueSound(lastSound, n);
            lastSound = now;
        } else if (which == kEventFrameDrawn || which == platform::kWaitTimeout) {
            DrawGameFrame(g_gameOnTop != 0);
            CallGameStateCallback(nullptr, 0);
            std::lock_guard<CLock> hold(*g_replayRingLock);
            for (; lastFed + 1 < g_replayFrameCount; ++lastFed) UploadStreamPump(lastFed + 1, 0);
        } else {
            CallGameStateCallback(nullptr, 1);
            break;
        }
    }
    frameThread.join();
    g_frameThreadsRunning = 0;
    confirmedEnded.Wait(platform::kWaitForever);
    confirmedThread.join();

    if (g_replayFrameCount < 0) g_replayFrameCount = 0;
    CatchUpConfirmed(PlayerMaps());
    KeepConfirmedState();
    return nullptr;
}

const std::vector<uint8_t>& LastMatchConfirmedState(int32_t* frames) {
    if (frames) *frames = g_lastConfirmedFrames;
    return g_lastConfirmedState;
}
