/*
 * Keeps the input history as a ring of InputHistoryRecord objects whose state slots are cut from
 * one shared byte block, with head, tail and cursor indexes moving over the ring. The main
 * instance calls BeginHistoryRecord before each frame and AppendHistoryFrame after it, so a record
 * fills to 300 frames before the next one begins. The replaying instance reads with
 * ReadHistoryFrame, which moves the cursor into the next record by itself, while
 * StepHistoryForward and StepHistoryBack jump whole records. Only the three indexes are atomic;
 * the records themselves are plain memory.
 */
#include "emuvs/InputHistory.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

InputHistoryRecord* g_records = nullptr;
uint8_t* g_stateStorage = nullptr;
uint32_t g_recordCount = 0;
uint32_t g_stateSize = 0;
// The indexes are atomic so that IsHistoryAtHead and IsHistoryAtTail can read them from other
// threads; every other global here is touched only by the owning thread.
std::atomic<uint32_t> g_head{0}, g_tail{0}, g_cursor{0};

// Ring arithmetic: with 12 records, Next(11) is 0 and Previous(0) is 11. Both divide by
// g_recordCount, so callers check g_records first, which is null whenever the count is 0.
uint32_t Next(uint32_t index) { return (index + 1) % g_recordCount; }
uint32_t Previous(uint32_t index) { return (index + g_recordCount - 1) % g_recordCount; }

}  // namespace

uint32_t InitInputHistory(uint32_t records, const uint8_t* initialState, uint32_t stateSize) {
    // Any earlier history is freed first, so a failed init leaves no history at all.
    FreeInputHistory();
    if (records == 0 || !initialState) return 1;
    g_records = new (std::nothrow) InputHistoryRecord[records];
    // One block holds the state of every record, records × stateSize bytes; the extra byte keeps
    // the allocation non-empty when stateSize is 0.
    g_stateStorage = new (std::nothrow) uint8_t[size_t(records) * stateSize + 1];
    if (!g_records || !g_stateStorage) {
        FreeInputHistory();
        return 1;
    }
    for (uint32_t i = 0; i < records; ++i) {
        InputHistoryRecord& record = g_records[i];
        record.stateSlot = g_stateStorage + size_t(i) * stateSize;
        record.startFrame = record.endFrame = record.readFrame = 0;
    }
    g_recordCount = records;
    g_stateSize = stateSize;
    // Record 0 is the first head, starting at frame 0, so its slot takes the initial state; it
    // must receive 300 AppendHistoryFrame calls before BeginHistoryRecord moves on.
    std::memcpy(g_records[0].stateSlot, initialState, stateSize);
    return 0;
}

void FreeInputHistory() {
    delete[] g_records;
    delete[] g_stateStorage;
    g_records = nullptr;
    g_stateStorage = nullptr;
    g_recordCount = 0;
    g_stateSize = 0;
    g_head = g_tail = g_cursor = 0;
}

bool BeginHistoryRecord(uint8_t** slot, uint32_t* size) {
    if (slot) *slot = nullptr;
    if (size) *size = 0;
    if (!g_records) return false;
    const InputHistoryRecord& old = g_records[g_head];
    // The head advances only when it is exactly full: a head running from frame 300 to end 600
    // gives a new head starting at 600. A head that is not yet full returns false, and the caller
    // keeps appending to it.
    if (old.endFrame != old.startFrame + kHistoryRecordFrames) return false;
    const uint32_t head = Next(g_head);
    // When the ring is full, the new head would overwrite the tail, so the tail first moves to the
    // next oldest record.
    if (head == g_tail) g_tail = Next(g_tail);
    InputHistoryRecord& record = g_records[head];
    record.startFrame = record.endFrame = record.readFrame = old.endFrame;
    g_head = head;
    // The cursor follows the head, so reading resumes from the newest record.
    g_cursor = head;
    if (slot) *slot = record.stateSlot;
    if (size) *size = g_stateSize;
    return true;
}

uint32_t AppendHistoryFrame(const uint32_t* words) {
    if (!words || !g_records) return 1;
    InputHistoryRecord& record = g_records[g_head];
    const uint32_t position = record.endFrame - record.startFrame;
    if (position >= kHistoryRecordFrames) return 1;
    std::memcpy(record.frames[position], words, sizeof record.frames[position]);
    ++record.endFrame;
    return 0;
}

uint32_t ReadHistoryFrame(uint32_t* words, uint8_t** state) {
    if (state) *state = nullptr;
    if (!g_records) return 1;
    // Once the cursor record is used up, reading continues in the next record from its start.
    if (g_records[g_cursor].readFrame >= g_records[g_cursor].endFrame) {
        uint32_t start = 0;
        if (StepHistoryForward(&start) != 0) return 1;
        // A record stepped into may hold nothing yet (the head right after it began).
        if (g_records[g_cursor].readFrame >= g_records[g_cursor].endFrame) return 1;
    }
    InputHistoryRecord& record = g_records[g_cursor];
    // The state is handed out only at a record's first frame, which tells the caller to load it
    // before running that frame.
    if (record.readFrame == record.startFrame && state) *state = record.stateSlot;
    if (words) std::memcpy(words, record.frames[record.readFrame - record.startFrame], sizeof record.frames[0]);
    ++record.readFrame;
    return 0;
}

uint32_t StepHistoryForward(uint32_t* startFrame) {
    // Stepping past the head is refused, so the cursor never reaches a record that has not been
    // written.
    if (!startFrame || !g_records || g_cursor == g_head) return 1;
    const uint32_t cursor = Next(g_cursor);
    g_cursor = cursor;
    g_records[cursor].readFrame = g_records[cursor].startFrame;
    *startFrame = g_records[cursor].startFrame;
    return 0;
}

uint32_t StepHistoryBack(uint32_t* startFrame) {
    if (!startFrame) return 1;
    if (!g_records) return 1;
    // At the tail the cursor stays where it is and that record is restarted, so the call succeeds
    // whenever a history exists.
    if (g_cursor != g_tail) g_cursor = Previous(g_cursor);
    g_records[g_cursor].readFrame = g_records[g_cursor].startFrame;
    *startFrame = g_records[g_cursor].startFrame;
    return 0;
}

bool IsHistoryAtHead() { return g_cursor == g_head; }
bool IsHistoryAtTail() { return g_cursor == g_tail; }

// A snapshot of the indexes and counters; the frame fields stay 0 when no history exists.
InputHistoryState GetInputHistoryState() {
    InputHistoryState state;
    state.records = g_recordCount;
    state.head = g_head;
    state.tail = g_tail;
    state.cursor = g_cursor;
    if (g_records) {
        state.headStart = g_records[g_head].startFrame;
        state.headEnd = g_records[g_head].endFrame;
        state.tailStart = g_records[g_tail].startFrame;
        state.cursorRead = g_records[g_cursor].readFrame;
    }
    return state;
}
