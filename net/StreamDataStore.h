// The blocks of the live streams this client watches, kept so that they can be handed
// on to other viewers who ask for them. One instance, g_streamDataStore; it has no lock
// of its own: its users run on the network thread or hold the network lock, and the
// layer clears it while the network thread is not running.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

using StreamId = std::array<uint8_t, 16>;  // ordered as unsigned bytes, first byte first

struct StreamEntry {
    StreamId streamId{};
    int32_t topIndex = -1;                           // highest block index stored
    std::map<uint32_t, std::vector<uint8_t>> blocks;  // index to the block's bytes
};

using StreamDataStore = std::map<StreamId, StreamEntry>;
extern StreamDataStore g_streamDataStore;

// Stream ids are 16 bytes; a null id is refused as the operations state.
bool StreamDataExists(const uint8_t* streamId);
// 1 when a new entry was made; 0 for a null id or one that has an entry.
uint32_t OpenStreamData(const uint8_t* streamId);
// Frees the stream's blocks and removes it. Always true.
bool CloseStreamData(const uint8_t* streamId);
// False for a null id, null data with a nonzero length, an id without an entry, an index
// already stored (the first block under an index stays), or a block no stream holds (an
// index from kStreamMaxSegments on, more than kStreamBlockBytes): what a viewer or the
// server sends cannot grow the store past one whole match.
bool AppendStreamData(const uint8_t* streamId, uint32_t index, uint32_t length, const uint8_t* data);
// False when *length is 0 on entry, or the block is not stored. With a buffer smaller
// than the block (*length as a signed number), *length becomes the block's length and
// the result is false. Otherwise the block is copied (a null buffer only asks for the
// size), *length becomes its length and the result is true.
bool ReadStreamData(const uint8_t* streamId, uint32_t index, uint32_t* length, uint8_t* buffer);
// True with the entry's topIndex; false when a pointer is null or the id has no entry.
bool GetStreamDataTop(const uint8_t* streamId, int32_t* topIndex);
void ClearStreamData();
