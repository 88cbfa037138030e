// Watching and broadcasting streams: the list of watchable games and one entry from the
// channel server; opening, reading and closing a stream at the data server (slot 4);
// finding a data server and uploading to it. Request functions take the message's own
// arguments and then the common tail (wait flag, completion callback and its context
// blob, a reserved word, the time-out in ms or kDefaultTimeout) and return SendRequest's
// result. Stream ids are 16 bytes; a null id is sent as zeros.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/MessageLayer.h"

constexpr uint32_t kMaxUploadBody = 1024;
constexpr uint32_t kDataChunkHeader = 8;

// Writes {u32 index, u32 length, data} at `dest`: index -1 and length 0 when the data
// are null, length 0 when the index is -1. Returns the bytes written.
size_t PutDataChunk(uint32_t index, uint32_t length, const uint8_t* data, uint8_t* dest);

uint32_t NetGetWatchList(uint32_t pageIndex, uint8_t wait, RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs);
// Switches slot 4 on first.
uint32_t NetOpenStream(const uint8_t* streamId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                       uint32_t reserved, int32_t timeoutMs);
uint32_t NetCloseStream(const uint8_t* streamId, uint32_t length, const uint8_t* data, uint8_t wait,
                        RequestCallback callback, const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetGetStreamPeers(const uint8_t* streamId, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetGetStreamBlock(const uint8_t* streamId, uint32_t blockIndex, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// position -1: the viewer has none yet.
uint32_t NetGetStreamStatus(const uint8_t* streamId, uint32_t position, uint8_t wait, RequestCallback callback,
                            const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetGetStreamSegment(const uint8_t* streamId, uint32_t segmentIndex, uint8_t wait,
                             RequestCallback callback, const uint8_t* context, uint32_t reserved,
                             int32_t timeoutMs);
// Both refuse (1, no result code, nothing sent) a body over 1,024 bytes.
uint32_t NetUploadBlock(uint32_t blockCount, uint32_t index, uint32_t length, const uint8_t* data, uint8_t wait,
                        RequestCallback callback, const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetUploadSegment(uint32_t position, uint8_t streamState, uint32_t index, uint32_t length,
                          const uint8_t* data, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs);
uint32_t NetGetWatchEntry(uint32_t watchId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs);
uint32_t NetGetUploadServer(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                            int32_t timeoutMs);
// Sends g_uploadState's uploadStreamId; switches slot 4 on first.
uint32_t NetOpenUpload(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                       int32_t timeoutMs);
uint32_t NetCloseUpload(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                        int32_t timeoutMs);

// Watching ends: g_watching 0, slot 4 off.
void ResetStreamWatch();
// As ResetStreamWatch, and the context's stream {16, id} is closed in the store.
void AbortStreamWatch(const uint8_t* handlerContext);
