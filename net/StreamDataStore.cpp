/*
 * Implements the stream block store on top of g_streamDataStore. An id is opened once. Blocks are
 * then appended under distinct indices while the entry exists, and read back by index or asked
 * only for their size. Each lookup goes through Find, which copies the 16-byte id into a StreamId
 * key, so a null pointer never reaches the map. Closing erases the entry together with its blocks,
 * and ClearStreamData closes entries one by one until the map is empty.
 */
#include "net/StreamDataStore.h"

#include <cstring>
#include <new>

#include "net/ReplyRecords.h"

StreamDataStore g_streamDataStore;

namespace {

// Copies exactly 16 bytes, so the pointer must reach that far.
StreamId KeyOf(const uint8_t* streamId) {
    StreamId key;
    std::memcpy(key.data(), streamId, key.size());
    return key;
}

StreamEntry* Find(const uint8_t* streamId) {
    if (!streamId) return nullptr;
    const auto it = g_streamDataStore.find(KeyOf(streamId));
    return it == g_streamDataStore.end() ? nullptr : &it->second;
}

}  // namespace

bool StreamDataExists(const uint8_t* streamId) { return Find(streamId) != nullptr; }

uint32_t OpenStreamData(const uint8_t* streamId) {
    if (!streamId || Find(streamId)) return 0;
    StreamEntry entry;
    entry.streamId = KeyOf(streamId);
    g_streamDataStore.emplace(entry.streamId, std::move(entry));
    return 1;
}

bool CloseStreamData(const uint8_t* streamId) {
    if (streamId) g_streamDataStore.erase(KeyOf(streamId));
    return true;
}

bool AppendStreamData(const uint8_t* streamId, uint32_t index, uint32_t length, const uint8_t* data) {
    if (!streamId || (!data && length != 0)) return false;
    if (index >= kStreamMaxSegments || length > kStreamBlockBytes) return false;
    StreamEntry* entry = Find(streamId);
    if (!entry || entry->blocks.count(index)) return false;
    try {
        entry->blocks.emplace(index, std::vector<uint8_t>(data, data + length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // topIndex only grows: appending index 5 and then index 2 leaves it at 5.
    if (int32_t(index) > entry->topIndex) entry->topIndex = int32_t(index);
    return true;
}

bool ReadStreamData(const uint8_t* streamId, uint32_t index, uint32_t* length, uint8_t* buffer) {
    if (!length || *length == 0) return false;
    const StreamEntry* entry = Find(streamId);
    if (!entry) return false;
    const auto it = entry->blocks.find(index);
    if (it == entry->blocks.end()) return false;
    const uint32_t size = uint32_t(it->second.size());
    // Casting *length through int32_t makes a value of 0x80000000 or more negative, so such a
    // buffer always counts as too small.
    if (buffer && int64_t(int32_t(*length)) < int64_t(size)) {
        *length = size;
        return false;
    }
    if (buffer && size) std::memcpy(buffer, it->second.data(), size);
    *length = size;
    return true;
}

bool GetStreamDataTop(const uint8_t* streamId, int32_t* topIndex) {
    if (!streamId || !topIndex) return false;
    const StreamEntry* entry = Find(streamId);
    if (!entry) return false;
    *topIndex = entry->topIndex;
    return true;
}

void ClearStreamData() {
    while (!g_streamDataStore.empty()) CloseStreamData(g_streamDataStore.begin()->first.data());
}
