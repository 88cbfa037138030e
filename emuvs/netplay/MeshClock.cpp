// Clock fits of the mesh engine and its frame schedule: each remote clock is fitted to the
// local one by least squares over the last 64 timing samples; the schedule says at which
// local tick each coming frame is due, merged from every participant's announcements.
#include <cmath>
#include <cstring>

#include "emuvs/FramePacer.h"
#include "emuvs/netplay/MeshSync.h"

namespace netplay {
namespace {

constexpr uint32_t kHalfRange = 0x7FFFFFFFu;

// a is later than b modulo 2^32.
bool Later(uint32_t a, uint32_t b) {
    const uint32_t d = a - b;
    return d >= 1 && d <= kHalfRange - 1;
}

// A double as a u32 by truncation; false when it lies outside the 32-bit range (or is
// not a number), so that nothing beyond 32 bits is ever converted.
bool ToU32(double v, uint32_t* out) {
    if (!(v >= 0.0) || v >= 4294967296.0) return false;
    *out = uint32_t(v);
    return true;
}

// The same for a value whose low 32 bits are wanted and that may run a little negative.
bool ToWrappedU32(double v, uint32_t* out) {
    if (!(v > -2147483648.0) || v >= 4294967296.0) return false;
    *out = uint32_t(int64_t(v));
    return true;
}

}  // namespace

uint32_t MeshTick() { return uint32_t(NowMicros() >> 10); }

uint32_t Unwrap16(uint32_t reference, uint16_t low16) {
    int64_t upper = int64_t(reference & 0xFFFF0000u);
    const uint32_t refLow = reference & 0xFFFFu;
    if (low16 < refLow && refLow - low16 >= 32768) upper += 0x10000;
    if (low16 > refLow && low16 - refLow >= 32768) upper -= 0x10000;
    const int64_t value = upper + low16;
    if (value < 0 || int32_t(uint32_t(value)) < 0) return kUnsetTick;
    return uint32_t(value);
}

void ResetClockFit(ClockFit& fit) {
    fit.base = kUnsetTick;
    for (auto& s : fit.samples) s.local = s.remote = kUnsetTick;
    fit.sampleCount = 0;
    fit.rtt = 0;
    fit.slope = fit.intercept = fit.inverseSlope = fit.inverseIntercept = 0.0;
    fit.sumLocal = fit.sumRemote = fit.sumProduct = fit.sumLocalSquare = 0;
}

void RemoveClockSample(ClockFit& fit, const ClockFit::Sample& s) {
    fit.sumLocal -= s.local;
    fit.sumRemote -= s.remote;
    fit.sumProduct -= uint64_t(s.local) * s.remote;
    fit.sumLocalSquare -= uint64_t(s.local) * s.local;
}

uint32_t ClampClockSample(const ClockFit& fit, uint32_t local, uint32_t remote) {
    uint32_t p;
    if (!ToWrappedU32(fit.slope * double(local) + fit.intercept + 0.5, &p)) return remote;
    const int64_t d = int64_t(remote) - int64_t(p);
    if (d >= int64_t(kHalfRange) || -d >= int64_t(kHalfRange)) return remote;
    if (d < -1024) return p - 1024;
    if (d > 1024) return p + 1024;
    return remote;
}

void AddClockSample(ClockFit& fit, uint32_t local, uint32_t remote, uint32_t now) {
    if (fit.base == kUnsetTick) fit.base = now & 0xFFFF0000u;
    fit.samples[uint32_t(fit.sampleCount) % kClockWindow] = {local, remote};
    ++fit.sampleCount;
    fit.sumLocal += local;
    fit.sumRemote += remote;
    fit.sumProduct += uint64_t(local) * remote;
    fit.sumLocalSquare += uint64_t(local) * local;
    if (fit.sampleCount < kClockWindow) return;
    const uint64_t n = kClockWindow;
    const int64_t a = int64_t(fit.sumLocal * fit.sumRemote - n * fit.sumProduct);
    const int64_t b = int64_t(fit.sumLocal * fit.sumLocal - n * fit.sumLocalSquare);
    // All samples at one local or one remote tick give no line: the last fit stays.
    if (a == 0 || b == 0) return;
    fit.slope = double(a) / double(b);
    fit.intercept = (double(int64_t(fit.sumRemote)) - double(int64_t(fit.sumLocal)) * fit.slope) / 64.0;
    fit.inverseSlope = double(b) / double(a);
    fit.inverseIntercept = -fit.inverseSlope * fit.intercept;
}

void MeshSync::ResetClockFits() {
    for (MeshPeer& peer : peers) ResetClockFit(peer.clock);
    for (auto& e : schedule.entries) e.frame = e.tick = kUnsetTick;
    schedule.next = 0;
}

void MeshSync::WriteTimingSection(int dest, uint8_t* out) {
    const ClockFit& fit = peers[dest].clock;
    const auto& newest = schedule.entries[(schedule.next + kScheduleEntries - 1) % kScheduleEntries];
    uint32_t frame = newest.frame;
    uint32_t estimate = 0;
    if (newest.tick == kUnsetTick || fit.base == kUnsetTick || fit.sampleCount < kClockWindow ||
        !ToWrappedU32(fit.slope * double(newest.tick - fit.base) + fit.intercept + 0.5, &estimate))
        frame = kUnsetTick;
    const uint32_t now = Now();
    const uint32_t fields[4] = {frame, newest.tick & 0xFFFF, estimate & 0xFFFF, now & 0xFFFF};
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(frame >> (8 * i));
    for (int f = 1; f < 4; ++f) {
        out[2 + 2 * f] = uint8_t(fields[f]);
        out[3 + 2 * f] = uint8_t(fields[f] >> 8);
    }
}

void MeshSync::MergeTiming(int sender, uint32_t frame, uint16_t t16, uint16_t e16, uint16_t s16) {
    ClockFit& fit = peers[sender].clock;
    const uint32_t now = Now();
    const ClockFit::Sample& newest = fit.samples[uint32_t(fit.sampleCount + kClockWindow - 1) % kClockWindow];
    // Both readings are unwrapped against what moved on since the newest sample, so that a
    // silence longer than half the 16-bit range (33 s) is counted as it was: the local
    // clock itself, and the remote one as far as the local one ran meanwhile.
    const uint32_t local = fit.base != kUnsetTick ? now - fit.base : (now & 0xFFFF);
    uint32_t remote = s16;
    if (newest.remote != kUnsetTick && newest.local != kUnsetTick)
        remote = Unwrap16(newest.remote + (local - newest.local), s16);
    if (local != kUnsetTick && remote != kUnsetTick) {
        if (fit.sampleCount >= kClockWindow) {
            RemoveClockSample(fit, fit.samples[uint32_t(fit.sampleCount) % kClockWindow]);
            remote = ClampClockSample(fit, local, remote);
        }
        AddClockSample(fit, local, remote, now);
    }
    if (fit.sampleCount < kClockWindow || frame == kUnsetTick) return;
    const ClockFit::Sample& last = fit.samples[uint32_t(fit.sampleCount + kClockWindow - 1) % kClockWindow];
    const uint32_t e = Unwrap16(last.local, e16);
    const uint32_t t = Unwrap16(last.remote, t16);
    if (e == kUnsetTick || t == kUnsetTick) return;
    uint32_t x;
    if (!ToWrappedU32(fit.inverseSlope * double(t) + fit.inverseIntercept + 0.5, &x)) return;
    const int32_t d = int32_t(x - e);
    if (d > -100) {
        const double smoothed = 0.8 * double(fit.rtt) + 0.2 * double(d) + 0.5;
        uint32_t rtt = 0;
        if (smoothed > 0.0 && !ToU32(smoothed, &rtt)) rtt = fit.rtt;
        fit.rtt = smoothed > 0.0 ? rtt : 0;
    }
    const uint32_t due = uint32_t(x + e) / 2 + fit.base;
    for (uint32_t i = 0; i < 30; ++i) {
        auto& entry = schedule.entries[(schedule.next + kScheduleEntries - 1 - i) % kScheduleEntries];
        if (entry.frame != frame) continue;
        if (entry.tick == kUnsetTick || Later(due, entry.tick)) entry.tick = due;
        break;
    }
}

uint32_t MeshSync::SentAt(int sender, uint16_t s16) {
    SendClock& c = sendClocks_[sender];
    const uint32_t now = Now();
    // The reading nearest to what the sender's clock shows now, as far as the least
    // difference tells: a 16-bit clock wraps every 65.5 s, and after a long silence the
    // newest reading is no guide to the next.
    const uint32_t expected = c.set ? now - c.leastOffset : s16;
    const uint32_t remote = expected + uint32_t(int32_t(int16_t(uint16_t(s16 - uint16_t(expected)))));
    const uint32_t offset = now - remote;
    // The least difference is the link's shortest delay: a datagram that waited longer
    // was sent that much before it would have come over the shortest delay.
    if (!c.set || int32_t(offset - c.leastOffset) < 0) c.leastOffset = offset;
    c.set = true;
    return remote + c.leastOffset;
}

bool MeshSync::ReadTimingSection(int sender, const uint8_t* in, uint32_t remain, uint32_t* used) {
    if (remain < 10) return false;
    const uint32_t frame = in[0] | in[1] << 8 | in[2] << 16 | uint32_t(in[3]) << 24;
    auto u16 = [&](int at) { return uint16_t(in[at] | in[at + 1] << 8); };
    MergeTiming(sender, frame, u16(4), u16(6), u16(8));
    packetSentAt_ = SentAt(sender, u16(8));
    if (peers[sender].syncState < 2) peers[sender].syncState = 2;
    *used = 10;
    return true;
}

int64_t MeshSync::FrameTiming(int32_t frameCounter, uint64_t period) {
    if (!meshRunning) return 0;
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    const uint32_t f = uint32_t(frameCounter);
    const uint32_t q = uint32_t((120 * period) >> 10);
    const uint32_t now = Now();
    uint32_t t = kUnsetTick;
    int found = -1;
    for (int i = 0; i < kScheduleEntries; ++i) {
        const int slot = int((schedule.next + uint32_t(i)) % kScheduleEntries);
        if (schedule.entries[slot].frame == f) {
            found = slot;
            t = schedule.entries[slot].tick;
            break;
        }
    }
    const int newestSlot = int((schedule.next + kScheduleEntries - 1) % kScheduleEntries);
    const auto newest = schedule.entries[newestSlot];
    const bool fresh = found < 0 || t == kUnsetTick;
    int64_t d = 0;
    uint32_t shift = 0;
    if (fresh) {
        t = now;
    } else {
        uint32_t pushBack = 0;
        const int stop = (found + 1) % kScheduleEntries;
        for (int slot = newestSlot;; slot = (slot + kScheduleEntries - 1) % kScheduleEntries) {
            const auto& e = schedule.entries[slot];
            if (e.frame != kUnsetTick && e.tick != kUnsetTick) {
                if (e.frame > f) {
                    const uint32_t extrapolated = t + uint32_t((uint64_t(e.frame - f) * period) >> 10);
                    if (Later(e.tick, extrapolated)) pushBack = e.tick - extrapolated;
                }
                break;
            }
            if (slot == stop) break;
        }
        int64_t target = t, current = now;
        if (uint32_t(t - now) > kHalfRange && t > now) current += int64_t(1) << 32;
        else if (uint32_t(now - t) > kHalfRange && now > t) target += int64_t(1) << 32;
        d = (target - current) * 1024 + int64_t(pushBack) * 1024;
        if (d > 20000000 || d < -20000000) d = 0;
        if (ownPlayer == kUnsetByte) {
            if (d < -1000000) {
                d += 1000000;
                shift = 976;
            } else if (d > -30000 && d < 30000) {
                d = 0;
            }
        } else {
            if (d > -30000 && d < 30000) {
                d = 0;
            } else if (d >= -500000 && d <= -200000) {
                shift = uint32_t((-d) >> 10);
                d = 0;
            } else if (d < -500000) {
                d -= 500000;
                shift = 488;
            }
        }
    }
    uint32_t tick;
    if (shift != 0) {
        tick = t + shift + q;
    } else if (ownPlayer == 0) {
        if (newest.frame == kUnsetTick || newest.tick == kUnsetTick || int32_t(f - newest.frame) > 24 || fresh)
            tick = t + q;
        else
            tick = newest.tick + uint32_t((uint64_t(f + 120 - newest.frame) * period) >> 10);
    } else {
        tick = fresh ? t + q : kUnsetTick;
    }
    schedule.entries[schedule.next % kScheduleEntries] = {f + 120, tick};
    ++schedule.next;
    return d;
}

}  // namespace netplay
