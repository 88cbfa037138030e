// The timer manager: the program's one scheduling facility and the way work reaches the
// main thread. Four channels (0 window updates and worker results, 1 friend windows,
// 2 unused, 3 the message box's busy animation) can be paused independently.
//
// AddTimer and RemoveTimer may be called from any thread; passes (TickTimers) run on the
// main thread, and callbacks run outside every lock, so they may add or remove timers.
#pragma once
#include <cstdint>

#include "base/TaskQueue.h"

// The argument is pointer-sized so that a callback can be handed a record.
using TimerArg = uintptr_t;
using TimerCallback = void (*)(TimerArg);

constexpr int kTimerChannels = 4;

struct TimerEntry {
    TimerCallback callback = nullptr;
    int32_t interval = 0;   // ms, never negative
    uint32_t lastRun = 0;   // tick of the last run
    bool hasRun = false;    // a timer that never ran is due at the next pass
    uint8_t oneShot = 0;
    TimerArg argument = 0;
    TimerEntry* next = nullptr;
};

struct TimerChannel {
    TimerEntry* head = nullptr;  // newest registration first
    uint32_t pauseTick = 0;
    uint8_t paused = 0;
    uint8_t enabled = 0;
    CLock lock;
};

void InitTimers();
void FreeTimers();
// 0 added (replacing this callback's entry on the channel), 1 refused.
uint32_t AddTimer(TimerCallback callback, TimerArg argument, int32_t interval, uint8_t oneShot,
                  int channel);
// 0 removed, 1 no such entry or the channel is out of range or disabled.
uint32_t RemoveTimer(TimerCallback callback, int channel);
void TickTimers();
void PauseTimers(int channel);
void ResumeTimers(int channel);
void PauseAllTimers();
void ResumeAllTimers();

// Pausing records its tick only once the program's device exists; the main object
// installs the question here.
void SetTimerDeviceQuery(bool (*deviceExists)());
