/*
 * Builds the stream requests and handles their replies. Each Net function packs its body, usually
 * a 16-byte stream id followed by a 32-bit word or a data chunk, and passes it to SendRequest.
 * Requests whose handlers need the stream later also pass a handler context blob {u32 16, id},
 * which ContextStream unpacks in the reply, failure and time-out handlers. Handlers write into
 * shared globals such as g_watchList, g_peerTable, g_streamBlock and g_uploadState. Opening a
 * watch or an upload switches slot 4 on before sending. A successful open creates the stream's
 * store entry so that segment replies can be kept, and closing ends the watch and drops that
 * entry.
 */
#include "net/StreamMessages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net/Fields.h"
#include "net/MessageHandlers.h"
#include "net/Packet.h"
#include "net/ResultCode.h"
#include "net/ReplyRecords.h"
#include "net/ServerSlots.h"
#include "net/StreamDataStore.h"

namespace {

// This is the length word ContextStream requires before it reads the 16 bytes that follow it.
constexpr uint32_t kIdContextSize = 16;

// Holds a stream id by value; a null pointer gives sixteen zero bytes, and those zeros are what
// goes on the wire.
struct Id16 {
    uint8_t bytes[16] = {};
    explicit Id16(const uint8_t* id) {
        if (id) std::memcpy(bytes, id, 16);
    }
};

std::vector<uint8_t> IdContext(const Id16& id) { return MakeContextBlob(id.bytes, kIdContextSize); }

// The context's stream id, or nullptr when the context holds none.
const uint8_t* ContextStream(const uint8_t* context) {
    // The blob starts with its payload length as a u32. No blob, or one shorter than 16 bytes,
    // yields nullptr, and the store functions treat nullptr as no stream.
    return context && GetU32(context) >= kIdContextSize ? context + 4 : nullptr;
}

// 20 bytes: stream id, u32.
uint32_t SendIdAndWord(uint16_t id, const uint8_t* streamId, uint32_t word, bool withContext, uint8_t wait,
                       RequestCallback callback, const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // Only segment requests set withContext, because only their reply handler stores the block
    // under the stream id.
    const Id16 stream(streamId);
    uint8_t body[20];
    std::memcpy(body, stream.bytes, 16);
    PutU32(body + 16, int32_t(word));
    // The vector stays in scope through the SendRequest call, because only its data pointer is
    // passed in.
    const std::vector<uint8_t> handlerContext = withContext ? IdContext(stream) : std::vector<uint8_t>();
    return SendRequest(id, sizeof body, body, wait, callback, context, reserved,
                       withContext ? handlerContext.data() : nullptr, timeoutMs);
}

void ReadBlock(const uint8_t* body, uint32_t bodyLength, StreamBlock* block) {
    // Any nonzero decode result counts as failure. The partly filled block then gets index
    // 0xFFFFFFFF and length 0, and OnStreamSegmentReply checks for that before storing.
    if (DecodeStreamBlock(body, bodyLength, block) != 0) {
        block->index = 0xFFFFFFFFu;  // a cut reply holds no block
        block->length = 0;
    }
}

}  // namespace

// dest needs kDataChunkHeader plus length bytes. Example: index 3 with length 100 writes 108
// bytes, while null data writes 8 bytes holding index 0xFFFFFFFF and length 0.
size_t PutDataChunk(uint32_t index, uint32_t length, const uint8_t* data, uint8_t* dest) {
    if (!data) index = 0xFFFFFFFFu;
    if (!data || index == 0xFFFFFFFFu) length = 0;
    PutU32(dest, int32_t(index));
    PutU32(dest + 4, int32_t(length));
    if (length) std::memcpy(dest + kDataChunkHeader, data, length);
    return kDataChunkHeader + length;
}

uint32_t NetGetWatchList(uint32_t pageIndex, uint8_t wait, RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[4];
    PutU32(body, int32_t(pageIndex));
    return SendRequest(MsgWatchList, sizeof body, body, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetOpenStream(const uint8_t* streamId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                       uint32_t reserved, int32_t timeoutMs) {
    // Slot 4 is switched on before the request is queued, because SendWindows sends nothing for an
    // inactive slot.
    EnableServerSlot(SlotData, 1);
    const Id16 stream(streamId);
    const std::vector<uint8_t> handlerContext = IdContext(stream);
    return SendRequest(MsgOpenStream, 16, stream.bytes, wait, callback, context, reserved, handlerContext.data(),
                       timeoutMs);
}

uint32_t NetCloseStream(const uint8_t* streamId, uint32_t length, const uint8_t* data, uint8_t wait,
                        RequestCallback callback, const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // A null data pointer sends an empty trailer whatever length was given.
    if (!data) length = 0;
    // The body is 20 bytes of id and length word plus the data. Comparing length with kMaxBodySize
    // - 20, instead of adding 20 to length, keeps a huge length from wrapping past the check.
    if (length > kMaxBodySize - 20) {
        SetResultCode(ResBufferTooSmall);
        return 1;
    }
    const Id16 stream(streamId);
    std::vector<uint8_t> body(20 + size_t(length));
    std::memcpy(body.data(), stream.bytes, 16);
    PutU32(body.data() + 16, int32_t(length));
    if (length) std::memcpy(body.data() + 20, data, length);
    const std::vector<uint8_t> handlerContext = IdContext(stream);
    return SendRequest(MsgCloseStream, uint32_t(body.size()), body.data(), wait, callback, context, reserved,
                       handlerContext.data(), timeoutMs);
}

uint32_t NetGetStreamPeers(const uint8_t* streamId, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    const Id16 stream(streamId);
    const std::vector<uint8_t> handlerContext = IdContext(stream);
    return SendRequest(MsgStreamPeers, 16, stream.bytes, wait, callback, context, reserved, handlerContext.data(),
                       timeoutMs);
}

uint32_t NetGetStreamBlock(const uint8_t* streamId, uint32_t blockIndex, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    return SendIdAndWord(MsgStreamBlock, streamId, blockIndex, false, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetGetStreamStatus(const uint8_t* streamId, uint32_t position, uint8_t wait, RequestCallback callback,
                            const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    return SendIdAndWord(MsgStreamStatus, streamId, position, false, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetGetStreamSegment(const uint8_t* streamId, uint32_t segmentIndex, uint8_t wait,
                             RequestCallback callback, const uint8_t* context, uint32_t reserved,
                             int32_t timeoutMs) {
    return SendIdAndWord(MsgStreamSegment, streamId, segmentIndex, true, wait, callback, context, reserved,
                         timeoutMs);
}

uint32_t NetUploadBlock(uint32_t blockCount, uint32_t index, uint32_t length, const uint8_t* data, uint8_t wait,
                        RequestCallback callback, const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // The limit is 1024 minus 4 for blockCount minus 8 for the chunk header, so up to 1012 data
    // bytes fit. With null data or index 0xFFFFFFFF no data is written, so any length passes.
    if (data && index != 0xFFFFFFFFu && length > kMaxUploadBody - 4 - kDataChunkHeader) return 1;
    uint8_t body[kMaxUploadBody];
    PutU32(body, int32_t(blockCount));
    const size_t n = 4 + PutDataChunk(index, length, data, body + 4);
    return SendRequest(MsgUploadBlock, uint32_t(n), body, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetUploadSegment(uint32_t position, uint8_t streamState, uint32_t index, uint32_t length,
                          const uint8_t* data, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs) {
    // Here the prefix is 5 bytes (position and state), which leaves room for 1011 data bytes.
    if (data && index != 0xFFFFFFFFu && length > kMaxUploadBody - 5 - kDataChunkHeader) return 1;
    uint8_t body[kMaxUploadBody];
    PutU32(body, int32_t(position));
    body[4] = streamState;
    const size_t n = 5 + PutDataChunk(index, length, data, body + 5);
    return SendRequest(MsgUploadSegment, uint32_t(n), body, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetGetWatchEntry(uint32_t watchId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[4];
    PutU32(body, int32_t(watchId));
    return SendRequest(MsgWatchEntry, sizeof body, body, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetGetUploadServer(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                            int32_t timeoutMs) {
    return SendRequest(MsgUploadServer, 0, nullptr, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetOpenUpload(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                       int32_t timeoutMs) {
    EnableServerSlot(SlotData, 1);
    uint8_t body[16];
    LockNet();
    // The id is copied under LockNet because OnUploadServerReply writes it. It only names a
    // server's stream after a NetGetUploadServer reply has been stored.
    std::memcpy(body, g_uploadState.uploadStreamId, 16);
    UnlockNet();
    return SendRequest(MsgOpenUpload, sizeof body, body, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetCloseUpload(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                        int32_t timeoutMs) {
    return SendRequest(MsgCloseUpload, 0, nullptr, wait, callback, context, reserved, nullptr, timeoutMs);
}

void ResetStreamWatch() {
    // The watch flag and slot 4 are cleared together, so a failed or closed watch leaves the data
    // slot idle.
    g_watching = 0;
    EnableServerSlot(SlotData, 0);
}

void AbortStreamWatch(const uint8_t* handlerContext) {
    // A context without a stream id gives nullptr, and CloseStreamData ignores nullptr.
    CloseStreamData(ContextStream(handlerContext));
    ResetStreamWatch();
}

// ---- Handlers.

void OnWatchListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    uint32_t total = 0, count = 0;
    r.U32(total);
    r.U32(count);
    g_watchList.total = total;
    // count is reset before decoding and raised only after each row decodes, so a reader never
    // counts a row that failed. A server count above kWatchListRows is capped below.
    g_watchList.count = 0;
    if (!r.ok()) return;
    count = std::min<uint32_t>(count, kWatchListRows);
    for (uint32_t i = 0; i < count; ++i) {
        size_t used = 0;
        // A row that fails to decode stops the loop, and count keeps the rows decoded so far.
        if (DecodeWatchEntry(r.Here(), r.Left(), &g_watchList.rows[i], &used) != 0) break;
        r.Skip(uint32_t(used));
        g_watchList.count = i + 1;
    }
}

void OnWatchListFailed(uint32_t, const uint8_t*) { g_watchList.count = 0; }

void OnOpenStreamReply(const uint8_t*, uint32_t, const uint8_t* handlerContext) {
    // The store entry is made only here, on success. AppendStreamData refuses an id with no entry,
    // so segments of a stream that was never opened are not kept.
    g_watching = 1;
    EnableServerSlot(SlotData, 1);
    OpenStreamData(ContextStream(handlerContext));
}
void OnOpenStreamFailed(uint32_t, const uint8_t*) { ResetStreamWatch(); }
void OnOpenStreamTimeout(const uint8_t*) { ResetStreamWatch(); }

void OnCloseStreamReply(const uint8_t*, uint32_t, const uint8_t* handlerContext) {
    // Success, failure and time-out of a close all end the watch the same way, so the store never
    // keeps a stream whose close was attempted.
    AbortStreamWatch(handlerContext);
}
void OnCloseStreamFailed(uint32_t, const uint8_t* handlerContext) { AbortStreamWatch(handlerContext); }
void OnCloseStreamTimeout(const uint8_t* handlerContext) { AbortStreamWatch(handlerContext); }

void OnStreamPeersReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    BodyReader r(body, bodyLength);
    uint32_t n = 0;
    r.U32(n);
    // Capped at kMaxPeers so g_peerTable is never written past its end.
    n = std::min<uint32_t>(n, kMaxPeers);
    g_peerCount = 0;
    for (uint32_t i = 0; r.ok() && i < n; ++i) {
        size_t used = 0;
        if (DecodePeerEntry(r.Here(), r.Left(), &g_peerTable[i], &used) != 0) break;
        r.Skip(uint32_t(used));
        g_peerCount = i + 1;
    }
    // g_currentStreamId records which stream the peer table belongs to; a context without an id
    // leaves it unchanged.
    if (const uint8_t* stream = ContextStream(handlerContext)) std::memcpy(g_currentStreamId, stream, 16);
    // Peers found in g_deadPeers (same address and port) are removed by moving the last entry into
    // their place. i is not advanced after a removal, so the moved entry is checked too, and order
    // is not kept. Example: A, B, C with A dead becomes C, B.
    for (uint32_t i = 0; i < g_peerCount;) {
        bool dead = false;
        for (uint32_t k = 0; k < g_deadPeerCount && !dead; ++k)
            dead = g_deadPeers[k].address == g_peerTable[i].address && g_deadPeers[k].port == g_peerTable[i].port;
        if (dead)
            g_peerTable[i] = g_peerTable[--g_peerCount];
        else
            ++i;
    }
}

void OnStreamPeersFailed(uint32_t, const uint8_t*) { g_peerCount = 0; }

void OnStreamBlockReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    ReadBlock(body, bodyLength, &g_streamBlock);
}

void OnStreamStatusReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    StreamStatus status;
    // The status is decoded into a local first, so a bad reply leaves the previous g_streamStatus
    // in place.
    if (DecodeStreamStatus(body, bodyLength, &status) == 0) g_streamStatus = status;
}

void OnStreamSegmentReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    ReadBlock(body, bodyLength, &g_streamSegment);
    // Segments are kept for other viewers. AppendStreamData refuses repeated indices, out-of-range
    // blocks and streams without an entry, so stray or repeated replies add nothing.
    if (g_streamSegment.index != 0xFFFFFFFFu)
        AppendStreamData(ContextStream(handlerContext), g_streamSegment.index, g_streamSegment.length,
                         g_streamSegment.data);
}

// blockAck changes only when the body holds a whole word.
void OnUploadBlockReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    uint32_t ack = 0;
    if (r.U32(ack)) g_uploadState.blockAck = ack;
}

void OnUploadSegmentReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    uint32_t ack = 0, watchers = 0;
    r.U32(ack);
    r.U32(watchers);
    // Both words must be read before either is stored, so a cut reply leaves both untouched.
    if (!r.ok()) return;
    g_uploadState.segmentAck = ack;
    g_uploadState.watcherCount = watchers;
}

void OnWatchEntryReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    DecodeWatchEntry(body, bodyLength, &g_watchEntry);
}
// The one-argument overload has the shape of a time-out handler; both forms zero g_watchEntry.
void OnWatchEntryFailed(uint32_t, const uint8_t*) { std::memset(&g_watchEntry, 0, sizeof g_watchEntry); }
void OnWatchEntryFailed(const uint8_t*) { std::memset(&g_watchEntry, 0, sizeof g_watchEntry); }

void OnUploadServerReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    // status starts at 1, so a body too short to hold it means no server is known.
    uint8_t status = 1;
    r.U8(status);
    g_uploadState.serverKnown = status == 0 ? 1 : 0;
    if (status != 0) return;
    uint8_t id[16];
    uint32_t address = 0;
    uint16_t port = 0;
    // After status 0 come the 16-byte upload stream id, a 4-byte IPv4 address copied as raw bytes
    // into s_addr, and a 16-bit port.
    r.Bytes(id, 16);
    r.Bytes(&address, 4);
    r.U16(port);
    if (!r.ok()) {  // a cut reply names no server
        g_uploadState.serverKnown = 0;
        return;
    }
    // Nothing is stored until every field has been read, so a cut reply leaves the previous id and
    // the slot 4 endpoint as they were.
    std::memcpy(g_uploadState.uploadStreamId, id, 16);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    // The raw address is turned into dotted text because SetServerEndpoint takes a host string.
    std::string host = FormatAddress(a);
    SetServerEndpoint(SlotData, port, host);
}

void OnUploadServerFailed(uint32_t, const uint8_t*) { g_uploadState.serverKnown = 0; }
void OnUploadServerFailed(const uint8_t*) { g_uploadState.serverKnown = 0; }

void OnOpenUploadReply(const uint8_t*, uint32_t, const uint8_t*) { g_uploadState.uploadOpen = 1; }

// Success, failure and time-out of a close all mark the upload closed and switch slot 4 off. The
// two shorter overloads forward here.
void OnUploadClosed(const uint8_t*, uint32_t, const uint8_t*) {
    g_uploadState.uploadOpen = 0;
    EnableServerSlot(SlotData, 0);
}
void OnUploadClosed(uint32_t, const uint8_t*) { OnUploadClosed(nullptr, 0, nullptr); }
void OnUploadClosed(const uint8_t*) { OnUploadClosed(nullptr, 0, nullptr); }
