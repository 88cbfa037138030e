// The match-state records, the dispatcher and the per-frame collector; see MatchState.h.
#include "matchstate/MatchState.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <cstring>

#include "matchstate/MatchReaders.h"

// The three records and the reader pointer are shared module state. Every function here that
// touches them takes g_matchLock, except MatchDetailBlock, which reads only g_detailBlocks.
GameStateRecord g_matchState;
MatchSummary g_matchSummary;
MatchStats g_matchStats;
MatchReader g_matchReader = nullptr;
char16_t g_currentRomName[256] = {};
int32_t g_matchPlayerCount = 0;
// Nonzero turns seat events off. RemoveMatchReader sets it to -1, so events stay off until the
// next installation.
int32_t g_matchEventsOff = 0;
std::recursive_mutex g_matchLock;

std::atomic<uint32_t> g_drawRounds{0};
std::atomic<uint8_t> g_matchFinished{0};
std::atomic<uint8_t> g_playerLeft{0};
std::atomic<uint8_t> g_playerJoined{0};

namespace {

// Detail blocks: handle h is g_detailBlocks[h - 1]. Seats first, then participants.
constexpr int kMaxDetailBlocks = kCoopSeats + kMatchParticipants;
// Versus uses handles 1 to 10 (2 seats, then 8 participants) and co-op uses 1 to 12 (4 seats, then
// 8). A slot not reached by the last allocation stays empty, so its handle resolves to null.
std::unique_ptr<uint8_t[]> g_detailBlocks[kMaxDetailBlocks];
// Index into the allocation order of AllocDetailBuffers, counted afresh on each installation; -1
// matches no index.
int32_t g_detailAllocFailure = -1;

// Idle alerts fire at 1920 idle frames and then every 120 frames after that.
constexpr int32_t kIdleAlertFrames = 1920;
constexpr int32_t kIdleAlertRepeat = 120;

bool IsVersus(const GameStateRecord& s) { return s.kind == kMatchVersus; }

// Seats the model has for this session: the player count, never past the record's seats.
int SeatLimit(const GameStateRecord& s) {
    // A versus session of 3 players gives 2 seats, a co-op session of 3 players gives 3, and a
    // negative count gives 0.
    const int model = IsVersus(s) ? kVersusSeats : kCoopSeats;
    return std::clamp(g_matchPlayerCount, 0, model);
}

int ParticipantLimit(int32_t participants) { return std::clamp(participants, 0, kMatchParticipants); }

// The seat a participant holds, or -1 (none, or one the model does not have).
int SeatOf(const GameStateRecord& s, const uint8_t* map, int participant) {
    // Map entries are unsigned bytes, so only seats at or above the limit are rejected.
    const int seat = map[participant];
    return seat < SeatLimit(s) ? seat : -1;
}

// True on the frames where the count steps onto 1920, 2040, 2160 and so on. For previous 1919 and
// current 1920 both remainders are 0, as they are for 2039 and 2040. A count that stays the same
// never passes both tests.
bool IdleAlert(int32_t previous, int32_t current) {
    return current >= kIdleAlertFrames && (previous - (kIdleAlertFrames - 1)) % kIdleAlertRepeat == 0 &&
           (current - kIdleAlertFrames) % kIdleAlertRepeat == 0;
}

void FreeDetailBuffers() {
    for (auto& block : g_detailBlocks) block.reset();
}

// Zero-filled blocks for the seats' ownDetail and every participant's detail.
bool AllocDetailBuffers() {
    const uint32_t size = g_matchState.detailSize;
    const bool versus = IsVersus(g_matchState);
    const int seats = versus ? kVersusSeats : kCoopSeats;
    int next = 0;
    // Each call takes the next index, and the hook's index fails before any allocation. A failure
    // leaves the handle untouched and keeps earlier blocks, which InstallMatchReader then frees.
    auto allocate = [&](uint32_t* handle) {
        const int index = next++;
        if (index == g_detailAllocFailure) return false;
        // A detailSize of 0 still allocates one byte, so a successful block is never null; the
        // trailing () zero-fills it.
        g_detailBlocks[index].reset(new (std::nothrow) uint8_t[size ? size : 1]());
        if (!g_detailBlocks[index]) return false;
        *handle = uint32_t(index + 1);
        return true;
    };
    for (int seat = 0; seat < seats; ++seat) {
        uint32_t* own = versus ? &g_matchState.versus[seat].ownDetail : &g_matchState.coop[seat].ownDetail;
        // Held handles are set each frame by UpdateMatchStats, from the participant who holds the
        // seat.
        if (versus) g_matchState.versus[seat].heldDetail = 0;
        else g_matchState.coop[seat].heldDetail = 0;
        if (!allocate(own)) return false;
    }
    // Participant blocks follow the seats: participant p gets handle 3 + p in versus and 5 + p in
    // co-op.
    for (int p = 0; p < kMatchParticipants; ++p)
        if (!allocate(versus ? &g_matchStats.versus[p].detail : &g_matchStats.coop[p].detail)) return false;
    return true;
}

void ClearRecords() {
    std::memset(&g_matchState, 0, sizeof g_matchState);
    std::memset(&g_matchSummary, 0, sizeof g_matchSummary);
    std::memset(&g_matchStats, 0, sizeof g_matchStats);
}

void AdvanceSeatCounters() {
    GameStateRecord& s = g_matchState;
    const int seats = SeatLimit(s);
    if (!IsVersus(s)) {
        s.kind = kMatchCoop;
        for (int seat = 0; seat < seats; ++seat)
            s.coop[seat].idleFrames = s.coop[seat].inPlay ? 0 : s.coop[seat].idleFrames + 1;
        return;
    }
    // A running round counts both versus seats as in game. A seat's idleFrames grows on each frame
    // out of game (or out of play in co-op) and returns to 0 on any frame in.
    if (s.roundState == 1) s.versus[0].inGame = s.versus[1].inGame = 1;
    for (int seat = 0; seat < seats; ++seat)
        s.versus[seat].idleFrames = s.versus[seat].inGame ? 0 : s.versus[seat].idleFrames + 1;
}

void DeriveMatchSummary(const GameStateRecord& before, const GameStateRecord& now) {
    MatchSummary& m = g_matchSummary;
    if (IsVersus(now)) {
        // A round ends on the step from running (1) to waiting (0). The step to 2 that a quit
        // makes is not counted here.
        if (before.roundState == 1 && now.roundState == 0) {
            ++m.versus.roundsEnded;
            const VersusSeat &a0 = before.versus[0], &a1 = before.versus[1];
            const VersusSeat &b0 = now.versus[0], &b1 = now.versus[1];
            // These are unsigned differences over one frame. Seat 0 won when it gained exactly one
            // win and seat 1 exactly one loss, e.g. wins 3 to 4 against losses 2 to 3. No change
            // at all gives 2, and any other mix gives -1.
            const uint32_t w0 = b0.wins - a0.wins, l0 = b0.losses - a0.losses;
            const uint32_t w1 = b1.wins - a1.wins, l1 = b1.losses - a1.losses;
            if (w0 == 1 && l0 == 0 && w1 == 0 && l1 == 1) m.versus.lastWinner = 0;
            else if (w0 == 0 && l0 == 1 && w1 == 1 && l1 == 0) m.versus.lastWinner = 1;
            else if (w0 == 0 && l0 == 0 && w1 == 0 && l1 == 0) m.versus.lastWinner = 2;
            else m.versus.lastWinner = -1;
        }
        // Alerts are recomputed every frame, so each one is set only on the frame IdleAlert fires.
        for (int seat = 0; seat < kVersusSeats; ++seat)
            m.versus.idleAlert[seat] =
                IdleAlert(int32_t(before.versus[seat].idleFrames), int32_t(now.versus[seat].idleFrames));
        return;
    }
    for (int seat = 0; seat < SeatLimit(now); ++seat) {
        const CoopSeat &a = before.coop[seat], &b = now.coop[seat];
        CoopSeatSummary& e = m.coop[seat];
        // A play ends when inPlay steps from 1 to 0, and its values come from the last frame in
        // play.
        if (a.inPlay == 1 && b.inPlay == 0) {
            ++e.playsEnded;
            e.lastGain = uint32_t(a.currentGain);
            // playFrames is cumulative, so a play's length is its difference from the previous
            // end. Ends at 5000 and 8000 frames give lastPlayFrames 5000, then 3000.
            e.lastPlayFrames = uint32_t(a.playFrames) - e.playFramesAtEnd;
            e.playFramesAtEnd = uint32_t(a.playFrames);
        }
        e.idleAlert = IdleAlert(int32_t(a.idleFrames), int32_t(b.idleFrames));
    }
}

uint32_t DetectSeatEvent(const MatchSummary& before, const MatchSummary& now, const uint8_t* map,
                         int32_t participants, int32_t local) {
    // No event when nobody waits for a seat (participants not above the player count), when the
    // local index or map is unusable, when the summary did not change this frame, or when events
    // are off.
    if (participants <= g_matchPlayerCount || local < 0 || local >= ParticipantLimit(participants) || !map ||
        std::memcmp(&before, &now, sizeof now) == 0 || g_matchEventsOff != 0)
        return 0;
    const int seat = map[local];
    if (IsVersus(g_matchState)) {
        if (now.versus.roundsEnded > before.versus.roundsEnded) {
            // A round has ended: the event fires when the local seat lost it, or when no count
            // changed (lastWinner 2), which counts against either seat.
            if (seat == 0 && (now.versus.lastWinner == 1 || now.versus.lastWinner == 2)) return 1;
            if (seat == 1 && (now.versus.lastWinner == 0 || now.versus.lastWinner == 2)) return 1;
        }
        if (seat < kVersusSeats && now.versus.idleAlert[seat]) return 1;
        return 0;
    }
    if (seat < SeatLimit(g_matchState)) {
        if (now.coop[seat].playsEnded > before.coop[seat].playsEnded) return 1;
        if (now.coop[seat].idleAlert) return 1;
    }
    return 0;
}

void UpdateMatchStats(const GameStateRecord& before, const MatchSummary& summaryBefore, const uint8_t* map,
                      int32_t participantCount) {
    (void)before;
    if (!map) return;
    GameStateRecord& s = g_matchState;
    MatchStats& stats = g_matchStats;
    const MatchSummary& summary = g_matchSummary;
    const bool versus = IsVersus(s);
    const int participants = ParticipantLimit(participantCount);
    // Alerts are part of the summary too, so differ is true on any summary change, not only on a
    // round or play end.
    const bool differ = std::memcmp(&summaryBefore, &summary, sizeof summary) != 0;

    // A participant's idle count grows only while more participants than players exist and the
    // participant holds a seat that is out of game or out of play; otherwise it is 0.
    for (int p = 0; p < participants; ++p) {
        uint32_t& idle = versus ? stats.versus[p].idleFrames : stats.coop[p].idleFrames;
        const int seat = SeatOf(s, map, p);
        if (participantCount <= g_matchPlayerCount || seat < 0) idle = 0;
        else idle = (versus ? s.versus[seat].inGame : s.coop[seat].inPlay) ? 0 : idle + 1;
    }
    // Each seat's idleFrames is replaced by its holder's count, so the next frame's
    // AdvanceSeatCounters and IdleAlert start from the participant's count. When two participants
    // map to one seat, the later one's values stay.
    for (int p = 0; p < participants; ++p) {
        const int seat = SeatOf(s, map, p);
        if (seat < 0) continue;
        if (versus) {
            s.versus[seat].idleFrames = stats.versus[p].idleFrames;
            s.versus[seat].heldDetail = stats.versus[p].detail;
        } else {
            s.coop[seat].idleFrames = stats.coop[p].idleFrames;
            s.coop[seat].heldDetail = stats.coop[p].detail;
        }
    }
    if (versus) {
        const int winner = summary.versus.lastWinner;
        // Only a round end with a single winner is credited, to the first participant mapped to
        // each seat. A draw or an inconsistent result changes no statistics.
        if (differ && summary.versus.roundsEnded != summaryBefore.versus.roundsEnded && (winner == 0 || winner == 1)) {
            const int w = FindParticipantOfSeat(uint8_t(winner), map, participants);
            const int l = FindParticipantOfSeat(uint8_t(1 - winner), map, participants);
            if (w >= 0 && l >= 0) {
                ++stats.versus[w].wins;
                ++stats.versus[w].winsAgainst[l];
                ++stats.versus[l].losses;
                ++stats.versus[l].lossesAgainst[w];
            }
        }
        return;
    }
    // A play end seen in the summary restarts the participant's current gain and length but keeps
    // bestGain and totalPlayFrames.
    for (int p = 0; p < participants; ++p) {
        const int seat = SeatOf(s, map, p);
        if (seat < 0) continue;
        CoopParticipantStats& e = stats.coop[p];
        if (s.coop[seat].inPlay) {
            e.currentGain = s.coop[seat].currentGain;
            if (e.currentGain > e.bestGain) e.bestGain = e.currentGain;
            ++e.currentPlayFrames;
            ++e.totalPlayFrames;
        }
        if (differ && summary.coop[seat].playsEnded > summaryBefore.coop[seat].playsEnded) {
            e.currentGain = 0;
            e.currentPlayFrames = 0;
        }
    }
}

const MatchTitle* FindTitle(const char16_t* name, bool* versus) {
    // kof97 has an entry of its own and is matched first, as a versus title.
    static const MatchTitle kof97 = {u"kof97", InstallKof97Reader};
    if (!name) return nullptr;
    const std::u16string_view n(name);
    *versus = true;
    if (n == kof97.name) return &kof97;
    for (const MatchTitle& t : kVersusTitles)
        if (n == t.name) return &t;
    *versus = false;
    for (const MatchTitle& t : kCoopTitles)
        if (n == t.name) return &t;
    return nullptr;
}

}  // namespace

void SetDetailAllocFailure(int32_t failingBlock) { g_detailAllocFailure = failingBlock; }

// Valid handles run from 1 to 12; after FreeDetailBuffers every handle gives null.
uint8_t* MatchDetailBlock(uint32_t handle) {
    if (handle == 0 || handle > uint32_t(kMaxDetailBlocks)) return nullptr;
    return g_detailBlocks[handle - 1].get();
}

int32_t InstallMatchReader(const char16_t* romName, int32_t playerCount, int32_t eventsOff) {
    std::lock_guard<std::recursive_mutex> lock(g_matchLock);
    // The previous reader's blocks and records go first. The steps after install() read the kind
    // and the detail fields as the installer leaves them.
    FreeDetailBuffers();
    g_matchReader = nullptr;
    std::memset(&g_matchState, 0, sizeof g_matchState);
    // Co-op is the default kind. For a name no table knows, readerInstalled stays 0, so
    // CollectMatchState does nothing.
    g_matchState.kind = kMatchCoop;
    g_matchPlayerCount = playerCount;
    g_matchEventsOff = eventsOff;

    bool versus = false;
    if (const MatchTitle* title = FindTitle(romName, &versus)) title->install();

    std::memset(&g_matchSummary, 0, sizeof g_matchSummary);
    g_matchSummary.kind = g_matchState.kind;
    if (IsVersus(g_matchState)) {
        // End counts start at -1, so the first ended round or play brings them to 0.
        g_matchSummary.versus.roundsEnded = -1;
        g_matchSummary.versus.lastWinner = 2;
    } else {
        for (int seat = 0; seat < SeatLimit(g_matchState); ++seat) g_matchSummary.coop[seat].playsEnded = -1;
    }
    std::memset(&g_matchStats, 0, sizeof g_matchStats);
    g_matchStats.kind = g_matchState.kind;

    // On a failed allocation RemoveMatchReader clears the records and the reader; the recursive
    // lock lets it take g_matchLock again.
    if (g_matchState.hasDetail && !AllocDetailBuffers()) {
        FreeDetailBuffers();
        RemoveMatchReader();
        return 1;
    }
    return 0;
}

int32_t CollectMatchState(void* memory, const uint8_t* seatMap, int32_t participants, int32_t localParticipant,
                          uint32_t* event) {
    std::lock_guard<std::recursive_mutex> lock(g_matchLock);
    if (!g_matchState.readerInstalled) return 0;
    // The copies taken before the reader runs give this frame's changes. The summary needs the
    // advanced seat counters, and UpdateMatchStats, which rewrites seat idle counts, runs last.
    const GameStateRecord before = g_matchState;
    const MatchSummary summaryBefore = g_matchSummary;
    int32_t result = 0;
    // With readerInstalled set but no reader function, the record stays as it is and only the
    // summary and statistics steps run.
    if (g_matchReader) {
        result = g_matchReader(static_cast<uint8_t*>(memory));
        AdvanceSeatCounters();
    }
    DeriveMatchSummary(before, g_matchState);
    const uint32_t seatEvent = DetectSeatEvent(summaryBefore, g_matchSummary, seatMap, participants, localParticipant);
    if (event) *event = seatEvent;
    UpdateMatchStats(before, summaryBefore, seatMap, participants);
    return result;
}

int32_t RemoveMatchReader() {
    std::lock_guard<std::recursive_mutex> lock(g_matchLock);
    FreeDetailBuffers();
    ClearRecords();
    g_matchReader = nullptr;
    g_matchEventsOff = -1;
    g_matchPlayerCount = 0;
    return 0;
}

void GetMatchState(GameStateRecord* out) {
    if (!out) return;
    std::lock_guard<std::recursive_mutex> lock(g_matchLock);
    std::memcpy(out, &g_matchState, sizeof *out);
}

void GetMatchSummary(MatchSummary* out) {
    if (!out) return;
    std::lock_guard<std::recursive_mutex> lock(g_matchLock);
    std::memcpy(out, &g_matchSummary, sizeof *out);
}

void GetMatchStats(MatchStats* out) {
    if (!out) return;
    std::lock_guard<std::recursive_mutex> lock(g_matchLock);
    std::memcpy(out, &g_matchStats, sizeof *out);
}

void RecordPlayerQuit(int32_t seat, const uint8_t* seatMap, int32_t participants) {
    std::lock_guard<std::recursive_mutex> lock(g_matchLock);
    GameStateRecord& s = g_matchState;
    // Only a quit during a running versus round credits the opponent, in the record and also in
    // the statistics when both seats map to participants.
    if (s.roundState == 1 && IsVersus(s) && (seat == 0 || seat == 1)) {
        const int other = 1 - seat;
        ++s.versus[other].wins;
        ++s.versus[seat].losses;
        const int limit = ParticipantLimit(participants);
        const int w = FindParticipantOfSeat(uint8_t(other), seatMap, limit);
        const int l = FindParticipantOfSeat(uint8_t(seat), seatMap, limit);
        if (w >= 0 && l >= 0) {
            ++g_matchStats.versus[w].winsAgainst[l];
            ++g_matchStats.versus[w].wins;
            ++g_matchStats.versus[l].lossesAgainst[w];
            ++g_matchStats.versus[l].losses;
        }
    }
    // Any quit sets the state to 2. That is not the 1-to-0 step DeriveMatchSummary counts, so the
    // credited result is not counted again as a round.
    s.roundState = 2;
}

int32_t FindParticipantOfSeat(uint8_t seat, const uint8_t* seatMap, int32_t participants) {
    if (!seatMap) return -1;
    // The participant count is clamped to 0..8. When two participants share a seat, the lower
    // index is returned.
    for (int p = 0; p < ParticipantLimit(participants); ++p)
        if (seatMap[p] == seat) return p;
    return -1;
}

bool IsCoopTitle(const char16_t* romName) {
    bool versus = false;
    // A null or unknown name counts as co-op.
    return !FindTitle(romName, &versus) || !versus;
}
