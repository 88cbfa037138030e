// The automatic match window's own state and steps, shared by its file and its tests; other
// modules use AutoMatchDlg.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/TimerManager.h"
#include "ui/entry/AutoMatchDlg.h"

namespace CEGUI {
class EventArgs;
}
struct AutoMatchState;

constexpr uint32_t kAutoMatchUpdateMs = 100;
constexpr uint32_t kAutoMatchResendMs = 1000;  // between joins or reports, and a slot's resend
constexpr uint32_t kProbeGapMs = 1000;         // between two probes of one candidate
constexpr int32_t kProbeLimitMs = 2000;        // probe answers this slow or slower are ignored
constexpr size_t kMatchCandidates = 64;
constexpr uint16_t kUnknownRoundTrip = 0xFFFF;
constexpr int32_t kNoProbe = -1, kProbeOutstanding = -2;

enum AutoMatchSlotIndex : uint32_t { kSlotJoin, kSlotReport, kSlotFinalReport, kSlotLeave, kAutoMatchSlotCount };
enum AutoMatchPhase : int32_t { kPhaseJoining, kPhaseMatching, kPhaseLeaving };
enum RequestSlotState : uint32_t { kSlotIdle, kSlotSent, kSlotAnswered };

// Guarded by the network lock.
struct RequestSlot {
    uint32_t state = kSlotIdle;
    uint32_t result = 0;      // 0 success
    uint32_t resultCode = 0;  // the result code of a failure, else 0
};

// The words the network thread writes (the probe answer) or reads are atomic; the rest
// belongs to the main thread.
struct MatchCandidate {
    std::atomic<uint32_t> candidateId{0};  // 0: a free entry; the table fills from the front
    uint32_t address = 0;                  // IPv4 in network order
    uint32_t port = 0;
    std::atomic<uint16_t> roundTrip{kUnknownRoundTrip};
    std::atomic<uint32_t> replies{0};  // valid probe answers
    uint8_t reported = 0;
    std::atomic<int32_t> pingResult{kNoProbe};  // the ping layer writes the measured ms here
    uint32_t lastProbeTick = 0;
};

extern RequestSlot g_autoMatchSlots[kAutoMatchSlotCount];
extern MatchCandidate g_matchCandidates[kMatchCandidates];

// Module state, main thread only.
extern uint32_t g_autoMatchJoinValue;  // the lobby's quick-match row; sent with the join
extern int32_t g_autoMatchPhase;
extern uint32_t g_autoMatchLastSendTick;  // 0: nothing sent yet, send at once
extern uint8_t g_autoMatchMatched;
extern uint32_t g_autoMatchStartTick;
extern uint32_t g_autoMatchDrawTick;

// Opens the match-connection window once a match is found (tests count the call).
extern void (*g_autoMatchOpenNetConn)();

// "HH:MM:SS" of a time span, the hours taken modulo 24.
std::string AutoMatchElapsedText(uint32_t elapsedMs);

namespace AutoMatchDlg {
void UpdateAutoMatchState(TimerArg);
// Completion of every request: the context is {u32 4, u32 slot}.
void OnRequestDone(uint32_t result, const uint8_t* context);
// Candidates of the server's list not in the table yet go after the used part, which
// starts over at entry 0 once all 64 are used.
void MergeCandidates(const AutoMatchState& list);
// Pings every unreported entry with an unknown round trip and no probe outstanding, at
// most once a second each.
void ProbeCandidates();
// Completion of a probe: the context is {u32 20, u32 ping-result handle, pointer-sized
// address of the entry's pingResult, u32 candidate id, u32 table index}.
void OnProbeReply(uint32_t result, const uint8_t* context);
// Marks every unreported entry with a known round trip reported and lists it; the count.
uint32_t CollectMeasured(uint32_t ids[kMatchCandidates], uint16_t roundTrips[kMatchCandidates]);
void DrawStatus();
void ShowResult(const char16_t* text);
bool OnExit(const CEGUI::EventArgs& args);
bool OnKeyDown(const CEGUI::EventArgs& args);
}  // namespace AutoMatchDlg
