/*
 * Moves a recorded match between the uploader, the server and the watchers, in two parts. The file
 * part is a packed state: 8 bytes of raw and packed size, then the zlib data, cut into file
 * blocks. The input part is zlib-packed segments, each holding kSegmentFrames input words per
 * player. On the download side, WatchStreamOpen starts the watch, WatchStreamFetch is called until
 * done to gather file blocks, and WatchStreamGetFile unpacks the state. After that,
 * WatchStreamPump collects segments from the server and from other watchers while
 * WatchStreamGetInputs decodes them frame by frame. On the upload side, UploadStreamStart packs
 * the state, UploadRecordFrame packs segments, and UploadStreamPump sends whatever the server has
 * not acknowledged. Answers land in network-layer globals, which are read here as copies taken
 * under LockNet; g_down and g_up hold each side's own tables.
 */
#include "emuvs/netplay/WatchStream.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "emuvs/netplay/MeshSync.h"  // HandOverCode
#include "emuvs/netplay/NetSync.h"
#include "net/MessageLayer.h"
#include "net/MessageTable.h"
#include "net/PeerMessages.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"
#include "net/StreamDataStore.h"
#include "net/StreamMessages.h"
#include "platform/Clock.h"

namespace watch {
namespace {

// Fetch sends open or header requests again after this gap with no progress.
constexpr int32_t kBlockWaitMs = 1000;
constexpr int32_t kOpenTimeoutMs = 10000;
constexpr uint32_t kPeerRefreshMs = 30000;
// The upload ring is indexed by frame modulo 180 and is read back one segment at a time.
constexpr uint32_t kUploadRingFrames = 180;

// Holds the network layer's lock for one scope; it cannot be copied, so the lock is released once.
struct NetLock {
    NetLock() { LockNet(); }
    ~NetLock() { UnlockNet(); }
    NetLock(const NetLock&) = delete;
    NetLock& operator=(const NetLock&) = delete;
};

// A stored file block or packed segment; every Block built here has a length equal to its byte
// count.
struct Block {
    uint32_t length = 0;
    std::vector<uint8_t> data;
};

// Per speed level: played segments requested from the server, requested from watchers, and all
// segments played.
struct Counters {
    uint32_t fromServer = 0, fromWatchers = 0, played = 0;
};

// What both sides hold of the stream: its file blocks and segments, and how far they go.
struct StreamTables {
    std::map<uint32_t, Block> fileBlocks;
    std::map<uint32_t, Block> segments;
    uint32_t blockCount = 0;
    int32_t availableSegments = 0;
    // 0xFFFFFFFF until a status or the uploader supplies a frame.
    uint32_t uploaderFrame = 0xFFFFFFFFu;
    uint8_t stateByte = kStateUnknown;

    void Clear(uint8_t state) {
        fileBlocks.clear();
        segments.clear();
        blockCount = 0;
        availableSegments = 0;
        uploaderFrame = 0xFFFFFFFFu;
        stateByte = state;
    }
};

// The download side's tables.
struct Download : StreamTables {
    uint8_t streamId[16] = {};
    std::atomic<uint32_t> requestResult{0};  // written by the network thread's completions
    uint32_t rawSize = 0, packedSize = 0;
    // Used twice: Fetch keeps the next file block to look from here, Pump an offset 0..3 past the
    // current segment. GetFile resets it when one use hands over to the other.
    int32_t requestCursor = 0;
    // Offset 0..6 past the current segment where the next peer search starts.
    int32_t peerCursor = 0;
    // Highest index such that segments 0..readyTop are all stored; -1 until segment 0 is.
    int32_t readyTop = -1;
    // Index of the segment unpacked into decodedWords, or -1 if none, so a segment is decompressed
    // once per visit.
    int64_t decodedSegment = -1;
    uint32_t decodedWords[kSegmentPlayers][kSegmentFrames] = {};
    uint32_t decodedPlayers = 0;
    // Indexed by segment modulo 120; bit 1 means asked of the server, bit 2 asked of watchers.
    uint8_t requestFlags[120] = {};
    Counters stats[kSpeedLevels];
    std::atomic<int32_t> speed{1};  // set from the interface's thread too
    int32_t participants = 0, players = 0;
    // User ids by participant, 0xFFFFFFFF for an empty place; slotMap maps a participant to the
    // player slot it controls, 0xFF for none.
    uint32_t ids[8];
    uint8_t slotMap[8];
    uint32_t serverTick = 0, segmentTick = 0, peerTick = 0, refreshTick = 0;
    uint8_t watching = 0;
    // Next slot of g_peerBlockRing to copy out.
    uint32_t ringRead = 0;
};
Download g_down;

// The upload side's tables.
struct Upload : StreamTables {
    // Guards g_up; every upload function below takes it, and ClearUpload runs under it.
    std::mutex lock;
    uint32_t ring[kSegmentPlayers][kUploadRingFrames] = {};
    uint8_t serverKnown = 0, uploadOpen = 0;
    // Highest block and segment the server acknowledged, -1 for none.
    int32_t blockAck = -1, segmentAck = -1;
    uint32_t pumpTick = 0;
    bool pumped = false;
};
Upload g_up;
// -1 uses NetSync's player span; SetUploadPlayerSpan sets another.
int32_t g_playerSpanOverride = -1;

// Little-endian: Put32(p, 0x01020304) writes 04 03 02 01, and Get32 reads it back.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

uint32_t Elapsed(uint32_t since) { return platform::TicksSince(platform::TickCount(), since); }

// Completion callback of the watch requests: stores 0 on success, or the network layer's result
// code on failure, for the lastResult outputs.
void OnWatchRequestDone(uint32_t result, const uint8_t*) { g_down.requestResult = result != 0 ? GetResultCode() : 0; }

// The watcher tables of the network layer as a new watch finds them. Caller holds LockNet.
void ClearSwarmTables() {
    std::memset(g_peerTable, 0, sizeof g_peerTable);
    g_peerCount = 0;
    std::memset(g_currentStreamId, 0, sizeof g_currentStreamId);
    // The 0xFF fill gives the reply slots index 0xFFFFFFFF, which StoreCopy treats as empty.
    std::memset(&g_peerReplyBlock, 0xFF, sizeof g_peerReplyBlock);
    std::memset(g_peerReplyStreamId, 0xFF, sizeof g_peerReplyStreamId);
    std::memset(g_peerBlockRing, 0xFF, sizeof g_peerBlockRing);
    g_peerBlockRingPos = 0;
    std::memset(g_deadPeers, 0, sizeof g_deadPeers);
    g_deadPeerCount = g_deadPeerPos = 0;
    // The read position goes back to 0 along with g_peerBlockRingPos, so the drain stays in step
    // with the ring.
    g_down.ringRead = 0;
}

// The watcher tables and the pace of their use emptied, with nothing asked of the server.
void ClearPeerSwarm() {
    {
        NetLock net;
        ClearSwarmTables();
    }
    // Zeroed ticks make the next refresh and peer search due at once.
    g_down.refreshTick = 0;
    g_down.peerCursor = 0;
    g_down.peerTick = 0;
}

// As ClearPeerSwarm, then the stream's watchers are asked for afresh.
void ResetPeerSwarm() {
    ClearPeerSwarm();
    // The peer list is requested without waiting; its answer fills g_peerTable later.
    NetGetStreamPeers(g_down.streamId, 0, OnWatchRequestDone, nullptr, 0, kDefaultTimeout);
    g_down.refreshTick = platform::TickCount();
}

void ResetWatchStats() {
    for (Counters& c : g_down.stats) c = Counters{};
    std::memset(g_down.requestFlags, 0, sizeof g_down.requestFlags);
}

// Everything of the download side as at open; the status record only when asked.
void ResetDownload(bool status) {
    g_down.Clear(kStateUnknown);
    g_down.requestResult = 0;
    g_down.rawSize = g_down.packedSize = 0;
    g_down.requestCursor = 0;
    g_down.readyTop = -1;
    g_down.decodedSegment = -1;
    std::memset(g_down.decodedWords, 0, sizeof g_down.decodedWords);
    g_down.decodedPlayers = 0;
    g_down.serverTick = g_down.segmentTick = g_down.peerTick = g_down.refreshTick = 0;
    g_down.watching = 0;
    NetLock net;
    g_watching = 0;
    if (status) g_streamStatus = StreamStatus{0xFFFFFFFFu, 0xFFFFFFFFu, 255, 0};
    // The 0xFF fill gives index 0xFFFFFFFF, so Fetch does not take it for the header block and
    // StoreCopy skips it.
    std::memset(&g_streamBlock, 0xFF, sizeof g_streamBlock);
    std::memset(&g_streamSegment, 0xFF, sizeof g_streamSegment);
}

// Blocks arriving for another stream's 16-byte id are ignored.
bool SameStream(const uint8_t* id) { return std::memcmp(id, g_down.streamId, 16) == 0; }

void StoreCopy(const StreamBlock& b) {
    // Skips an empty slot and any block longer than a stream block before storing it.
    if (b.index == 0xFFFFFFFFu || b.length > kStreamBlockBytes) return;
    StoreWatchSegment(b.index, b.length, b.data);
}

void TakeLastPeerBlock() {
    StreamBlock block;
    uint8_t id[16];
    {
        NetLock net;
        // The reply is copied and emptied under one lock, so each peer reply is stored once.
        block = g_peerReplyBlock;
        std::memcpy(id, g_peerReplyStreamId, 16);
        std::memset(&g_peerReplyBlock, 0xFF, sizeof g_peerReplyBlock);
    }
    if (SameStream(id)) StoreCopy(block);
}

void DrainPeerBlockRing() {
    std::vector<PeerBlockSlot> fresh;
    {
        NetLock net;
        // Copies the slots written since the last drain, wrapping at kPeerBlockRingSlots; storing
        // happens after the lock is released.
        while (g_down.ringRead != g_peerBlockRingPos % kPeerBlockRingSlots) {
            fresh.push_back(g_peerBlockRing[g_down.ringRead]);
            g_down.ringRead = (g_down.ringRead + 1) % kPeerBlockRingSlots;
        }
    }
    for (const PeerBlockSlot& slot : fresh)
        if (SameStream(slot.streamId)) StoreCopy(slot.block);
}

// Index in [0, limit), below the announced count and not yet stored.
bool SegmentWanted(int64_t s, int64_t limit) {
    return s >= 0 && s < limit && s < g_down.availableSegments && !g_down.segments.count(uint32_t(s));
}

uint32_t PlayerSpan() {
    // Clamped to 0..kSegmentPlayers, so ring and segment writes stay inside their player rows.
    const int32_t span = g_playerSpanOverride >= 0 ? g_playerSpanOverride : NetSyncPlayerSlotSpan();
    return uint32_t(std::clamp<int32_t>(span, 0, int32_t(kSegmentPlayers)));
}

void ClearUpload(uint8_t stateByte) {
    g_up.Clear(stateByte);
    std::memset(g_up.ring, 0, sizeof g_up.ring);
    g_up.serverKnown = g_up.uploadOpen = 0;
    g_up.blockAck = g_up.segmentAck = -1;
    g_up.pumpTick = 0;
    g_up.pumped = false;
    NetLock net;
    // Acks set to 0xFFFFFFFF read as -1 through int32_t, so the max in UploadStreamPump keeps -1
    // until a real ack.
    g_uploadState = UploadState{};
    g_uploadState.blockAck = g_uploadState.segmentAck = 0xFFFFFFFFu;
}

}  // namespace

// ---- Download side.

uint32_t WatchStreamOpen(const uint8_t* streamId, uint32_t dataAddress, uint16_t dataPort, int32_t players,
                         int32_t participants, const uint32_t* userIds) {
    // A null id leaves the id zeroed.
    if (streamId) std::memcpy(g_down.streamId, streamId, 16);
    else std::memset(g_down.streamId, 0, 16);
    char dotted[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = dataAddress;
    // dataAddress is in network order; SetServerEndpoint takes it as dotted text with the port,
    // before any request is sent.
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    std::string host = dotted;
    SetServerEndpoint(SlotData, dataPort, host);
    ResetDownload(true);
    // A request that cannot even leave (the network layer is down) ends the watch at once.
    if (NetOpenStream(g_down.streamId, 0, OnWatchRequestDone, nullptr, 0, kOpenTimeoutMs) != 0) return 1;
    // 0xFFFFFFFF reports no segment as ready yet, as a readyTop of -1 does in Pump.
    NetGetStreamStatus(g_down.streamId, 0xFFFFFFFFu, 0, OnWatchRequestDone, nullptr, 0, kDefaultTimeout);
    g_down.serverTick = platform::TickCount();
    ResetPeerSwarm();
    ResetWatchStats();
    // Clamped to 8 because ids and slotMap have eight places.
    g_down.players = std::clamp<int32_t>(players, 0, 8);
    g_down.participants = std::clamp<int32_t>(participants, 0, 8);
    std::memset(g_down.ids, 0xFF, sizeof g_down.ids);
    std::memset(g_down.slotMap, 0xFF, sizeof g_down.slotMap);
    for (int32_t i = 0; i < g_down.participants && userIds; ++i) g_down.ids[i] = userIds[i];
    // At the start each player slot with a known id is controlled by the participant of the same
    // number.
    for (int32_t i = 0; i < g_down.players && i < g_down.participants; ++i)
        if (g_down.ids[i] != 0xFFFFFFFFu) g_down.slotMap[i] = uint8_t(i);
    return 0;
}

// Returns ORed request results. progress is a percentage of file blocks stored, done is 1 once all
// are. It runs in three stages: waiting until the open is confirmed, reading the header block,
// then filling in the rest.
uint32_t WatchStreamFetch(uint32_t* progress, uint32_t* done, uint32_t* lastResult) {
    uint32_t result = 0;
    if (progress) *progress = 0;
    if (done) *done = 0;
    if (!g_down.watching) {
        {
            NetLock net;
            // g_watching is set by the network layer once the open is answered; until then the
            // open is re-sent about once a second.
            g_down.watching = g_watching;
        }
        if (lastResult) *lastResult = g_down.requestResult;
        if (!g_down.watching) {
            if (Elapsed(g_down.serverTick) > uint32_t(kBlockWaitMs)) {
                result |= NetOpenStream(g_down.streamId, 0, OnWatchRequestDone, nullptr, 0, kOpenTimeoutMs);
                g_down.serverTick = platform::TickCount();
            } else {
                platform::SleepMs(1);
            }
            return result;
        }
    }
    if (lastResult) *lastResult = g_down.requestResult;
    StreamBlock newest;
    {
        NetLock net;
        newest = g_streamBlock;
    }
    if (g_down.stateByte == kStateUnknown) {
        if (Elapsed(g_down.serverTick) > uint32_t(kBlockWaitMs)) {
            result |= NetGetStreamBlock(g_down.streamId, 0, 0, OnWatchRequestDone, nullptr, 0, kDefaultTimeout);
            g_down.serverTick = platform::TickCount();
        }
        // Until the header is taken, only block 0 is used; any other newest block is left for
        // later.
        if (newest.index != 0) return result;
        // The header: raw and packed size. A block too short for it, or sizes above what a
        // stream carries (they set the number of blocks taken), is dropped and asked for again.
        const uint32_t raw = newest.length >= 8 ? Get32(newest.data) : 0;
        const uint32_t packed = newest.length >= 8 ? Get32(newest.data + 4) : 0;
        if (newest.length < 8 || newest.length > kFileBlockBytes || raw > kWatchStateMax ||
            packed > compressBound(kWatchStateMax)) {
            NetLock net;
            std::memset(&g_streamBlock, 0xFF, sizeof g_streamBlock);
            return result;
        }
        g_down.rawSize = raw;
        g_down.packedSize = packed;
        // Blocks cover the 8 header bytes plus the packed data, rounded up; for example, packed
        // data of 1000 bytes with 512-byte blocks gives (1008 + 511) / 512 = 2.
        g_down.blockCount = (packed + 8 + kFileBlockBytes - 1) / kFileBlockBytes;
        g_down.fileBlocks[0] = Block{newest.length, std::vector<uint8_t>(newest.data, newest.data + newest.length)};
        // A state byte of 2 means the header is taken and Fetch goes on to collect the remaining
        // blocks.
        g_down.stateByte = 2;
        g_down.requestCursor = 0;
        return result;
    }
    // The latest block answered is kept if it is in range and new; the first copy of a block wins.
    if (newest.index < g_down.blockCount && newest.length <= kFileBlockBytes && !g_down.fileBlocks.count(newest.index))
        g_down.fileBlocks[newest.index] =
            Block{newest.length, std::vector<uint8_t>(newest.data, newest.data + newest.length)};
    // At most one block request per 100 ms: the first missing block from requestCursor on. The
    // cursor then moves past it, so the next request goes to the next gap, and goes back to 0 when
    // none is left past it.
    if (Elapsed(g_down.serverTick) > 100) {
        uint32_t missing = g_down.blockCount;
        for (uint32_t b = uint32_t(std::max(0, g_down.requestCursor)); b < g_down.blockCount; ++b)
            if (!g_down.fileBlocks.count(b)) {
                missing = b;
                break;
            }
        if (missing < g_down.blockCount) {
            result |= NetGetStreamBlock(g_down.streamId, missing, 0, OnWatchRequestDone, nullptr, 0, kDefaultTimeout);
            g_down.requestCursor = int32_t(missing + 1);
        } else {
            g_down.requestCursor = 0;
        }
        g_down.serverTick = platform::TickCount();
    } else {
        platform::SleepMs(1);
    }
    const uint64_t stored = g_down.fileBlocks.size();
    if (stored >= g_down.blockCount && g_down.blockCount > 0) {
        if (progress) *progress = 100;
        if (done) *done = 1;
    } else if (progress && g_down.blockCount > 0) {
        *progress = uint32_t(std::min<uint64_t>(stored * 100 / g_down.blockCount, 100));
    }
    return result;
}

// *size must equal the raw size from the header. All blocks must be present and sum to the packed
// size plus 8, and the inflated size must match again, or 1 is returned.
uint32_t WatchStreamGetFile(uint8_t* buffer, uint32_t* size) {
    // Fetch is finished with the cursor, and Pump starts its segment offsets from 0.
    g_down.requestCursor = 0;
    if (!buffer || !size || g_down.blockCount == 0 || *size != g_down.rawSize) return 1;
    uint64_t total = 0;
    for (uint32_t b = 0; b < g_down.blockCount; ++b) {
        const auto it = g_down.fileBlocks.find(b);
        if (it == g_down.fileBlocks.end()) return 1;
        total += it->second.length;
    }
    if (total != uint64_t(g_down.packedSize) + 8) return 1;
    std::vector<uint8_t> packed;
    try {
        packed.reserve(g_down.packedSize);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    for (uint32_t b = 0; b < g_down.blockCount; ++b) {
        const Block& block = g_down.fileBlocks[b];
        // The first 8 bytes of block 0 are the header, not zlib data.
        const size_t from = b == 0 ? 8 : 0;
        packed.insert(packed.end(), block.data.begin() + long(std::min<size_t>(from, block.data.size())), block.data.end());
    }
    uLongf raw = g_down.rawSize;
    if (uncompress(buffer, &raw, packed.data(), uLong(packed.size())) != Z_OK || raw != g_down.rawSize) return 1;
    *size = uint32_t(raw);
    return 0;
}

// Accepts segments up to kSegmentLead past the announced count, capped at kStreamMaxSegments;
// duplicates and oversized data are dropped.
void StoreWatchSegment(uint32_t index, uint32_t length, const uint8_t* data) {
    const uint64_t limit = std::min<uint64_t>(uint64_t(std::max(g_down.availableSegments, 0)) + kSegmentLead,
                                              kStreamMaxSegments);
    if (index >= limit || g_down.segments.count(index) || length > kStreamBlockBytes) return;
    g_down.segments[index] = Block{length, std::vector<uint8_t>(data, data + length)};
    // readyTop stays -1 until segment 0 arrives, then climbs over the contiguous run: with 0, 1
    // and 3 stored it is 1, and storing 2 lifts it to 3.
    if (g_down.readyTop < 0 && !g_down.segments.count(0)) return;
    while (g_down.segments.count(uint32_t(g_down.readyTop + 1))) ++g_down.readyTop;
}

// Called per frame with the playback frame; it reports progress and sends at most one server
// request for a segment and one peer search when their intervals are due.
uint32_t WatchStreamPump(int32_t frame, int32_t* readyFrames, int32_t* availableFrames, uint8_t* stateByte,
                         uint32_t* lastResult, uint8_t slow) {
    uint32_t result = 0;
    StreamBlock server;
    {
        NetLock net;
        g_down.uploaderFrame = g_streamStatus.broadcastPosition;
        g_down.stateByte = g_streamStatus.streamState;
        // The status names the newest segment's index: the count is one more.
        // No more than a match holds, whatever the server says (the frame counts below stay in range).
        g_down.availableSegments = int32_t(std::min<uint32_t>(g_streamStatus.newestSegment + 1, kStreamMaxSegments));
        server = g_streamSegment;
    }
    // -1 when nothing is ready, else readyTop times kSegmentFrames.
    if (readyFrames) *readyFrames = g_down.readyTop < 0 ? -1 : g_down.readyTop * int32_t(kSegmentFrames);
    if (availableFrames) *availableFrames = g_down.availableSegments * int32_t(kSegmentFrames);
    if (stateByte) *stateByte = g_down.stateByte;
    if (lastResult) *lastResult = g_down.requestResult;
    // Requests may run up to three segments past the announced count.
    const int64_t limit = int64_t(g_down.availableSegments) + 3;
    StoreCopy(server);
    TakeLastPeerBlock();
    DrainPeerBlockRing();
    // A negative frame gives -1, and no segment is asked for.
    const int64_t seg = frame < 0 ? -1 : frame / int32_t(kSegmentFrames);
    // A status request once a second tells the server how far this watcher is ready.
    if (Elapsed(g_down.serverTick) > 1000) {
        result |= NetGetStreamStatus(g_down.streamId, uint32_t(g_down.readyTop), 0, OnWatchRequestDone, nullptr, 0,
                                     kDefaultTimeout);
        g_down.serverTick = platform::TickCount();
    }
    // Random jitter spreads the watchers' requests: 500..1499 ms when slow, otherwise 50..149 ms.
    const uint32_t interval = slow ? uint32_t(1000 + std::rand() % 1000 - 500) : uint32_t(100 + std::rand() % 100 - 50);
    if (Elapsed(g_down.segmentTick) > interval) {
        // Asks for the first wanted segment among the current one and the three after it, starting
        // from the cursor; successive intervals walk the window, and it wraps after offset 3.
        if (g_down.requestCursor < 0 || g_down.requestCursor > 3) g_down.requestCursor = 0;
        int r = g_down.requestCursor;
        for (; r <= 3; ++r) {
            const int64_t s = seg + r;
            if (seg < 0 || !SegmentWanted(s, limit)) continue;
            result |= NetGetStreamSegment(g_down.streamId, uint32_t(s), 0, OnWatchRequestDone, nullptr, 0,
                                          kDefaultTimeout);
            g_down.requestCursor = r + 1;
            // Segments already played past are not flagged, so they do not count in the speed
            // statistics.
            if (s > g_down.decodedSegment) MarkSegmentRequested(uint32_t(s), 1);
            break;
        }
        if (r > 3) g_down.requestCursor = 0;
        g_down.segmentTick = platform::TickCount();
    }
    // The peer search runs twice as often. It finds the first offset 0..6 whose announced segment
    // is missing.
    if (Elapsed(g_down.peerTick) > interval / 2) {
        if (g_down.peerCursor < 0 || g_down.peerCursor > 6) g_down.peerCursor = 0;
        int p = g_down.peerCursor;
        for (; p <= 6; ++p)
            if (seg >= 0 && seg + p < g_down.availableSegments && !g_down.segments.count(uint32_t(seg + p))) break;
        g_down.peerTick = platform::TickCount();
        if (p > 6) {
            g_down.peerCursor = 0;
        } else {
            g_down.peerCursor = p + 1;
            // Two runs of three: with p = 2, segments seg+2..seg+4 and seg+6..seg+8. Each one
            // still wanted is asked of a watcher.
            const int64_t wanted[6] = {seg + p, seg + p + 1, seg + p + 2, seg + 3 * p, seg + 3 * p + 1, seg + 3 * p + 2};
            for (int64_t s : wanted)
                if (SegmentWanted(s, limit)) RequestSegmentFromPeers(uint32_t(s));
            if (p > 3) g_down.peerCursor = 0;
        }
    }
    return result;
}

// Picks one watcher for segment s and asks it. It does nothing when the peer table belongs to
// another stream.
void RequestSegmentFromPeers(uint32_t s) {
    uint8_t current[16];
    std::vector<PeerEntry> rows;
    {
        NetLock net;
        std::memcpy(current, g_currentStreamId, 16);
        rows.assign(g_peerTable, g_peerTable + std::min<uint32_t>(g_peerCount, kMaxPeers));
    }
    if (!SameStream(current)) return;
    std::vector<PeerEntry> candidates;
    for (const PeerEntry& row : rows)
        if (int64_t(row.topIndex) > int64_t(s) && int64_t(row.topIndex) < int64_t(s) + 60) candidates.push_back(row);
    if (candidates.empty())
        for (const PeerEntry& row : rows)
            if (int64_t(row.topIndex) > int64_t(s) + 1) candidates.push_back(row);
    const PeerEntry* chosen = nullptr;
    if (!candidates.empty()) {
        // std::rand picks among the candidates, so the load spreads over them.
        chosen = &candidates[size_t(std::rand()) % candidates.size()];
    } else if (Elapsed(g_down.refreshTick) > kPeerRefreshMs) {
        NetGetStreamPeers(g_down.streamId, 0, OnWatchRequestDone, nullptr, 0, kDefaultTimeout);
        g_down.refreshTick = platform::TickCount();
    } else if (!rows.empty()) {
        chosen = &rows[size_t(std::rand()) % rows.size()];
    }
    if (!chosen) return;
    NetExchangePeers(chosen->address, chosen->port, g_down.streamId, s, 0, OnWatchRequestDone, nullptr, 0,
                     kDefaultTimeout);
    if (int64_t(s) > g_down.decodedSegment) MarkSegmentRequested(s, 2);
}

// Segments 120 apart share a slot; CountPlayedSegment clears it when the segment is played.
void MarkSegmentRequested(uint32_t segment, uint8_t bit) { g_down.requestFlags[segment % 120] |= bit; }

void CountPlayedSegment(uint32_t segment) {
    // The speed is clamped to a valid level before it picks the counters.
    Counters& c = g_down.stats[std::clamp<int32_t>(g_down.speed, 0, int32_t(kSpeedLevels) - 1)];
    uint8_t& flags = g_down.requestFlags[segment % 120];
    if (flags & 1) ++c.fromServer;
    if (flags & 2) ++c.fromWatchers;
    ++c.played;
    flags = 0;
}

// Returns the player count, or 0 if inflation fails or the raw length is not a whole number of
// players. The raw data is player-major: kSegmentFrames little-endian words for player 0, then
// player 1, and so on.
uint32_t UnpackSegment(const uint8_t* packed, uint32_t length, uint32_t words[kSegmentPlayers][kSegmentFrames]) {
    uint8_t raw[kSegmentRawMax];
    uLongf rawLength = sizeof raw;
    if (uncompress(raw, &rawLength, packed, length) != Z_OK) return 0;
    const uint32_t position = kSegmentFrames * 4;
    if (rawLength == 0 || rawLength % position != 0) return 0;
    const uint32_t players = uint32_t(rawLength) / position;
    std::memset(words, 0, sizeof(uint32_t) * kSegmentPlayers * kSegmentFrames);
    for (uint32_t p = 0; p < players; ++p)
        for (uint32_t i = 0; i < kSegmentFrames; ++i) words[p][i] = Get32(raw + p * position + 4 * i);
    return players;
}

uint32_t WatchStreamGetInputs(uint32_t* byPlayer, int32_t frame) {
    if (frame < 0) return 1;
    const uint32_t seg = uint32_t(frame) / kSegmentFrames, i = uint32_t(frame) % kSegmentFrames;
    // A segment is unpacked and counted once, when playback first enters it. Returns 1 while it is
    // missing, so the caller waits.
    if (int64_t(seg) != g_down.decodedSegment) {
        const auto it = g_down.segments.find(seg);
        if (it == g_down.segments.end()) return 1;
        const uint32_t players = UnpackSegment(it->second.data.data(), it->second.length, g_down.decodedWords);
        if (players == 0) return 1;
        g_down.decodedPlayers = players;
        g_down.decodedSegment = seg;
        CountPlayedSegment(seg);
    }
    if (byPlayer)
        for (uint32_t p = 0; p < g_down.decodedPlayers; ++p) byPlayer[p] = g_down.decodedWords[p][i];
    return 0;
}

uint32_t WatchStreamGetSlotMap(uint8_t* out, int32_t frame) {
    if (!out) return 0;
    // With two participants the map is fixed: participant 0 controls slot 0, and 1 controls 1.
    if (g_down.participants == 2) {
        std::memset(out, 0xFF, 8);
        out[0] = 0;
        out[1] = 1;
        return 0;
    }
    const int n = g_down.participants;
    if (frame >= 0 && int64_t(uint32_t(frame) / kSegmentFrames) == g_down.decodedSegment) {
        const uint32_t i = uint32_t(frame) % kSegmentFrames;
        for (uint32_t p = 0; p < g_down.decodedPlayers; ++p) {
            // A nonzero hand-over code k in a player's input moves that slot from its current
            // participant a. It goes to the k-th participant after a, counting around, that has an
            // id and no slot. With n = 4, a = 1, k = 2 and participants 2 and 3 both free, slot p
            // goes to 3.
            const uint32_t k = netplay::HandOverCode(g_down.decodedWords[p][i]);
            if (k == 0) continue;
            int a = -1;
            for (int j = 0; j < n; ++j)
                if (g_down.slotMap[j] == p) a = j;
            if (a < 0) continue;
            uint32_t met = 0;
            for (int step = 1; step < n; ++step) {
                const int j = (a + step) % n;
                if (g_down.slotMap[j] == 0xFF && g_down.ids[j] != 0xFFFFFFFFu && ++met == k) {
                    g_down.slotMap[a] = 0xFF;
                    g_down.slotMap[j] = uint8_t(p);
                    break;
                }
            }
        }
    }
    // The map lives in g_down, so hand-overs carry into later frames.
    std::memcpy(out, g_down.slotMap, 8);
    return 0;
}

// Clamped to 0..kSpeedLevels-1; the interface's thread may call this.
void SetWatchSpeed(int32_t level) { g_down.speed = level < 0 ? 0 : std::min<int32_t>(level, kSpeedLevels - 1); }

// Writes a count byte, then one 13-byte record per level with any activity: level, then
// from-server, from-watchers and played counts as little-endian words. Two active levels give 1 +
// 26 = 27 bytes. Returns the length and clears the stats.
uint32_t BuildWatchReport(uint8_t* out) {
    uint32_t at = 1;
    uint8_t count = 0;
    for (uint32_t level = 0; level < kSpeedLevels; ++level) {
        const Counters& c = g_down.stats[level];
        if (c.fromServer == 0 && c.fromWatchers == 0 && c.played == 0) continue;
        out[at] = uint8_t(level);
        Put32(out + at + 1, c.fromServer);
        Put32(out + at + 5, c.fromWatchers);
        Put32(out + at + 9, c.played);
        at += 13;
        ++count;
    }
    out[0] = count;
    ResetWatchStats();
    return at;
}

uint32_t WatchStreamClose() {
    uint8_t report[kWatchReportMax];
    const uint32_t length = BuildWatchReport(report);
    // The report rides on the close request; the download tables are then reset to their state
    // before any open.
    NetCloseStream(g_down.streamId, length, report, 0, nullptr, nullptr, 0, kDefaultTimeout);
    ResetDownload(false);
    ClearPeerSwarm();
    std::memset(g_down.streamId, 0, 16);
    g_down.stateByte = kStateUnknown;
    g_down.participants = g_down.players = 0;
    std::memset(g_down.ids, 0xFF, sizeof g_down.ids);
    std::memset(g_down.slotMap, 0xFF, sizeof g_down.slotMap);
    return 0;
}

int32_t ReadyTop() { return g_down.readyTop; }
int32_t AvailableSegments() { return g_down.availableSegments; }
int32_t WatchSpeed() { return g_down.speed; }
uint8_t StreamStateByte() { return g_down.stateByte; }
uint32_t FileBlockCount() { return g_down.blockCount; }
uint32_t StoredSegmentCount() { return uint32_t(g_down.segments.size()); }

// ---- Upload side.

uint32_t PackSegment(const uint8_t* raw, uint32_t rawLength, uint8_t* out) {
    uLongf packed = kSegmentPackedMax;
    if (compress2(out, &packed, raw, rawLength, 9) != Z_OK) return 0;
    return uint32_t(packed);
}

// Builds the same file layout the download side reads: raw size, packed size, then the zlib data,
// cut into kFileBlockBytes blocks. A null state leaves no blocks, and an allocation or compression
// failure returns 1 with the tables cleared.
uint32_t UploadStreamStart(const uint8_t* state, uint32_t size) {
    std::lock_guard<std::mutex> guard(g_up.lock);
    ClearUpload(2);
    if (!state) return 0;
    std::vector<uint8_t> file;
    uLongf packed = compressBound(size);
    try {
        file.assign(size_t(packed) + 8, 0);
    } catch (const std::bad_alloc&) {
        ClearUpload(kStateUnknown);
        return 1;
    }
    if (compress2(file.data() + 8, &packed, state, size, 9) != Z_OK) {
        ClearUpload(kStateUnknown);
        return 1;
    }
    file.resize(size_t(packed) + 8);
    Put32(file.data(), size);
    Put32(file.data() + 4, uint32_t(packed));
    g_up.blockCount = uint32_t((file.size() + kFileBlockBytes - 1) / kFileBlockBytes);
    for (uint32_t b = 0; b < g_up.blockCount; ++b) {
        const size_t from = size_t(b) * kFileBlockBytes;
        const size_t length = std::min<size_t>(kFileBlockBytes, file.size() - from);
        g_up.fileBlocks[b] = Block{uint32_t(length), std::vector<uint8_t>(file.begin() + long(from), file.begin() + long(from + length))};
    }
    return 0;
}

// Stores each player's word in the ring at frame modulo 180. When frame closes a segment, the
// segment is packed and kept for upload: frame + 1 equal to 2 × kSegmentFrames completes segment
// 1.
uint32_t UploadRecordFrame(const uint32_t* words, int32_t frame) {
    std::lock_guard<std::mutex> guard(g_up.lock);
    const uint32_t players = PlayerSpan();
    if (!words || frame < 0) return 0;
    for (uint32_t p = 0; p < players; ++p) g_up.ring[p][uint32_t(frame) % kUploadRingFrames] = words[p];
    if ((uint32_t(frame) + 1) % kSegmentFrames != 0) return 0;
    const uint32_t s = (uint32_t(frame) + 1) / kSegmentFrames - 1;
    // The ring holds three segment windows; frame + 1 falls at the start of the next window, so
    // the finished segment is the one before it, hence + 2 modulo 3.
    const uint32_t window = ((uint32_t(frame) + 1) % kUploadRingFrames / kSegmentFrames + 2) % 3;
    uint8_t raw[kSegmentRawMax];
    for (uint32_t p = 0; p < players; ++p)
        for (uint32_t i = 0; i < kSegmentFrames; ++i) Put32(raw + (p * kSegmentFrames + i) * 4, g_up.ring[p][window * kSegmentFrames + i]);
    uint8_t packed[kSegmentPackedMax];
    const uint32_t length = PackSegment(raw, players * kSegmentFrames * 4, packed);
    if (length == 0) return 0;
    g_up.segments[s] = Block{length, std::vector<uint8_t>(packed, packed + length)};
    // Segments are numbered by frame, so this counts up to the newest packed one.
    g_up.availableSegments = int32_t(s + 1);
    return 0;
}

// Throttled: runs at most every 100 ms while uploaderFrame is -1, otherwise every 1000 ms, and the
// first call runs at once. Each run asks for the upload server, then for an open upload, then
// sends the block after the block ack and up to two segments after the segment ack.
uint32_t UploadStreamPump(int32_t uploaderFrame, uint8_t stateByte) {
    std::lock_guard<std::mutex> guard(g_up.lock);
    g_up.uploaderFrame = uint32_t(uploaderFrame);
    g_up.stateByte = stateByte;
    const uint32_t every = uploaderFrame == -1 ? 100 : 1000;
    if (g_up.pumped && Elapsed(g_up.pumpTick) <= every) return 0;
    g_up.pumped = true;
    g_up.pumpTick = platform::TickCount();
    UploadState known;
    {
        NetLock net;
        known = g_uploadState;
    }
    if (!known.serverKnown) {
        NetGetUploadServer(0, nullptr, nullptr, 0, 5000);
        return 0;
    }
    if (!known.uploadOpen) {
        NetOpenUpload(0, nullptr, nullptr, 0, 10000);
        return 0;
    }
    // Acks only grow here, so an older status cannot send the upload backwards.
    g_up.blockAck = std::max(g_up.blockAck, int32_t(known.blockAck));
    g_up.segmentAck = std::max(g_up.segmentAck, int32_t(known.segmentAck));
    if (g_up.blockAck != int32_t(g_up.blockCount) - 1) {
        const auto it = g_up.fileBlocks.find(uint32_t(g_up.blockAck + 1));
        if (it != g_up.fileBlocks.end())
            NetUploadBlock(g_up.blockCount, it->first, it->second.length, it->second.data.data(), 0, nullptr, nullptr,
                           0, kDefaultTimeout);
    }
    for (int32_t s = g_up.segmentAck + 1; s < g_up.availableSegments && s < g_up.segmentAck + 3; ++s) {
        const auto it = g_up.segments.find(uint32_t(s));
        if (it == g_up.segments.end()) break;
        NetUploadSegment(g_up.uploaderFrame, g_up.stateByte, it->first, it->second.length, it->second.data.data(), 0,
                         nullptr, nullptr, 0, kDefaultTimeout);
    }
    // Acknowledged segments are dropped from the front of the ordered map.
    for (auto it = g_up.segments.begin(); it != g_up.segments.end() && int64_t(it->first) <= g_up.segmentAck;)
        it = g_up.segments.erase(it);
    return 0;
}

uint32_t UploadStreamStop() {
    std::lock_guard<std::mutex> guard(g_up.lock);
    // An empty segment with index 0xFFFFFFFF and state byte 1 goes out before the upload is
    // closed.
    NetUploadSegment(g_up.uploaderFrame, 1, 0xFFFFFFFFu, 0, nullptr, 0, nullptr, nullptr, 0, kDefaultTimeout);
    NetCloseUpload(0, nullptr, nullptr, 0, kDefaultTimeout);
    ClearUpload(kStateUnknown);
    return 0;
}

// data may be null to learn the length first; otherwise it needs room for that many bytes.
bool UploadedSegment(uint32_t index, uint32_t* length, uint8_t* data) {
    std::lock_guard<std::mutex> guard(g_up.lock);
    const auto it = g_up.segments.find(index);
    if (it == g_up.segments.end()) return false;
    *length = it->second.length;
    if (data) std::memcpy(data, it->second.data.data(), it->second.length);
    return true;
}

uint32_t UploadFileBlockCount() {
    std::lock_guard<std::mutex> guard(g_up.lock);
    return g_up.blockCount;
}

uint32_t UploadFileBlockLength(uint32_t index) {
    std::lock_guard<std::mutex> guard(g_up.lock);
    const auto it = g_up.fileBlocks.find(index);
    return it == g_up.fileBlocks.end() ? 0 : it->second.length;
}

// A negative value returns PlayerSpan to NetSync's span.
void SetUploadPlayerSpan(int32_t players) { g_playerSpanOverride = players; }

}  // namespace watch
