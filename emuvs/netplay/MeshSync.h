// The mesh engine: keeps two to eight participants of one match in step over the game
// socket, observers included. Every participant sends every other one a zlib-compressed
// mesh packet at fixed intervals; a packet both reports the sender's view of the shared
// tables and delivers what the destination still lacks (route discovery, the packed
// initial state, clock timing, input words). A participant forwards every player's words,
// so two participants without a working route still get each other's inputs through a
// third. Frames are confirmed once every player's word is held.
//
// All of an engine's tables are in one object, so that one process can hold several
// participants in tests; the free functions act on the program's engine, which alone
// uses the process's game socket.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "emuvs/netplay/NetSyncEngine.h"
#include "net/ReplyRecords.h"  // GameEndpoint

namespace netplay {

constexpr int kMeshMax = 8;
constexpr int32_t kMeshRingFrames = 8192;
constexpr uint32_t kMeshRingMask = kMeshRingFrames - 1;
constexpr uint32_t kUnsetTick = 0xFFFFFFFFu;
constexpr uint32_t kSizeUnlearned = 65535;
constexpr uint32_t kMeshPacketBytes = 16384;
constexpr uint32_t kMeshStateChunk = 512;
constexpr uint32_t kMeshStateMax = 0x800000;  // 8 MB
constexpr int32_t kMeshInputDelay = 3;
constexpr int kClockWindow = 64;
constexpr int kScheduleEntries = 60;
constexpr uint8_t kUnsetByte = 255;
constexpr uint32_t kFallbackGamePort = 513;

// LeaveSection follows the input section while the sender knows of a participant that
// leaves: a u8 mask of those participants, then for each of them (ascending) n i32, the
// frame from which each participant's seat hand-overs pass it by, as far as the sender
// knows (-1 not known). It travels to everyone, as words do, so that a leave and its
// answers reach a participant that the leaver has no route to through any third one.
enum MeshSectionFlag : uint8_t {
    RouteSection = 1,
    StateSection = 2,
    TimingSection = 4,
    InputSection = 8,
    LeaveSection = 16
};
// A header flag: the sender is leaving the match. On a packet with sections it still
// exchanges, until no seat can pass to it any more; on a bare header it has gone for good
// and sends no more. Readers that do not know it see a bare header as a packet without
// sections.
constexpr uint8_t kLeavingFlag = 0x80;
// A participant neither heard from nor reported to hold newer words for this long (ticks,
// about 3 s, counted from when what was last heard of it was sent) is taken to be gone:
// no seat passes to it and a stall is laid at its door.
constexpr uint32_t kSilentTicks = 3000;
// The longest a leaver waits for an answer that does not come (ticks, about 20 s, the
// stall rule's 1,200 frames): any participant that hears anything hears of a leave through
// the relays within a round trip, and answers; one that still has not is cut off from the
// leaver, and has taken it for gone since it last heard of it.
constexpr uint32_t kLeaveWaitTicks = 20000;
// The longest one receive step reads (ticks, its first wait included): a stream of
// datagrams that never runs dry, good or not, leaves the sends of the step their turn.
constexpr uint32_t kReceiveStepTicks = 20;

struct MeshPacketHeader {
    uint8_t sender;
    uint8_t flags;
    uint8_t route;  // index of the destination's address the datagram went to
    uint8_t key;
};
constexpr uint32_t kMeshHeaderBytes = 4;

// The fit of one remote clock to the local one over the last 64 samples (ticks of
// 1,024 microseconds). Local values count from `base`; remote ones from the start of the
// remote's 65,536-tick window at its first sample.
struct ClockFit {
    uint32_t base;
    struct Sample {
        uint32_t local;
        uint32_t remote;
    } samples[kClockWindow];
    int32_t sampleCount;
    uint32_t rtt;
    double slope, intercept;
    double inverseSlope, inverseIntercept;
    uint64_t sumLocal, sumRemote, sumProduct, sumLocalSquare;
};

struct FrameSchedule {
    struct Entry {
        uint32_t frame;
        uint32_t tick;
    } entries[kScheduleEntries];
    uint32_t next;  // entries written; the newest is in slot (next + 59) % 60
};

struct MeshPeer {
    int32_t syncState;
    GameEndpoint endpoint;
    uint64_t lastSend;
    uint8_t routeStage;
    uint8_t stageWitness[kMeshMax][3][3];  // [participant][witness][stage]
    uint8_t routeVia[kMeshMax];
    uint32_t stateOffset;
    ClockFit clock;
    int32_t knownFrame[kMeshMax];
    uint8_t player;
};

struct MeshStateBlob {
    std::vector<uint8_t> raw;     // empty: absent
    std::vector<uint8_t> packed;  // empty: absent
    uint32_t rawSize = kSizeUnlearned;
    uint32_t packedSize = kSizeUnlearned;
};

struct InputRings {
    std::vector<uint32_t> confirmed;  // [player * 8192 + (frame & 0x1FFF)]
    std::vector<uint32_t> guess;
    int32_t high[kMeshMax];
    std::vector<uint32_t> localQueue;
    int32_t localTop;
};

// The value with the given low 16 bits nearest to `reference`; kUnsetTick when that
// would be negative.
uint32_t Unwrap16(uint32_t reference, uint16_t low16);
void ResetClockFit(ClockFit& fit);
void RemoveClockSample(ClockFit& fit, const ClockFit::Sample& sample);
// Pulls `remote` to within 1,024 ticks of the fit's value at `local`.
uint32_t ClampClockSample(const ClockFit& fit, uint32_t local, uint32_t remote);
// Stores the pair in the next slot, adds it to the sums and refits from 64 samples on.
void AddClockSample(ClockFit& fit, uint32_t local, uint32_t remote, uint32_t now);

// Route 0 is the public address and port, route k (1 to 4) local address k-1 with the
// game port. 0 on success, 1 for 255 or a route beyond the endpoint's addresses.
uint32_t RouteAddress(uint8_t route, const GameEndpoint& endpoint, uint32_t* address, uint16_t* port);
// Finds the route a datagram from address:port came on and takes its port. 0 or 1
// (route 255).
uint32_t MatchRoute(uint8_t* route, GameEndpoint& endpoint, uint32_t address, uint16_t port);

// Seat hand-over code k (1 to 7) of an input word; 0 none.
inline uint32_t HandOverCode(uint32_t word) { return (word >> 28) & 7; }
// The game socket's port for a participant: the local port when valid, else 513, plus
// the own index; 513 plus the index again when the sum leaves the port range.
uint16_t MeshGamePort(int32_t localPort, uint8_t ownIndex);
// The 64-bit tick count from `previous`: 2^32 is added across the wrap of the u32 clock.
uint64_t MonotonicTicks(uint64_t previous);
// One tick is 1,024 microseconds of the program's clock.
uint32_t MeshTick();

extern const uint32_t kStartSendInterval[kMeshMax + 1];
extern const uint32_t kStateSendInterval[kMeshMax + 1];
extern const uint32_t kExchangeSendInterval[kMeshMax + 1];

class MeshSync {
public:
    MeshSync();
    MeshSync(const MeshSync&) = delete;
    MeshSync& operator=(const MeshSync&) = delete;

    // ---- Operations of the net-sync front.
    uint32_t Start(uint8_t ownIndex, uint8_t hostIndex, int32_t participants, int32_t players, uint32_t sessionKey,
                   const int32_t* ids, int32_t localPort);
    uint32_t SetState(const uint8_t* buffer, int32_t size);
    uint32_t StateExchange(uint32_t* progress, uint32_t* done);
    uint32_t GetState(uint8_t* buffer, uint32_t* size);
    uint32_t SyncExchange(int32_t* lastConfirmed);
    uint32_t QueueLocalInput(uint32_t word, int32_t frame);
    uint32_t GetInputs(uint32_t* byPlayer, int32_t frame);
    void GetPredictedInputs(uint32_t* byPlayer, int32_t frame);
    uint32_t GetSlotMap(uint8_t* byIndex, int32_t frame);
    void GetStatus(NetSyncEngineStatus* status);
    int32_t GetLaggingPlayer();
    // The player whose seat the participant that has gone missing drives, for the stall
    // rule; -1 when that is an observer, when several are missing, or when none is and no
    // single player lags.
    int32_t MissingPlayer();
    int64_t FrameTiming(int32_t frame, uint64_t periodMicros);
    // This participant stops. Its packets say so from now on, and the others answer with
    // the frame from which their hand-overs pass it by. True once it may go: it holds no
    // seat, every other participant has answered (or has gone for good, or fell silent
    // while the others were heard, without a seat; or hears nothing; or kLeaveWaitTicks
    // have passed since the stop), and the frames before every answer
    // and before its own last words are confirmed, so that no seat can still reach it.
    // False while it must keep exchanging, and while it holds a seat: a seated player's
    // stop ends the match with its quit-marked words instead.
    bool Leave();
    void Abort() { meshAbort = 1; }
    uint32_t Stop();
    // Tells every participant with a route that this one leaves (a few copies, against
    // loss); Stop does it before it closes the socket.
    void AnnounceLeaving();

    // ---- Steps, open for tests.
    // Everything Start does before it opens the socket: checks, indexes and start values.
    uint32_t Prepare(uint8_t ownIndex, uint8_t hostIndex, int32_t participants, int32_t players,
                     uint32_t sessionKey);
    // Marks the engine running without the network (one-process tests).
    void MarkRunning() { meshRunning = 1; }
    void ClearMesh();
    void ResetInputRings();
    void ResetClockFits();
    uint32_t PackMeshState(const uint8_t* buffer, uint32_t size, int level = 9);
    void AdvanceConfirmedFrames();
    void MeshPredictInput(int player, int32_t frame);
    void StateProgress(uint32_t* progress, uint32_t* done);

    uint32_t BuildMeshPacket(int destination, int route, uint8_t* buffer, uint32_t* length, int level);
    uint32_t ParseMeshPacket(const uint8_t* buffer, uint32_t length, int level);
    // Whether a datagram that names `sender` in its header came from that participant:
    // during the route phase from one of its addresses (whose port the route then takes),
    // afterwards only from an address and port its routes have learned.
    bool SourceMatchesSender(const uint8_t* packet, uint32_t length, uint32_t address, uint16_t port) const;
    // Participant i has left or has gone silent (see kSilentTicks); with meshLock held.
    bool Gone(int i);
    // Participant i has been silent for kSilentTicks longer than the freshest other one:
    // gone, as far as what reached this client tells, even while nothing reaches it.
    bool SilentAmongOthers(int i);
    // Participant i is still heard, yet what it holds of the others' seats has not risen
    // for kSilentTicks and this client has confirmed past every frame at which it could
    // hand a seat on: it hears nothing, and until it does it hands nothing on (and then it
    // hears of every leave along with the words).
    bool HearsNothing(int i);

    // Section writers give false when the room is short; *used is what they wrote.
    bool WriteRouteSection(int dest, uint8_t* out, uint32_t room, uint32_t* used);
    bool WriteStateSection(int dest, uint8_t* out, uint32_t room, uint32_t* used);
    void WriteTimingSection(int dest, uint8_t* out);
    bool WriteInputSection(int dest, uint8_t* out, uint32_t room, uint32_t* used);
    bool ReadRouteSection(int sender, uint8_t routeByte, const uint8_t* in, uint32_t remain, uint32_t* used);
    bool ReadStateSection(int sender, const uint8_t* in, uint32_t remain, uint32_t* used);
    bool ReadTimingSection(int sender, const uint8_t* in, uint32_t remain, uint32_t* used);
    bool ReadInputSection(int sender, const uint8_t* in, uint32_t remain, uint32_t* used);
    bool WriteLeaveSection(uint8_t* out, uint32_t room, uint32_t* used);
    bool ReadLeaveSection(const uint8_t* in, uint32_t remain, uint32_t* used);

    uint32_t& Confirmed(int player, int32_t frame) {
        return rings.confirmed[size_t(player) * kMeshRingFrames + (uint32_t(frame) & kMeshRingMask)];
    }
    uint32_t& Guess(int player, int32_t frame) {
        return rings.guess[size_t(player) * kMeshRingFrames + (uint32_t(frame) & kMeshRingMask)];
    }
    uint8_t* SlotMapAt(int32_t frame) { return &slotMapHistory[(uint32_t(frame) & kMeshRingMask) * kMeshMax]; }

    // The clock the engine reads, in ticks; tests give their own.
    using TickFn = uint32_t (*)(void* context);
    void SetTickSource(TickFn fn, void* context) {
        tickFn_ = fn;
        tickContext_ = context;
    }
    uint32_t Now() const { return tickFn_ ? tickFn_(tickContext_) : MeshTick(); }

    // ---- The tables.
    uint8_t meshOwnIndex = kUnsetByte;
    uint8_t meshHostIndex = kUnsetByte;
    int32_t meshKeyByte = -1;
    int32_t meshParticipants = 0;
    int32_t meshPlayers = 0;
    uint8_t stageMask[3] = {};
    MeshPeer peers[kMeshMax];
    MeshStateBlob state;
    uint32_t expectedRawSize = 0;  // the size given to SetState; sizes from packets must agree
    FrameSchedule schedule;
    InputRings rings;
    int32_t inputDelay = kMeshInputDelay;
    std::atomic<uint8_t> ownPlayer{kUnsetByte};
    int32_t confirmedCount = -1;
    std::vector<uint8_t> slotMapHistory;  // [frame & 0x1FFF][participant]
    std::atomic<uint8_t> meshRunning{0};
    std::atomic<uint8_t> meshAbort{0};
    std::recursive_mutex meshLock;
    // When what was last heard of each participant was sent, on the local clock: its own
    // datagrams, or another's report that it holds newer words (ticks). Whether it said it
    // leaves, and whether it said it has gone for good. Under meshLock.
    uint32_t lastHeard[kMeshMax] = {};
    bool leaving[kMeshMax] = {};
    bool left[kMeshMax] = {};
    // This participant's leave (see Leave): whether it leaves, and since when (ticks).
    bool ownLeaving = false;
    uint32_t leaveSince = 0;
    // answerFrom[j][q]: the frame from which q's hand-overs pass participant j, which
    // leaves, by (-1 not known). The own row gathers the answers to the own leave, the own
    // column holds the own answers; the rest is passed on.
    int32_t answerFrom[kMeshMax][kMeshMax] = {};
    // Per participant: the lowest frame it holds of the seats it does not play itself, as
    // far as this client knows, and when that last rose (ticks, when it was sent). A
    // participant cannot confirm past it, so it writes no hand-over past it either.
    int32_t holdingOthers[kMeshMax] = {};
    uint32_t holdingRoseAt[kMeshMax] = {};
    // The newest frame whose word this participant wrote into a seat's confirmed ring.
    int32_t lastAuthored = -1;

private:
    MeshPeer& Own() { return peers[meshOwnIndex]; }
    void MergeTiming(int sender, uint32_t frame, uint16_t t16, uint16_t e16, uint16_t s16);
    // When the sender built a packet whose timing section gives its clock as s16, on the
    // local clock: its clock plus the least difference seen between the two, so that a
    // backlog read late counts as old. Never later than now.
    uint32_t SentAt(int sender, uint16_t s16);
    // The participant says it leaves: no own hand-over passes to it from the next word on.
    void MarkLeaving(int i);
    // Participant j's known frames rose (`heard`, stamped with when that was sent) or its
    // seat changed: what it holds of the others' seats.
    void NoteHolding(int j, bool heard);
    // The hand-over code of the own word as the walk over the seats `players` (the player of
    // each participant) must read it to reach the k-th observer that is still present; 0
    // when there is none.
    uint32_t PresentObserverCode(uint32_t k, const uint8_t* players);
    // The own words from the queue into the own seat's ring, up to a hand-over word that
    // must wait (see AdvanceConfirmedFrames); whether any moved.
    bool MoveOwnWords();
    // Confirms every frame whose words are all held, walking their hand-overs; whether any.
    bool ConfirmHeldFrames();
    uint32_t SendToRoute(int dest, uint8_t route, int level);
    // Receives and parses until nothing more is waiting or the step's time is up; the
    // first wait is 10 ms.
    void ReceiveAll(int level, bool fillRoute, bool locked);
    // The game socket at `port`, or the system's port when that one is taken or not
    // permitted, mapped on the router where the start-up mappings miss it. 0 or 1.
    uint32_t OpenSocket(uint16_t port);
    void CloseSocket();

    // Per sender: the least local-minus-remote difference seen between the clocks (its
    // readings unwrapped); whether any was seen.
    struct SendClock {
        bool set = false;
        uint32_t leastOffset = 0;
    } sendClocks_[kMeshMax];
    // When the packet being read was sent (SentAt), or when it was read, for one without
    // a timing section.
    uint32_t packetSentAt_ = 0;

    TickFn tickFn_ = nullptr;
    void* tickContext_ = nullptr;
    bool registered_ = false;
    uint16_t boundPort_ = 0;
};

// Compresses a packet at level 9 and sends it from the game socket. 0 or nonzero.
uint32_t SendMeshDatagram(const uint8_t* packet, uint32_t length, uint32_t address, uint16_t port);
// What ReceiveMeshDatagram gives when it has no packet: nothing came within the wait (or
// the socket is closed), or a datagram came that does not unpack and was dropped; more
// may be waiting behind that one.
constexpr uint32_t kMeshNothingReceived = 1;
constexpr uint32_t kMeshDatagramDropped = 2;
// 0 when a datagram came within `waitMs` and unpacked into packet[0..*length); on entry
// *length is the room at `packet` (at most kMeshPacketBytes are used).
uint32_t ReceiveMeshDatagram(uint32_t waitMs, uint8_t* packet, uint32_t* length, uint32_t* address,
                             uint16_t* port);

// The program's engine.
MeshSync& ProgramMesh();

// The operations of the program's engine as the net-sync front calls them. The start takes
// the two-player engine's rendezvous arguments too and ignores them; the lagging player is
// the player whose seat a missing participant holds, else the one whose words lag alone
// (MissingPlayer).
uint32_t MeshSyncStart(uint8_t ownIndex, uint8_t hostIndex, int32_t participants, int32_t players,
                       uint32_t sessionKey, const int32_t* ids, const char16_t* const* keys,
                       const uint32_t* basePorts, const char* rendezvousHost, uint32_t rendezvousPort,
                       const char16_t* sessionIdText, int32_t localPort);
uint32_t MeshSetState(const uint8_t* buffer, int32_t size);
uint32_t MeshStateExchange(uint32_t* progress, uint32_t* done);
uint32_t MeshGetState(uint8_t* buffer, uint32_t* size);
uint32_t MeshSyncExchange(int32_t* lastConfirmed);
uint32_t MeshQueueLocalInput(uint32_t word, int32_t frame);
uint32_t MeshGetInputs(uint32_t* byPlayer, int32_t frame);
void MeshGetPredictedInputs(uint32_t* byPlayer, int32_t frame);
uint32_t MeshGetSlotMap(uint8_t* byIndex, int32_t frame);
void MeshGetStatus(NetSyncEngineStatus* status);
uint32_t MeshGetInputDelay();
int32_t MeshGetLaggingPlayer();
uint32_t MeshLeave();
void MeshSyncAbort();
uint32_t MeshSyncStop();
int64_t MeshFrameTiming(int32_t frame, uint32_t periodMicros);

}  // namespace netplay
