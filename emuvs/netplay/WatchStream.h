// The live-watch stream. A playing client uploads its match to the platform's data server:
// the packed initial state as a stream file cut into 512-byte blocks, then every player's
// input words in packed segments of 60 frames. A watching client downloads the file block
// by block, then plays the match back from the segments, which it gets from the data
// server and from the other watchers of the same stream.
//
// The download side runs on the game session runner's thread only; UploadRecordFrame and
// UploadStreamPump may run on two threads and take the upload side's own lock.
#pragma once
#include <cstdint>

namespace watch {

constexpr uint32_t kFileBlockBytes = 512;
constexpr uint32_t kSegmentFrames = 60;
constexpr uint32_t kSegmentPlayers = 8;
constexpr uint32_t kSegmentRawMax = kSegmentFrames * 4 * kSegmentPlayers;  // 1,920
constexpr uint32_t kSegmentPackedMax = 2048;
constexpr uint32_t kWatchReportMax = 209;
// The largest initial state a stream carries (a core state; the mesh's limit too). The
// file's header announcing more, or a packed size zlib could not make of it, is refused:
// the announced sizes set how many blocks a watch takes.
constexpr uint32_t kWatchStateMax = 0x800000;  // 8 MB
// How far past the newest segment the server announced a segment may lie: the watch asks
// for none further (its request window), so none further is kept.
constexpr uint32_t kSegmentLead = 3;
constexpr uint32_t kSpeedLevels = 16;
constexpr uint8_t kStateUnknown = 255;

// ---- Download side.
// Ids are 16 bytes; the data server's IPv4 in network order, its port in host order.
// 1 only when the stream's open request cannot be sent at all.
uint32_t WatchStreamOpen(const uint8_t* streamId, uint32_t dataAddress, uint16_t dataPort, int32_t players,
                         int32_t participants, const uint32_t* userIds);
// Called in a loop until *done; OR of the request results.
uint32_t WatchStreamFetch(uint32_t* progress, uint32_t* done, uint32_t* lastResult);
// The unpacked initial state; *size must be its raw size. 0 or 1.
uint32_t WatchStreamGetFile(uint8_t* buffer, uint32_t* size);
// Once per played frame (and with `slow` while paused or buffering).
uint32_t WatchStreamPump(int32_t frame, int32_t* readyFrames, int32_t* availableFrames, uint8_t* stateByte,
                         uint32_t* lastResult, uint8_t slow);
// 0, or 1 while the frame's segment is missing or does not unpack.
uint32_t WatchStreamGetInputs(uint32_t* byPlayer, int32_t frame);
uint32_t WatchStreamGetSlotMap(uint8_t* byParticipant, int32_t frame);
void SetWatchSpeed(int32_t level);
uint32_t WatchStreamClose();

// ---- Upload side.
uint32_t UploadStreamStart(const uint8_t* state, uint32_t size);
uint32_t UploadRecordFrame(const uint32_t* byPlayer, int32_t frame);
uint32_t UploadStreamPump(int32_t uploaderFrame, uint8_t stateByte);
uint32_t UploadStreamStop();

// ---- Steps and tables, open for tests.
// {u8 k, k x {u8 level, u32 from server, u32 from watchers, u32 played}}; clears the
// counters. Gives the length written (room for kWatchReportMax bytes).
uint32_t BuildWatchReport(uint8_t* out);
// Counts a segment played at the current speed as WatchStreamGetInputs does.
void CountPlayedSegment(uint32_t segment);
void MarkSegmentRequested(uint32_t segment, uint8_t bit);
// Stores a segment (index not stored yet, below the available count plus kSegmentLead and
// below kStreamMaxSegments) and moves the ready top on.
void StoreWatchSegment(uint32_t index, uint32_t length, const uint8_t* data);
void RequestSegmentFromPeers(uint32_t segment);
int32_t ReadyTop();
int32_t AvailableSegments();
int32_t WatchSpeed();
uint8_t StreamStateByte();
uint32_t FileBlockCount();
uint32_t StoredSegmentCount();
// The upload side's segment as stored, or false.
bool UploadedSegment(uint32_t index, uint32_t* length, uint8_t* data);
uint32_t UploadFileBlockCount();
// The length of the upload side's file block; 0 when it has none of that index.
uint32_t UploadFileBlockLength(uint32_t index);
// Packs the raw segment (players x 60 words); the packed length or 0.
uint32_t PackSegment(const uint8_t* raw, uint32_t rawLength, uint8_t* out);

// The player span the upload side packs (tests); -1: the net-sync front's.
void SetUploadPlayerSpan(int32_t players);

// The segment's player count as the watched side reads it: its words of `players`
// positions, 0 when it does not unpack to a whole number of positions.
uint32_t UnpackSegment(const uint8_t* packed, uint32_t length, uint32_t words[kSegmentPlayers][kSegmentFrames]);

}  // namespace watch
