// The input history that lets a local replay (and a network replay) step back and
// forward: the last frames' input words in records of 300 frames, each with the game
// state saved at its first frame, so that the second core instance can restart from any
// kept record and replay up to where the main instance stopped.
//
// Three record indexes move over a ring of N records: head (being written), tail (the
// oldest kept) and cursor (being read). The history belongs to the emulation thread;
// IsHistoryAtHead and IsHistoryAtTail may be read from any thread.
#pragma once
#include <cstdint>

constexpr uint32_t kHistoryRecordFrames = 300;
constexpr int kHistoryWords = 8;
// Records the runner keeps: 3,600 frames.
constexpr uint32_t kHistoryRecords = 12;

struct InputHistoryRecord {
    uint8_t* stateSlot;  // state-size bytes in the history's state storage
    uint32_t frames[kHistoryRecordFrames][kHistoryWords];
    uint32_t startFrame;  // frame of the first word set and of the saved state
    uint32_t endFrame;    // one past the last frame written
    uint32_t readFrame;   // next frame to read
};

// N records and their state slots, all counters 0, the initial state in record 0's slot.
// 0 ready; 1 when N is 0, the state is missing or memory runs out (nothing kept).
uint32_t InitInputHistory(uint32_t records, const uint8_t* initialState, uint32_t stateSize);
void FreeInputHistory();
// Before each frame the main instance runs. When the head record is full, the next one
// becomes head (and cursor), dropping the oldest when the ring is full: true, with the
// new record's state slot and the state size, into which the caller saves the state of
// this frame. Otherwise false and both outputs 0.
bool BeginHistoryRecord(uint8_t** slot, uint32_t* size);
// Appends the frame's eight words to the head record; 1 when words is missing or the
// record is full (BeginHistoryRecord was skipped).
uint32_t AppendHistoryFrame(const uint32_t* words);
// Hands out the next frame of the cursor record, and at a record's first frame its state
// (else null), which the caller loads before running the frame. 1 once the history has
// caught up with the newest frame written.
uint32_t ReadHistoryFrame(uint32_t* words, uint8_t** state);
// The next record, from its start: 1 when the cursor is already the head.
uint32_t StepHistoryForward(uint32_t* startFrame);
// The previous record from its start, or the oldest one restarted; 1 only for a missing
// pointer.
uint32_t StepHistoryBack(uint32_t* startFrame);
bool IsHistoryAtHead();
bool IsHistoryAtTail();

// What the history holds, for diagnostics and tests.
struct InputHistoryState {
    uint32_t records = 0;
    uint32_t head = 0, tail = 0, cursor = 0;
    uint32_t headStart = 0, headEnd = 0, tailStart = 0, cursorRead = 0;
};
InputHistoryState GetInputHistoryState();
