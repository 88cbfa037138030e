// The automatic match window; see AutoMatchDlg.h.
#include "ui/entry/AutoMatchDlg.h"
#include "ui/entry/AutoMatchInternal.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/Fields.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/PingMessage.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"
#include "platform/Clock.h"
#include "base/LaunchCommandLine.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"
#include "ui/entry/NetConnDlg.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/ImSystem.h"

// The request slots are shared with the network completion callback and read and written only
// under LockNet; each slot goes from idle to sent to answered.
RequestSlot g_autoMatchSlots[kAutoMatchSlotCount];
// The table is filled from index 0 without gaps, and an entry with id 0 ends it for probing and
// reporting.
MatchCandidate g_matchCandidates[kMatchCandidates];

uint32_t g_autoMatchJoinValue = 0;
// UpdateAutoMatchState works by this phase: joining, then matching, then leaving, which closes the
// window once no request is outstanding.
int32_t g_autoMatchPhase = kPhaseJoining;
// Join and report sends share this tick; 0 makes the next send due at once.
uint32_t g_autoMatchLastSendTick = 0;
uint8_t g_autoMatchMatched = 0;
uint32_t g_autoMatchStartTick = 0;
uint32_t g_autoMatchDrawTick = 0;

// Called after a successful match; it can be replaced, and it is skipped when null.
void (*g_autoMatchOpenNetConn)() = &CreateNetConnWindow;

namespace {

const char* const kRootName = "AutoMatchDlg";
const char* const kImagesetFile = "AutoMatch.imageset";
const char* const kImageset = "AutoMatch";
const char* const kImagesetProbe = "AutoMatch/Frame";
const char* const kPhasePath = "AutoMatchDlg/AutoMatchDlg/Msg0";
const char* const kElapsedPath = "AutoMatchDlg/AutoMatchDlg/Msg1";
const char* const kResultPath = "AutoMatchDlg/AutoMatchDlg/Msg2";
const char* const kExitPath = "AutoMatchDlg/AutoMatchDlg/Exit";
constexpr uint32_t kProbeContextBytes = 4 + 8 + 4 + 4;  // handle, address, id, index
constexpr uint16_t kEscapeScan = 1, kEnterScan = 28;

// One ping-result handle per table entry while the window is open: a probe answer that
// comes after the window closed writes nothing.
PingResultHandle g_probeHandles[kMatchCandidates] = {};

// Zero means nothing was sent yet, so the send is due at once; the unsigned difference keeps gaps
// right across a clock wrap.
bool Due(uint32_t now, uint32_t last, uint32_t gapMs) { return last == 0 || now - last >= gapMs; }

void ClearSlot(uint32_t slot) {
    LockNet();
    g_autoMatchSlots[slot] = RequestSlot{};
    UnlockNet();
}

// The slot's fields as they stand; the slot goes back to idle, so a request left
// unanswered is sent again once its resend time has passed.
RequestSlot TakeSlot(uint32_t slot) {
    LockNet();
    const RequestSlot copy = g_autoMatchSlots[slot];
    g_autoMatchSlots[slot].state = kSlotIdle;
    UnlockNet();
    return copy;
}

bool AnySlotSent() {
    LockNet();
    bool sent = false;
    for (const RequestSlot& s : g_autoMatchSlots) sent = sent || s.state == kSlotSent;
    UnlockNet();
    return sent;
}

// Marks the slot sent, then hands `send` the slot's completion context. A request the
// layer refuses at once never completes, so the refusal is stored as its answer.
template <typename Send>
void SendOnSlot(uint32_t slot, Send send) {
    LockNet();
    // The slot is marked sent before the call, so a completion that arrives before send returns is
    // not overwritten.
    g_autoMatchSlots[slot].state = kSlotSent;
    UnlockNet();
    const uint32_t words[1] = {slot};
    const std::vector<uint8_t> context = MakeContextBlob(words, sizeof words);
    if (send(context.data()) != 0) {
        const uint32_t code = GetResultCode();
        LockNet();
        // Stored as result 1 with a nonzero code, falling back to ResBadArgument when the layer
        // set none.
        g_autoMatchSlots[slot] = RequestSlot{kSlotAnswered, 1, code ? code : uint32_t(ResBadArgument)};
        UnlockNet();
    }
}

void SendJoin() {
    SendOnSlot(kSlotJoin, [](const uint8_t* context) {
        return NetAutoMatchJoin(g_autoMatchJoinValue, 0, &AutoMatchDlg::OnRequestDone, context, 0, kDefaultTimeout);
    });
    g_autoMatchLastSendTick = platform::TickCount();
}

void SendLeave() {
    ClearSlot(kSlotLeave);
    SendOnSlot(kSlotLeave, [](const uint8_t* context) {
        return NetAutoMatchLeave(0, &AutoMatchDlg::OnRequestDone, context, 0, kDefaultTimeout);
    });
}

void ReportIfDue() {
    if (!Due(platform::TickCount(), g_autoMatchLastSendTick, kAutoMatchResendMs)) return;
    uint32_t ids[kMatchCandidates];
    uint16_t roundTrips[kMatchCandidates];
    // Unused entries hold 0xFFFFFFFF and the unknown round trip; only the first count entries are
    // filled.
    for (size_t i = 0; i < kMatchCandidates; ++i) ids[i] = 0xFFFFFFFFu, roundTrips[i] = kUnknownRoundTrip;
    // CollectMeasured marks each entry it takes as reported, so a candidate is reported once and
    // never probed again.
    const uint32_t count = AutoMatchDlg::CollectMeasured(ids, roundTrips);
    SendOnSlot(kSlotReport, [&](const uint8_t* context) {
        return NetAutoMatchReport(int32_t(count), ids, roundTrips, 0, &AutoMatchDlg::OnRequestDone, context, 0,
                                  kDefaultTimeout);
    });
    g_autoMatchLastSendTick = platform::TickCount();
}

// A fresh entry: nothing measured, reported or probed yet.
void SetCandidate(MatchCandidate& c, uint32_t id, uint32_t address, uint32_t port) {
    c.candidateId = id;
    c.address = address;
    c.port = port;
    c.roundTrip = kUnknownRoundTrip;
    c.replies = 0;
    c.reported = 0;
    c.pingResult = kNoProbe;
    c.lastProbeTick = 0;
}

void ClearCandidateTable() {
    for (MatchCandidate& c : g_matchCandidates) SetCandidate(c, 0, 0, 0);
}

void RestartJoin() {
    // With a send tick of 0, the next update sends the join at once.
    g_autoMatchPhase = kPhaseJoining;
    g_autoMatchLastSendTick = 0;
    ClearSlot(kSlotJoin);
}

void UpdateJoining() {
    // A slot that is still sent falls through here, but TakeSlot has made it idle, so an
    // unanswered join is sent again once kAutoMatchResendMs has passed.
    const RequestSlot slot = TakeSlot(kSlotJoin);
    if (slot.state == kSlotIdle) {
        if (Due(platform::TickCount(), g_autoMatchLastSendTick, kAutoMatchResendMs)) SendJoin();
    } else if (slot.state == kSlotAnswered) {
        // A failed join keeps the joining phase and its message; the slot is idle again, so the
        // join is retried once due.
        if (slot.result == 0) {
            AutoMatchDlg::ShowResult(u"");
            g_autoMatchPhase = kPhaseMatching;
            g_autoMatchLastSendTick = 0;
            ClearCandidateTable();
            ClearSlot(kSlotReport);
        } else {
            AutoMatchDlg::ShowResult(u"加入匹配失败");
        }
    }
}

void UpdateMatching() {
    const RequestSlot slot = TakeSlot(kSlotReport);
    // Still waiting; the slot is idle again, so an unanswered report is sent again once due.
    if (slot.state == kSlotSent) return;
    if (slot.state == kSlotAnswered && slot.result == 0) {
        AutoMatchDlg::ShowResult(u"");
        AutoMatchState list;
        LockNet();
        // The list is copied under LockNet and worked on outside the lock.
        list.status = g_autoMatch.status;
        list.candidateCount = std::min<uint32_t>(g_autoMatch.candidateCount, kMatchCandidates);
        std::memcpy(list.candidates, g_autoMatch.candidates, sizeof list.candidates);
        UnlockNet();
        // Status 0 adds and probes new candidates, 1 is a match that leaves and closes, 255 starts
        // over with a new join, and any other status just reports.
        switch (list.status) {
        case 0:
            AutoMatchDlg::MergeCandidates(list);
            AutoMatchDlg::ProbeCandidates();
            break;
        case 1:
            g_autoMatchMatched = 1;
            g_autoMatchPhase = kPhaseLeaving;
            SendLeave();
            return;
        case 255:
            RestartJoin();
            return;
        default:  // 64: the list was longer than the table
            break;
        }
    } else if (slot.state == kSlotAnswered) {
        // Any failure other than a timeout restarts the join; a timeout keeps matching and shows
        // its message.
        if (slot.resultCode != ResNetTimeout) {
            RestartJoin();
            return;
        }
        AutoMatchDlg::ShowResult(u"网络操作超时");
    }
    ReportIfDue();
}

void UpdateLeaving() {
    // Waits until the leave and any final report are answered; the status read then decides
    // whether closing opens the game connection.
    if (AnySlotSent()) return;
    LockNet();
    if (g_autoMatch.status == 1) g_autoMatchMatched = 1;
    UnlockNet();
    CloseAutoMatchWindow();
}

CEGUI::Window* Root() {
    CEGUI::Window* root = RootWindow();
    return root && root->isChild(kRootName) ? root->getChild(kRootName) : nullptr;
}

void SetText(const char* path, const std::u16string& text) {
    if (CEGUI::Window* w = FindWindow(path)) SetTextIfChanged(w, CeguiText(text));
}

void ReleaseProbeHandles() {
    for (PingResultHandle& h : g_probeHandles) {
        // Released handles are zeroed, so a second release skips them.
        if (h) ReleasePingResult(h);
        h = 0;
    }
}

}  // namespace

void SetAutoMatchJoinValue(uint32_t value) { g_autoMatchJoinValue = value; }

bool IsAutoMatchWindowOpen() { return Root() != nullptr; }

std::string AutoMatchElapsedText(uint32_t elapsedMs) {
    // Hours wrap at 24, and the leading space that %2d gives each field becomes 0: 3725000 ms is
    // 3725 s, shown as "01:02:05".
    const uint32_t seconds = elapsedMs / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%2d:%2d:%2d", int(seconds / 3600 % 24), int(seconds / 60 % 60),
                  int(seconds % 60));
    for (size_t i = 0; i < 9; i += 3)
        if (text[i] == ' ') text[i] = '0';
    return text;
}

void CreateAutoMatchWindow() {
    if (Root()) return;
    CEGUI::Window* background = RootWindow();
    if (!background) return;
    CEGUI::Window* root = nullptr;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // The imageset is loaded only when its probe image is not defined yet.
        if (!images.isDefined(kImagesetProbe)) images.loadImageset(kImagesetFile);
        root = LoadLayoutUnder(background, "automatch.layout");
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreateAutoMatchWindow() in automatch",
                                               CEGUI::Errors);
        ResetChannelState();  // the lobby stopped its update for this window
        return;
    }
    if (!root) return;
    root->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&AutoMatchDlg::OnKeyDown));
    root->activate();
    if (CEGUI::Window* exit = FindWindow(kExitPath))
        exit->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&AutoMatchDlg::OnExit));

    g_autoMatchPhase = kPhaseJoining;
    g_autoMatchLastSendTick = 0;
    g_autoMatchMatched = 0;
    LockNet();
    // With status 255 (no match yet), a status of 1 left from an earlier session cannot count as a
    // match when leaving.
    g_autoMatch.status = 255;
    for (RequestSlot& s : g_autoMatchSlots) s = RequestSlot{};
    UnlockNet();
    ClearCandidateTable();
    ReleaseProbeHandles();
    // Every table entry's pingResult is registered anew; its handle goes into each probe context.
    for (size_t i = 0; i < kMatchCandidates; ++i) g_probeHandles[i] = RegisterPingResult(&g_matchCandidates[i].pingResult);

    // The update runs on a timer, and the first status is drawn at once rather than after the
    // first interval.
    AddTimer(&AutoMatchDlg::UpdateAutoMatchState, 0, int32_t(kAutoMatchUpdateMs), 0, 0);
    g_autoMatchStartTick = platform::TickCount();
    g_autoMatchDrawTick = 0;
    AutoMatchDlg::DrawStatus();
}

void CloseAutoMatchWindow() {
    if (CEGUI::Window* root = Root()) {
        root->activate();
        if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
    }
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    // The probe image tells whether the imageset this window loaded is still there to drop.
    if (images.isDefined(kImagesetProbe)) images.destroyImageCollection(kImageset);
    g_autoMatchStartTick = 0;
    g_autoMatchDrawTick = 0;
    RemoveTimer(&AutoMatchDlg::UpdateAutoMatchState, 0);
    ReleaseProbeHandles();

    // On a match, the channel window and its roster give way to the room's seats, which are copied
    // under the network lock, and the connection window opens; otherwise the lobby takes up its
    // update again.
    if (g_autoMatchMatched == 1) {
        UpdateImPresence(-2, 2);
        DestroyChannelWindow();
        ClearGameRoster();
        LockNet();
        CopyRoomSeatsToRoster();
        UnlockNet();
        if (g_autoMatchOpenNetConn) g_autoMatchOpenNetConn();
    } else {
        ResetChannelState();
    }
}

namespace AutoMatchDlg {

void UpdateAutoMatchState(TimerArg) {
    switch (g_autoMatchPhase) {
    case kPhaseJoining:
        UpdateJoining();
        break;
    case kPhaseMatching:
        UpdateMatching();
        break;
    case kPhaseLeaving:
        UpdateLeaving();
        break;
    default:
        break;
    }
    // The leaving phase may have closed the window during this update, so drawing first checks
    // that it still exists.
    if (Root()) DrawStatus();
}

void OnRequestDone(uint32_t result, const uint8_t* context) {
    // The context's first word is its length, at least 4, and the slot index follows it.
    if (!context || GetU32(context) < 4) return;
    const uint32_t slot = GetU32(context + 4);
    if (slot >= kAutoMatchSlotCount) return;
    // The layer's result code is read only for a failed request; a success stores 0.
    const uint32_t code = result ? GetResultCode() : 0;
    LockNet();
    g_autoMatchSlots[slot] = RequestSlot{kSlotAnswered, result, code};
    UnlockNet();
}

void MergeCandidates(const AutoMatchState& list) {
    size_t used = 0;
    while (used < kMatchCandidates && g_matchCandidates[used].candidateId != 0) ++used;
    const size_t known = used;  // ids of the list are looked up among these
    // When the table is full, filling starts again at index 0 and overwrites entries, while new
    // ids are still checked against all of them.
    if (used == kMatchCandidates) used = 0;
    const uint32_t count = std::min<uint32_t>(list.candidateCount, kMatchCandidates);
    // The loop stops once the table is full. With entries A and B and a list of B and C, only C is
    // added, at index 2.
    for (uint32_t i = 0; i < count && used < kMatchCandidates; ++i) {
        const AutoMatchCandidate& in = list.candidates[i];
        if (in.candidateId == 0) continue;  // 0 marks a free entry
        bool present = false;
        for (size_t j = 0; j < known && !present; ++j) present = g_matchCandidates[j].candidateId == in.candidateId;
        if (present) continue;
        SetCandidate(g_matchCandidates[used++], in.candidateId, in.address, in.port);
    }
}

void ProbeCandidates() {
    const uint32_t now = platform::TickCount();
    for (size_t i = 0; i < kMatchCandidates; ++i) {
        MatchCandidate& c = g_matchCandidates[i];
        const uint32_t id = c.candidateId;
        if (id == 0) break;
        // An entry is probed only while it is unreported, has no round trip and no probe in
        // flight, and kProbeGapMs has passed since its last probe.
        if (c.reported || c.replies >= 3 || c.roundTrip != kUnknownRoundTrip || c.pingResult != kNoProbe ||
            !Due(now, c.lastProbeTick, kProbeGapMs))
            continue;
        c.pingResult = kProbeOutstanding;
        c.lastProbeTick = now;
        // The context is a length word of 20, then the handle, the pingResult address split into
        // low and high words, the candidate id and the table index.
        uint8_t context[4 + kProbeContextBytes];
        PutU32(context, int32_t(kProbeContextBytes));
        PutU32(context + 4, int32_t(g_probeHandles[i]));
        const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(&c.pingResult));
        PutU32(context + 8, int32_t(uint32_t(address)));
        PutU32(context + 12, int32_t(uint32_t(address >> 32)));
        PutU32(context + 16, int32_t(id));
        PutU32(context + 20, int32_t(i));
        if (NetPing(c.address, c.port & 0xFFFFu, 0, &OnProbeReply, context, 0, kDefaultTimeout) != 0)
            c.pingResult = kNoProbe;  // tried again after the gap
    }
}

void OnProbeReply(uint32_t result, const uint8_t* context) {
    if (!context || GetU32(context) < kProbeContextBytes) return;
    const uint64_t address = uint64_t(GetU32(context + 8)) | uint64_t(GetU32(context + 12)) << 32;
    const uint32_t id = GetU32(context + 16);
    const uint32_t index = GetU32(context + 20);
    // The address must be one of the table's words before it is written through.
    if (index >= kMatchCandidates) return;
    MatchCandidate& c = g_matchCandidates[index];
    if (address != uint64_t(reinterpret_cast<uintptr_t>(&c.pingResult))) return;
    auto* pingResult = reinterpret_cast<std::atomic<int32_t>*>(uintptr_t(address));
    // Takes the measured value and frees the entry for another probe in one step, even when the
    // reply is then rejected.
    const int32_t value = pingResult->exchange(kNoProbe);
    // Rejects a failed ping, an entry that now holds another candidate, and values outside 0 to
    // kProbeLimitMs - 1.
    if (result != 0 || c.candidateId != id || value < 0 || value >= kProbeLimitMs) return;
    const uint16_t old = c.roundTrip;
    // The first reply sets the round trip, and a later one blends in at one fifth: old 100 ms and
    // a 150 ms reply give (400 + 150) / 5 = 110.
    c.roundTrip = old == kUnknownRoundTrip ? uint16_t(value) : uint16_t((4u * old + uint32_t(value)) / 5u);
    ++c.replies;
}

uint32_t CollectMeasured(uint32_t ids[kMatchCandidates], uint16_t roundTrips[kMatchCandidates]) {
    uint32_t n = 0;
    for (size_t i = 0; i < kMatchCandidates; ++i) {
        MatchCandidate& c = g_matchCandidates[i];
        if (c.candidateId == 0) break;
        const uint16_t trip = c.roundTrip;
        // Only measured, unreported entries are taken, packed from index 0; the returned count
        // says how many there are.
        if (c.reported || trip == kUnknownRoundTrip) continue;
        c.reported = 1;
        ids[n] = c.candidateId;
        roundTrips[n] = trip;
        ++n;
    }
    return n;
}

void DrawStatus() {
    // The phase text is indexed by the phase value, so the table follows the phase order; any
    // other value shows an error text.
    static const char16_t* const kPhases[] = {u"正在加入", u"正在匹配", u"正在退出"};
    static const char16_t* const kSpinner[] = {u"-", u"\\", u"|", u"/"};
    const bool known = g_autoMatchPhase >= kPhaseJoining && g_autoMatchPhase <= kPhaseLeaving;
    const std::u16string phase = known ? kPhases[g_autoMatchPhase] : u"未知错误";
    // The spinner moves on one of its four characters at each draw.
    SetText(kPhasePath, phase + u" " + kSpinner[g_autoMatchDrawTick % 4]);
    const std::string elapsed = AutoMatchElapsedText(platform::TickCount() - g_autoMatchStartTick);
    // The elapsed text is ASCII, so widening it one character at a time is enough.
    SetText(kElapsedPath, std::u16string(elapsed.begin(), elapsed.end()));
    ++g_autoMatchDrawTick;
}

void ShowResult(const char16_t* text) { SetText(kResultPath, text ? text : u""); }

bool OnExit(const CEGUI::EventArgs&) {
    // Exit while leaving does nothing more, since the leave is already under way.
    if (g_autoMatchPhase == kPhaseLeaving) return true;
    if (g_autoMatchPhase == kPhaseMatching) {
        // While matching, an empty report goes out on its own slot before the leave, and the
        // leaving phase waits for both.
        ClearSlot(kSlotFinalReport);
        SendOnSlot(kSlotFinalReport, [](const uint8_t* context) {
            return NetAutoMatchReport(0, nullptr, nullptr, 0, &OnRequestDone, context, 0, kDefaultTimeout);
        });
    }
    SendLeave();
    g_autoMatchPhase = kPhaseLeaving;
    return true;
}

bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode == kEscapeScan) {
        // In the match-service launch mode, Escape is swallowed and never exits.
        if (g_launchMode == kLaunchMatchService) return true;
        if (CEGUI::Window* exit = FindWindow(kExitPath)) {
            // Escape acts as an Exit click, through the same event the button fires.
            CEGUI::WindowEventArgs click(exit);
            exit->fireEvent(CEGUI::PushButton::EventClicked, click, CEGUI::PushButton::EventNamespace);
        }
        return true;
    }
    if (key.scancode == kEnterScan) {
        // Enter only activates the window it went to; both keys are consumed and other keys are
        // passed on.
        if (key.window) key.window->activate();
        return true;
    }
    return false;
}

}  // namespace AutoMatchDlg
