/*
 * Keeps one linked list of timer entries per channel, each guarded by its channel's lock, and runs
 * the due entries from TickTimers. AddTimer and RemoveTimer edit a list under its lock. TickTimers
 * copies the due entries out under the lock, drops the one-shot ones and stamps the rest, then
 * calls the copies once the lock is released. Channels start disabled and AddTimer refuses a
 * disabled channel, so InitTimers must run before any AddTimer; FreeTimers deletes every entry and
 * disables the channels again. Pausing skips a channel in passes, and resuming shifts each stamped
 * entry by the paused span so that its interval does not fire early.
 */
#include "base/TimerManager.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace {

TimerChannel g_channels[kTimerChannels];
// Null until SetTimerDeviceQuery installs a query; while it is null, DeviceExists answers false.
std::atomic<bool (*)()> g_deviceExists{nullptr};

bool DeviceExists() {
    auto query = g_deviceExists.load();
    return query && query();
}

bool ValidChannel(int channel) { return channel >= 0 && channel < kTimerChannels; }

// Elapsed time against the interval, so schedules survive the wrap of the tick count.
bool IsDue(const TimerEntry& e, uint32_t now) {
    // Due only when strictly more than the interval has elapsed: with interval 100 and a last run
    // at tick 1000, the entry runs at 1101 or later, not at 1100.
    return !e.hasRun || platform::TicksSince(now, e.lastRun) > uint32_t(e.interval);
}

void DeleteList(TimerEntry* entry) {
    while (entry) {
        TimerEntry* next = entry->next;
        delete entry;
        entry = next;
    }
}

}  // namespace

void SetTimerDeviceQuery(bool (*deviceExists)()) { g_deviceExists.store(deviceExists); }

void InitTimers() {
    for (TimerChannel& ch : g_channels) {
        std::lock_guard<CLock> guard(ch.lock);
        // Frees entries left from an earlier run, so InitTimers can be called again without
        // leaking them.
        DeleteList(ch.head);
        ch.head = nullptr;
        ch.pauseTick = 0;
        ch.paused = 0;
        ch.enabled = 1;
    }
}

void FreeTimers() {
    for (TimerChannel& ch : g_channels) {
        std::lock_guard<CLock> guard(ch.lock);
        DeleteList(ch.head);
        ch.head = nullptr;
        ch.enabled = 0;
    }
}

uint32_t AddTimer(TimerCallback callback, TimerArg argument, int32_t interval, uint8_t oneShot,
                  int channel) {
    // Refusals return before taking the lock; an interval of 0 is accepted and makes a repeating
    // entry due at every pass whose tick has moved on since its last run.
    if (!ValidChannel(channel) || !callback || interval < 0) return 1;
    TimerChannel& ch = g_channels[channel];
    // The replacement and the insertion are one step, or two threads adding one callback
    // could both remove nothing and both insert.
    std::lock_guard<CLock> guard(ch.lock);
    if (!ch.enabled) return 1;
    RemoveTimer(callback, channel);  // the lock is re-entrant
    // A new entry starts unrun, so the next pass runs it whatever its interval.
    auto* entry = new TimerEntry;
    entry->callback = callback;
    entry->interval = interval;
    entry->oneShot = oneShot;
    entry->argument = argument;
    entry->next = ch.head;
    ch.head = entry;
    return 0;
}

uint32_t RemoveTimer(TimerCallback callback, int channel) {
    if (!ValidChannel(channel)) return 1;
    TimerChannel& ch = g_channels[channel];
    std::lock_guard<CLock> guard(ch.lock);
    if (!ch.enabled) return 1;
    // Walking pointer-to-link unlinks the head and inner entries alike; removing only the first
    // match is enough, since AddTimer keeps at most one entry per callback on a channel.
    for (TimerEntry** link = &ch.head; *link; link = &(*link)->next) {
        if ((*link)->callback == callback) {
            TimerEntry* gone = *link;
            *link = gone->next;
            delete gone;
            return 0;
        }
    }
    return 1;
}

void TickTimers() {
    const uint32_t now = platform::TickCount();
    // Holds copies, not pointers, because callbacks may remove or replace their own entries once
    // the lock is released.
    std::vector<TimerEntry> due;
    for (TimerChannel& ch : g_channels) {
        // A paused channel is skipped whole: none of its entries run or get stamped until
        // ResumeTimers.
        if (ch.paused) continue;
        due.clear();
        {
            std::lock_guard<CLock> guard(ch.lock);
            if (!ch.enabled) continue;
            TimerEntry** link = &ch.head;
            while (TimerEntry* e = *link) {
                if (!IsDue(*e, now)) {
                    link = &e->next;
                    continue;
                }
                due.push_back(*e);
                // A one-shot entry leaves the list before its callback runs, so the callback may
                // add it again.
                if (e->oneShot) {
                    *link = e->next;
                    delete e;
                } else {
                    e->lastRun = now;
                    e->hasRun = true;
                    link = &e->next;
                }
            }
        }
        // Oldest registration first: the list holds the newest at its head.
        for (auto it = due.rbegin(); it != due.rend(); ++it) it->callback(it->argument);
    }
}

void PauseTimers(int channel) {
    if (!ValidChannel(channel)) return;
    TimerChannel& ch = g_channels[channel];
    // Without a device, pauseTick stays 0, which ResumeTimers reads as nothing to shift.
    ch.pauseTick = DeviceExists() ? platform::TickCount() : 0;
    ch.paused = 1;
}

void ResumeTimers(int channel) {
    if (!ValidChannel(channel)) return;
    TimerChannel& ch = g_channels[channel];
    uint32_t delta = 0;
    if (DeviceExists() && ch.pauseTick != 0) {
        // Example: paused at 5000 and resumed at 5300 gives delta 300, so an entry with interval
        // 200 last run at 4900 is moved to 5200 and keeps the 100 ms it had left.
        delta = platform::TicksSince(platform::TickCount(), ch.pauseTick);
        ch.pauseTick = 0;
    }
    {
        std::lock_guard<CLock> guard(ch.lock);
        // Unrun entries are left alone; they are due at the next pass anyway.
        for (TimerEntry* e = ch.head; e; e = e->next)
            if (e->hasRun) e->lastRun += delta;
    }
    // Cleared only after the shift, so a pass never sees this channel's old stamps.
    ch.paused = 0;
}

void PauseAllTimers() {
    for (int c = 0; c < kTimerChannels; ++c) PauseTimers(c);
}

void ResumeAllTimers() {
    for (int c = 0; c < kTimerChannels; ++c) ResumeTimers(c);
}
