// The two-player lock-step engine: its packets, timing, predictions and state transfer
// between two engines in one process on a hand-stepped clock, its unpackers fed with
// mutated datagrams, and a long match of scripted players over the lossy shim.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "emuvs/netplay/PeerPairSync.h"
#include "emuvs/netplay/Rendezvous.h"
#include "stubs/platform-server/PlatformServer.h"
#include "platform/Clock.h"
#include "tests/support/FreePort.h"
#include "tests/emuvs-netplay/NetplayTestSupport.h"
#include "tests/support/UdpShim.h"

using namespace netplay;

namespace {

// Session key shared by every engine and handcrafted datagram in these tests; a packet stamped
// with kKey + 1 is the tests' case of another session.
constexpr uint32_t kKey = 0x5A17;

// Compresses with zlib at level 1 into a buffer of compressBound bytes, then trims it to the
// length compress2 reports, so the result is exactly the stream an unpacker receives.
std::vector<uint8_t> Packed(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out(compressBound(raw.size()));
    uLongf n = out.size();
    compress2(out.data(), &n, raw.data(), raw.size(), 1);
    out.resize(n);
    return out;
}
// Inflates into at most kPeerDatagramBytes; any zlib failure, including output that would not fit
// that buffer, gives an empty vector, which callers then see as size 0.
std::vector<uint8_t> Unpacked(const uint8_t* d, int32_t n) {
    std::vector<uint8_t> out(kPeerDatagramBytes);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, d, uLong(n)) != Z_OK) return {};
    out.resize(size);
    return out;
}
// Little-endian: 0x0103 is stored as 03 then 01.
void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
// Little-endian, byte i taking bits 8i to 8i+7: 0x00000103 becomes 03 01 00 00.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// Builds an input packet the way the tests lay it out. The key is at byte 0, two 0xFF bytes at 4,
// the type at 6, echo, echoRecv and sendTime at 8, 10 and 12, the sender at 14, the word count at
// 15, the first frame at 16, the acknowledged frame at 20, and the words from 24. The defaults
// describe the host sending frames from 3 and acknowledging frame 2.
struct InputPacket {
    uint32_t key = kKey;
    uint8_t type = 'p';
    uint16_t echo = 0, echoRecv = 0, sendTime = 1;
    uint8_t sender = 0;
    int32_t first = 3;
    int32_t ack = 2;
    std::vector<uint32_t> words;
    int countByte = -1;  // -1: the number of words
    std::vector<uint8_t> Raw() const {
        // The header takes 24 bytes and each word takes 4, so three words make a 36-byte packet;
        // byte 7 stays zero.
        std::vector<uint8_t> r(24 + 4 * words.size());
        Put32(r, 0, key);
        Put16(r, 4, 0xFFFF);
        r[6] = type;
        Put16(r, 8, echo);
        Put16(r, 10, echoRecv);
        Put16(r, 12, sendTime);
        r[14] = sender;
        // With countByte set, the count byte can disagree with the words actually carried.
        // Otherwise the word count is cut to 8 bits, so 129 words store 129.
        r[15] = uint8_t(countByte < 0 ? int(words.size()) : countByte);
        Put32(r, 16, uint32_t(first));
        Put32(r, 20, uint32_t(ack));
        for (size_t i = 0; i < words.size(); ++i) Put32(r, 24 + 4 * i, words[i]);
        return r;
    }
    // The unpackers take only zlib streams, so every handcrafted packet is compressed first.
    std::vector<uint8_t> Datagram() const { return Packed(Raw()); }
};

// Builds a 'q' state chunk: offset at 8, length at 12, sender at 14, total packed size at 16,
// payload from 20. The length is written as given and not taken from data.size(), so a chunk can
// claim more than it carries. The tests also reuse this header as a state acknowledgement, reading
// its offset field as the bytes received.
std::vector<uint8_t> StateRaw(uint32_t offset, uint16_t length, uint8_t sender, uint32_t total,
                              const std::vector<uint8_t>& data, uint32_t key = kKey) {
    std::vector<uint8_t> r(20 + data.size());
    Put32(r, 0, key);
    Put16(r, 4, 0xFFFF);
    r[6] = 'q';
    Put32(r, 8, offset);
    Put16(r, 12, length);
    r[14] = sender;
    Put32(r, 16, total);
    std::copy(data.begin(), data.end(), r.begin() + 20);
    return r;
}

bool Take(PeerPairSync& e, const std::vector<uint8_t>& datagram) {
    // Returns whether the engine accepted the packet; a rejected one must leave the engine
    // unchanged.
    return e.UnpackInputPacket(datagram.data(), int32_t(datagram.size()));
}

// Two engines started without links: index 0 is the host.
class PairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both engines share the key and a count of two, with index 0 as host; 0 means started.
        // Neither has a socket, so packets move only through Carry and Take.
        ASSERT_EQ(a.StartOnLinks(0, 0, 2, kKey), 0u);
        ASSERT_EQ(b.StartOnLinks(1, 0, 2, kKey), 0u);
    }
    // Moves A's unacknowledged words to B.
    bool Carry(PeerPairSync& from, int to, PeerPairSync& into) {
        uint8_t d[kPeerDatagramBytes];
        // A non-positive length means nothing was packed; the && then skips the unpack and reports
        // false.
        const int32_t n = from.PackInputPacket(to, d);
        return n > 0 && into.UnpackInputPacket(d, n);
    }
    // Hand-stepped clock starting at 5000; RoundTripSamples sets it so the engine's tick
    // arithmetic sees a chosen now.
    platform::FakeClock clock{5000};
    PeerPairSync a, b;
};

// Only local 1 with host 0 and a count of 2 starts; a count other than 2, or an index of 2 or 255,
// fails with 1.
TEST(PeerPairStart, CountAndIndexesOutsideTheTwoSeatsFailTheStart) {
    struct Case {
        uint8_t local, host;
        int32_t count;
        uint32_t result;
    } cases[] = {
        {0, 0, 1, 1}, {0, 0, 3, 1}, {0, 0, 0, 1}, {0, 0, -1, 1},
        {2, 0, 2, 1}, {0, 255, 2, 1}, {255, 0, 2, 1}, {1, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.local) << "/" << int(c.host) << " of " << c.count);
        PeerPairSync e;
        EXPECT_EQ(e.StartOnLinks(c.local, c.host, c.count, kKey), c.result);
        EXPECT_EQ(e.Started(), c.result == 0);
        const char16_t* keys[] = {u"1", u"2", u"3"};
        const uint32_t ports[] = {7000, 7100, 7200};
        // A refused StartOnLinks leaves the engine unstarted, so the full Start must refuse as
        // well and the input delay stays at -1.
        if (c.result) {  // the full start refuses before it opens anything
            EXPECT_EQ(e.Start(c.local, c.host, c.count, c.count, kKey, nullptr, keys, ports, "127.0.0.1", 1, u"s", -1), 1u);
            EXPECT_EQ(e.InputDelay(), -1);
        } else {
            // On a started engine Start returns 0 without changing anything: the delay stays 3 and
            // the dropped index 0.
            EXPECT_EQ(e.Start(c.local, c.host, c.count, c.count, kKey, nullptr, keys, ports, "127.0.0.1", 1, u"s", -1),
                      0u)
                << "already started: nothing happens";
            EXPECT_EQ(e.InputDelay(), 3);
            EXPECT_EQ(e.DroppedIndex(), 0);
        }
    }
}

TEST_F(PairTest, TheFirstThreeFramesAreEmptyAndTheFirstWordLandsInFrameThree) {
    // The 9s show that GetInputs writes zeros for the empty frames rather than leaving the buffer
    // alone.
    uint32_t out[2] = {9, 9};
    for (int32_t f = 0; f <= 2; ++f) {
        EXPECT_EQ(a.GetInputs(out, f), 0u);
        EXPECT_EQ(out[0], 0u);
        EXPECT_EQ(out[1], 0u);
    }
    // Frame 3 is the first frame that needs a real word, and A has queued none, so GetInputs
    // returns 1.
    EXPECT_EQ(a.GetInputs(out, 3), 1u);
    // With an input delay of 3, the word queued at frame 0 is played in frame 3.
    EXPECT_EQ(a.SetLocalInput(0x11, 0), 0u);
    EXPECT_EQ(a.SetLocalInput(0x22, 0), 1u) << "frame 3 is already queued";
    EXPECT_EQ(a.Newest(0), 3);
    ASSERT_TRUE(Carry(a, 1, b));
    EXPECT_EQ(b.Newest(0), 3);
    // Return 1 means a word of the frame is still missing, even though the peer's word is already
    // filled in.
    EXPECT_EQ(b.GetInputs(out, 3), 1u) << "B's own word of frame 3 is not queued yet";
    EXPECT_EQ(out[0], 0x11u);
    ASSERT_EQ(b.SetLocalInput(0x44, 0), 0u);
    EXPECT_EQ(b.GetInputs(out, 3), 0u);
    EXPECT_EQ(out[1], 0x44u);
    ASSERT_TRUE(Carry(b, 0, a));
    // B's reply carries its acknowledgement of A's frame 3 along with its own word, so after one
    // round trip both engines hold frame 3 complete.
    EXPECT_EQ(a.Acked(1), 3) << "B acknowledged A's frame 3";
    EXPECT_EQ(a.GetInputs(out, 3), 0u);
    EXPECT_EQ(out[0], 0x11u);
    EXPECT_EQ(out[1], 0x44u);
}

TEST_F(PairTest, PacketsThatLeaveAGapOrCannotBeTrustedAreDropped) {
    // B holds A's frames up to 5.
    for (int32_t f = 0; f < 3; ++f) a.SetLocalInput(0x100 + f, f);
    // A's three words land in frames 3 to 5 and reach B in one packet.
    ASSERT_TRUE(Carry(a, 1, b));
    ASSERT_EQ(b.Newest(0), 5);
    struct Case {
        const char* name;
        InputPacket packet;
        bool taken;
        int32_t newest;
    };
    // Every packet built here comes from the host with the default acknowledgement of 2, so only
    // the fields a case changes differ.
    auto P = [](int32_t first, std::vector<uint32_t> words) {
        InputPacket p;
        p.first = first;
        p.words = std::move(words);
        return p;
    };
    // The cases run in order against one engine, so each expected newest follows from the earlier
    // ones. Starting at 7 leaves frame 6 missing, so the packet is dropped. A packet starting at 3
    // with four words covers frames 3 to 6 and adds only frame 6. A full packet of 128 words from
    // 7 reaches frame 7 + 127 = 134.
    std::vector<Case> cases = {
        {"starts after the first missing frame", P(7, {1, 2}), false, 5},
        {"repeats known frames and reaches the first missing one", P(3, {0xBAD, 0xBAD, 0xBAD, 0x103}), true, 6},
        {"repeats known frames only, up to the newest", P(4, {0x101, 0x102, 0x103}), true, 6},
        {"another session", [&] { auto p = P(7, {1}); p.key = kKey + 1; return p; }(), false, 6},
        {"not an input packet", [&] { auto p = P(7, {1}); p.type = 'q'; return p; }(), false, 6},
        {"from its own index", [&] { auto p = P(7, {1}); p.sender = 1; return p; }(), false, 6},
        {"from an index without a participant", [&] { auto p = P(7, {1}); p.sender = 255; return p; }(), false, 6},
        {"count above 128", [&] { auto p = P(7, std::vector<uint32_t>(129, 5)); return p; }(), false, 6},
        {"count byte 255 over four words", [&] { auto p = P(7, {1, 2, 3, 4}); p.countByte = 255; return p; }(), false, 6},
        {"count byte above the words that came", [&] { auto p = P(7, {1, 2}); p.countByte = 3; return p; }(), false, 6},
        {"acknowledges a frame A never queued", [&] { auto p = P(7, {1}); p.ack = 1000; return p; }(), false, 6},
        {"a full packet of 128 words", P(7, std::vector<uint32_t>(128, 7)), true, 134},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Take(b, c.packet.Datagram()), c.taken);
        EXPECT_EQ(b.Newest(0), c.newest);
    }
    uint32_t out[2];
    // Frame 6 came from the second case, whose last word was 0x103; no later packet that was
    // rejected changed it.
    b.GetInputs(out, 6);
    EXPECT_EQ(out[0], 0x103u) << "a dropped packet wrote nothing";
    // The 0xBAD repeats for frames 3 to 5 were ignored. For a confirmed frame, GuessWord returns
    // the held word.
    for (int32_t f = 3; f <= 5; ++f) {
        b.GetInputs(out, f);
        EXPECT_EQ(out[0], 0x100u + uint32_t(f - 3)) << "a packet never overwrites a held word, frame " << f;
        EXPECT_EQ(b.GuessWord(0, f), 0x100u + uint32_t(f - 3));
    }
    const std::vector<uint8_t> junk = {1, 2, 3, 4, 5};
    // Five bytes that are not a zlib stream fail before any header is read.
    EXPECT_FALSE(Take(b, junk)) << "not a zlib stream";
    // These 23 bytes inflate cleanly but are one byte short of the 24-byte header, so the packet
    // is rejected.
    const auto shortRaw = Packed(std::vector<uint8_t>(23, 0));
    EXPECT_FALSE(Take(b, shortRaw));
}

TEST_F(PairTest, ASilentPeerGetsTheOldest128UnacknowledgedWordsAndTheConfirmedFrameStays) {
    // Words queued at frames 0 to 199 land in frames 3 to 202.
    for (int32_t f = 0; f < 200; ++f) ASSERT_EQ(a.SetLocalInput(1000 + f, f), 0u);
    // Without any acknowledgement from B, every pack is identical. Each carries the 128 oldest
    // words: frames 3 to 130, starting with word 1000.
    for (int step = 0; step < 3; ++step) {
        uint8_t d[kPeerDatagramBytes];
        const int32_t n = a.PackInputPacket(1, d);
        const auto raw = Unpacked(d, n);
        ASSERT_EQ(raw.size(), 24u + 4 * 128);
        EXPECT_EQ(raw[15], 128);
        EXPECT_EQ(nptest::Le32(raw.data() + 16), 3u) << "first = acked + 1";
        EXPECT_EQ(nptest::Le32(raw.data() + 24), 1000u);
        // A has only B's three empty frames, so the acknowledgement it sends stays at 2.
        EXPECT_EQ(nptest::Le32(raw.data() + 20), 2u) << "A holds no word of B";
    }
    // A frame is confirmed once both players' words are held. B's newest at A is still 2, so the
    // minimum is 2 even though A's own words reach 202.
    EXPECT_EQ(std::min(a.Newest(0), a.Newest(1)), 2) << "the confirmed frame";
    // Once B acknowledges frame 130, the next packet starts at 131 and holds the rest.
    for (int32_t f = 0; f < 1; ++f) b.SetLocalInput(0, f);
    // From B's index, this packet acknowledges frame 130 and carries one word at frame 3, so A's
    // unacknowledged range becomes frames 131 to 202.
    InputPacket ack;
    ack.sender = 1;
    ack.ack = 130;
    ack.words = {0};
    ASSERT_TRUE(Take(a, ack.Datagram()));
    uint8_t d[kPeerDatagramBytes];
    const auto raw = Unpacked(d, a.PackInputPacket(1, d));
    EXPECT_EQ(nptest::Le32(raw.data() + 16), 131u);
    // Frames 131 to 202 make 72 words, under the 128 cap, so one packet holds them all.
    EXPECT_EQ(raw[15], 202 - 130);
}

TEST_F(PairTest, RoundTripSamples) {
    // Ticks are 1,024 microseconds of the program's millisecond clock.
    struct Case {
        const char* name;
        uint16_t echo, echoRecv, sendTime;
        uint32_t nowMs;
        uint16_t rttAfter;
    };
    // Converts milliseconds to 1,024-microsecond ticks, cut to 16 bits: 40,000 ms becomes
    // 40,000,000 >> 10 = 39,062.
    auto ticks = [](uint32_t ms) { return uint16_t((uint64_t(ms) * 1000) >> 10); };
    const uint32_t now = 40000;
    // Smoothing is 0.8 × rtt + 0.2 × sample, starting from 0. A sample below zero (10 − 100), or
    // above rtt + 1000 (1,200 − 100 = 1,100), is discarded, and so is a packet without an echo.
    // For the wrapped case, 67,146 ms is tick 65,572, or 36 after the wrap. 36 − 65,400 gives 172
    // modulo 65,536, and 20 − 65,500 gives 56, so the sample is 116 and the rtt becomes 23.
    const Case cases[] = {
        // 200 ticks since the echoed packet left, held 50 by the peer: 150, a fifth of it.
        {"first sample", uint16_t(ticks(now) - 200), 1000, 1050, now, 30},
        {"negative sample", uint16_t(ticks(now) - 10), 1000, 1100, now, 0},
        {"sample above rtt + 1000", uint16_t(ticks(now) - 1200), 1000, 1100, now, 0},
        {"no echo yet", 0, 0, 1100, now, 0},
        // Across the wrap of the 16-bit clock (67,146 ms is tick 36 after it): 172 ticks
        // since the echoed packet left, held 56 across the peer's wrap.
        {"wrapped clocks", 65400, 65500, 20, 67146, uint16_t(0.2 * (172 - 56))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case, so every sample is smoothed from an rtt of 0.
        PeerPairSync e;
        ASSERT_EQ(e.StartOnLinks(1, 0, 2, kKey), 0u);
        clock.Set(c.nowMs);
        InputPacket p;
        p.first = 3;
        p.echo = c.echo;
        p.echoRecv = c.echoRecv;
        p.sendTime = c.sendTime;
        ASSERT_TRUE(Take(e, p.Datagram()));
        EXPECT_EQ(e.Rtt(0), c.rttAfter);
    }
    // A packet sent earlier than the newest one seen gives no sample.
    PeerPairSync e;
    ASSERT_EQ(e.StartOnLinks(1, 0, 2, kKey), 0u);
    clock.Set(now);
    InputPacket p;
    p.echo = uint16_t(ticks(now) - 200);
    p.echoRecv = 1000;
    p.sendTime = 1050;
    ASSERT_TRUE(Take(e, p.Datagram()));
    ASSERT_EQ(e.Rtt(0), 30);
    // sendTime 1040 is older than the 1050 already seen, so this packet is taken but its echo is
    // ignored.
    p.sendTime = 1040;
    p.echo = uint16_t(ticks(now) - 100);
    ASSERT_TRUE(Take(e, p.Datagram()));
    EXPECT_EQ(e.Rtt(0), 30);
    // Elapsed 100 ticks minus 60 held by the peer gives 40, so the rtt becomes 24 + 8 = 32.
    p.sendTime = 1060;
    ASSERT_TRUE(Take(e, p.Datagram()));
    EXPECT_EQ(e.Rtt(0), uint16_t(0.8 * 30 + 0.2 * (100 - 60)));
}

TEST_F(PairTest, PacerOffsetsAndTheirDeadZones) {
    // The frame period in microseconds, so that the expected offsets come out in the same unit.
    constexpr uint32_t kPeriod = 16667;
    struct Case {
        const char* name;
        uint8_t local;
        int32_t ownQueued;    // frames of own words queued before
        int32_t framesAhead;  // own frame minus the peer's
        int64_t expected;     // -1: (framesAhead) x period - period / 2
    };
    // With the period of 16,667, two frames ahead give 33,334 − 8,333 = 25,001 µs, inside 30 ms,
    // so the answer is 0; three frames give 41,668 and pass. 1,300 frames give about 21.7 s,
    // beyond 20 s, so the answer is 0. For index 0, 30 frames give 491,677 µs, inside half a
    // second; 31 frames give 508,344 and pass.
    const Case cases[] = {
        {"index 1 early in the match: small offsets pass", 1, 10, 1, -1},
        {"index 1 early: far ahead passes too", 1, 10, 2000, -1},
        {"index 1 settled: within 30 ms gives 0", 1, 700, 2, 0},
        {"index 1 settled: 40 ms passes", 1, 700, 3, -1},
        {"index 1 settled: beyond 20 s gives 0", 1, 700, 1300, 0},
        {"index 0: within half a second gives 0", 0, 10, 30, 0},
        {"index 0: beyond half a second passes", 0, 10, 31, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerPairSync e;
        ASSERT_EQ(e.StartOnLinks(c.local, 0, 2, kKey), 0u);
        // Before any packet from the peer, the pacer always answers 0.
        EXPECT_EQ(e.PacerCallback(100, kPeriod), 0) << "nothing heard yet";
        for (int32_t f = 0; f < c.ownQueued; ++f) e.SetLocalInput(0, f);
        InputPacket p;
        p.sender = uint8_t(1 - c.local);
        // The acknowledgement names exactly what the engine has queued, so the packet is accepted.
        p.ack = e.Newest(c.local);
        p.words = std::vector<uint32_t>(10, 0);  // the peer's newest: 12, so it is in frame 9
        ASSERT_TRUE(Take(e, p.Datagram()));
        // The peer is at frame 9, so the engine claims it is framesAhead frames past that.
        const int32_t frame = 9 + c.framesAhead;
        const int64_t expected = c.expected == -1 ? int64_t(c.framesAhead) * kPeriod - kPeriod / 2 : c.expected;
        EXPECT_EQ(e.PacerCallback(frame, kPeriod), expected);
        // A second call for the same frame, with no new packet in between, must give 0.
        EXPECT_EQ(e.PacerCallback(frame, kPeriod), 0) << "nothing new since the last answer";
    }
}

TEST_F(PairTest, PredictionsRepeatTogglesAndHeldButtonsAndNeverHoldOppositeDirections) {
    struct Case {
        const char* name;
        std::vector<uint32_t> known;  // frames 3 onwards
        uint32_t predictedMask;
        std::vector<uint32_t> predicted;  // next frames, masked
    };
    // The words are known from frame 3, and guesses begin right after the last known frame. For
    // the alternating button, frames 3 to 7 end with 0x10, so frame 8 is guessed 0. The high bits
    // repeat the last word, 0, rather than alternating. A single change, the final 0x40, is kept
    // held.
    const Case cases[] = {
        {"a button alternating every frame keeps alternating", {0x10, 0, 0x10, 0, 0x10}, 0x10, {0, 0x10, 0, 0x10}},
        {"a held button stays held", {0x20, 0x20, 0x20, 0x20}, 0x20, {0x20, 0x20, 0x20}},
        {"high bits are always repeated", {0x10000, 0, 0x10000, 0}, 0xFFFF0000u, {0, 0, 0}},
        {"a single change is not repeated", {0, 0, 0, 0x40}, 0x40, {0x40, 0x40, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerPairSync e;
        ASSERT_EQ(e.StartOnLinks(1, 0, 2, kKey), 0u);
        InputPacket p;
        p.words = c.known;
        ASSERT_TRUE(Take(e, p.Datagram()));
        const int32_t next = 3 + int32_t(c.known.size());
        for (size_t k = 0; k < c.predicted.size(); ++k) {
            uint32_t out[2];
            e.GetPredictedInputs(out, next + int32_t(k));
            EXPECT_EQ(out[0] & c.predictedMask, c.predicted[k]) << "frame " << next + int32_t(k);
        }
        uint32_t out[2];
        // GetPredictedInputs for a confirmed frame returns the word as received, not a guess.
        e.GetPredictedInputs(out, 3);
        EXPECT_EQ(out[0], c.known[0]) << "a known frame gives the confirmed word";
    }
    // Up+down and left+right together: exactly one of each pair is left in a guess; a
    // confirmed word keeps them, as korfoll runs it.
    PeerPairSync e;
    ASSERT_EQ(e.StartOnLinks(1, 0, 2, kKey), 0u);
    InputPacket p;
    // 0xF sets bits 0 and 1 together, and bits 2 and 3 together. The checks below treat each pair
    // as opposite directions.
    p.words = {0xF, 0xF, 0xF};
    ASSERT_TRUE(Take(e, p.Datagram()));
    for (int32_t f = 3; f < 6; ++f) {
        uint32_t out[2];
        e.GetPredictedInputs(out, f);
        EXPECT_EQ(out[0], 0xFu) << f;
    }
    int sawUp = 0, sawDown = 0;
    // Over 34 guessed frames both bit 0 and bit 1 must appear, so the guess does not always
    // resolve a pair the same way.
    for (int32_t f = 6; f < 40; ++f) {
        uint32_t out[2];
        e.GetPredictedInputs(out, f);
        EXPECT_EQ(__builtin_popcount(out[0] & 3u), 1) << f;
        EXPECT_EQ(__builtin_popcount(out[0] & 12u), 1) << f;
        sawUp += (out[0] & 1u) != 0;
        sawDown += (out[0] & 2u) != 0;
    }
    EXPECT_GT(sawUp, 0);
    EXPECT_GT(sawDown, 0);
}

std::vector<uint8_t> GameState(size_t size, uint32_t seed) {
    // The seed fixes the bytes, so a test's state can be rebuilt.
    std::mt19937 random(seed);
    std::vector<uint8_t> s(size);
    // Bytes come in blocks of 64 equal values, with every seventh byte random. The state
    // compresses, but it still needs many chunks.
    for (size_t i = 0; i < size; ++i) s[i] = (i % 7 == 0) ? uint8_t(random()) : uint8_t(i / 64);
    return s;
}

TEST_F(PairTest, TheStateMovesChunkByChunkAndARepeatOrLossIsMended) {
    const auto state = GameState(40000, 7);
    // The host prepares with the data. The receiver passes nullptr and only the raw size it will
    // receive.
    ASSERT_EQ(a.PrepareState(state.data(), uint32_t(state.size())), 0u);
    ASSERT_EQ(b.PrepareState(nullptr, uint32_t(state.size())), 0u);
    const uint32_t packed = a.PackedSize();
    // Above 1024 packed bytes, the transfer needs several chunks.
    ASSERT_GT(packed, 1024u);
    int rounds = 0;
    std::mt19937 random(3);
    for (;;) {
        uint8_t d[kPeerDatagramBytes];
        const int32_t n = a.PackStateChunk(1, d);
        ASSERT_GT(n, 0);
        // Seed 3 fixes which chunks are lost. B acknowledges every round, even when it got
        // nothing, so A learns where to resend from.
        if (random() % 4 != 0) b.UnpackStateChunk(d, n);  // a quarter of the chunks are lost
        const int32_t m = b.PackStateAck(d);
        ASSERT_TRUE(a.UnpackStateAck(d, m));
        ++rounds;
        const auto ack = Unpacked(d, m);
        // The acknowledgement's offset field at byte 8 reaching the packed size means B holds the
        // whole blob.
        if (nptest::Le32(ack.data() + 8) == packed) break;
        ASSERT_LT(rounds, 1000);
    }
    // No chunk carries more than 512 bytes, and some were lost, so the transfer takes more rounds
    // than packed / 512.
    EXPECT_GT(rounds, int(packed / 512));
    // The buffer is 10 bytes larger than the state. FinishState overwrites size with the raw
    // length actually unpacked.
    std::vector<uint8_t> out(state.size() + 10);
    uint32_t size = uint32_t(out.size());
    ASSERT_EQ(b.FinishState(out.data(), &size), 0u);
    ASSERT_EQ(size, state.size());
    out.resize(size);
    EXPECT_EQ(out, state);
    // The sending side passes no buffer and still finishes with 0.
    EXPECT_EQ(a.FinishState(nullptr, nullptr), 0u);
}

TEST_F(PairTest, StateChunksAndAcknowledgementsThatCannotBeTrusted) {
    const auto state = GameState(3000, 9);
    ASSERT_EQ(b.PrepareState(nullptr, uint32_t(state.size())), 0u);
    // The receiver's limits come from compressBound of the 3000 raw bytes it prepared for.
    const uint32_t bound = uint32_t(compressBound(state.size()));
    const std::vector<uint8_t> data(512, 0xAB);
    struct Case {
        const char* name;
        std::vector<uint8_t> raw;
        bool taken;
    };
    auto cut = [](std::vector<uint8_t> r, size_t n) {
        r.resize(n);
        return r;
    };
    // Each case is checked on its own. Offset bound − 511 plus 512 bytes ends at bound + 1. An
    // offset of 0x80000000 is above 2^31 − 1. A length of 600 exceeds the 512-byte chunk. 512
    // claimed over 100 carried overruns the payload. Sender 1 is not the host, and a header of 19
    // bytes is under 20.
    const Case cases[] = {
        {"a good chunk", StateRaw(0, 512, 0, 2000, data), true},
        {"offset + length past compressBound(raw)", StateRaw(bound - 511, 512, 0, 2000, data), false},
        {"offset above 2^31", StateRaw(0x80000000u, 512, 0, 2000, data), false},
        {"total above compressBound(raw)", StateRaw(0, 512, 0, bound + 1, data), false},
        {"length above a chunk", StateRaw(0, 600, 0, 2000, std::vector<uint8_t>(600, 1)), false},
        {"length above the bytes that came", StateRaw(0, 512, 0, 2000, std::vector<uint8_t>(100, 1)), false},
        {"not from the host", StateRaw(0, 512, 1, 2000, data), false},
        {"another session", StateRaw(0, 512, 0, 2000, data, kKey + 1), false},
        {"a short header", cut(StateRaw(0, 0, 0, 2000, {}), 19), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = Packed(c.raw);
        EXPECT_EQ(b.UnpackStateChunk(d.data(), int32_t(d.size())), c.taken);
    }
    // A receiver that already plays sends 'p' packets: the host counts it as complete.
    ASSERT_EQ(a.PrepareState(state.data(), uint32_t(state.size())), 0u);
    InputPacket p;
    p.sender = 1;
    p.first = 3;
    const auto d = p.Datagram();
    // An input packet from the receiver counts as a complete acknowledgement of the state.
    EXPECT_TRUE(a.UnpackStateAck(d.data(), int32_t(d.size())));
    uint8_t chunk[kPeerDatagramBytes];
    const auto raw = Unpacked(chunk, a.PackStateChunk(1, chunk));
    // The chunk's length field at bytes 12 and 13 is 0.
    EXPECT_EQ((raw[12] | raw[13] << 8), 0) << "nothing is left to send";
    // An acknowledgement from its own index, or beyond the state, is not taken as such.
    const auto own = Packed(StateRaw(100, 0, 0, 0, {}));
    // An acknowledgement naming A's own index 0 is refused.
    EXPECT_FALSE(a.UnpackStateAck(own.data(), int32_t(own.size())));
    const auto far = Packed(StateRaw(0xFFFFFF, 0, 1, 0, {}));
    EXPECT_TRUE(a.UnpackStateAck(far.data(), int32_t(far.size())));
    // The far acknowledgement is accepted, but the offset A next sends is held at the packed size.
    EXPECT_EQ(nptest::Le32(Unpacked(chunk, a.PackStateChunk(1, chunk)).data() + 8), a.PackedSize());
    // A blob that does not unpack to the raw size fails the finish.
    uint8_t out[3000];
    uint32_t size = 10;
    // Size 10 is below the 3000 raw bytes prepared, and FinishState reports 1.
    EXPECT_EQ(b.FinishState(out, &size), 1u) << "too small a buffer";
}

// Datagrams mutated from good ones, before and after compression: the unpackers stay
// inside what arrived (the sanitizer build checks every read).
TEST_F(PairTest, UnpackersSurviveMutatedDatagrams) {
    const auto state = GameState(5000, 11);
    ASSERT_EQ(b.PrepareState(nullptr, uint32_t(state.size())), 0u);
    ASSERT_EQ(a.PrepareState(state.data(), uint32_t(state.size())), 0u);
    for (int32_t f = 0; f < 50; ++f) a.SetLocalInput(uint32_t(f), f);
    std::vector<std::vector<uint8_t>> seeds;
    uint8_t d[kPeerDatagramBytes];
    // The seeds are decompressed real datagrams, one of each kind, so mutations start from valid
    // headers.
    seeds.push_back(Unpacked(d, a.PackInputPacket(1, d)));
    seeds.push_back(Unpacked(d, a.PackStateChunk(1, d)));
    seeds.push_back(Unpacked(d, b.PackStateAck(d)));
    std::mt19937 random(2026);
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> raw = seeds[random() % seeds.size()];
        // One to six edits per datagram: overwrite a byte, truncate, append up to 599 bytes of one
        // value, or overwrite byte 15.
        const int edits = 1 + random() % 6;
        for (int k = 0; k < edits; ++k) {
            switch (random() % 4) {
            case 0: raw[random() % raw.size()] = uint8_t(random()); break;
            case 1: raw.resize(random() % (raw.size() + 1)); break;
            case 2: raw.resize(raw.size() + random() % 600, uint8_t(random())); break;
            case 3: raw[15] = uint8_t(random()); break;  // the count and pad bytes
            }
            // Truncation can empty the vector. Growing it back to 16 keeps the modulo divisor
            // nonzero and bytes 6 and 15 in range for the edits that follow.
            if (raw.size() < 16) raw.resize(16);
        }
        if (raw.size() > 8) raw[6] = "pqx"[random() % 3];
        // Restoring the key in seven of eight datagrams lets most of them pass the key check and
        // reach the deeper parsing.
        if (raw.size() >= 4 && random() % 8) Put32(raw, 0, kKey);
        std::vector<uint8_t> datagram = Packed(raw);
        // After compression, one datagram in five has a byte flipped; the XOR value is never 0, so
        // the byte always changes. One in seven is cut short.
        if (random() % 5 == 0) datagram[random() % datagram.size()] ^= uint8_t(1 + random() % 255);
        if (random() % 7 == 0) datagram.resize(random() % datagram.size());
        const int32_t n = int32_t(datagram.size());
        // Every datagram goes to all four unpackers, and their results are ignored. Only reads
        // outside the input would show up, through the sanitizer.
        b.UnpackInputPacket(datagram.data(), n);
        b.UnpackStateChunk(datagram.data(), n);
        a.UnpackStateAck(datagram.data(), n);
        a.UnpackInputPacket(datagram.data(), n);
    }
    // A null pointer, or a negative or zero length, must be refused without a read.
    EXPECT_EQ(b.UnpackInputPacket(nullptr, 10), false);
    EXPECT_EQ(b.UnpackStateChunk(nullptr, 0), false);
    EXPECT_EQ(a.UnpackStateAck(d, -5), false);
}

// ---- two engines over the lossy shim ----

uint32_t Script(int player, int32_t frame) {
    // Buttons pressed for a few frames at a time, different for each player.
    uint32_t w = 0;
    // Bit b is pressed for 3 + b + player frames, then released for twice that long. The window is
    // shifted by 7b + 13·player. For player 0, bit 0, frames 0 to 2 are pressed, 3 to 8 released,
    // and 9 to 11 pressed.
    for (int bit = 0; bit < 12; ++bit)
        if (((frame + bit * 7 + player * 13) / (3 + bit + player)) % 3 == 0) w |= 1u << bit;
    // Bit 20 carries the player index, so the two players' words never coincide.
    return w | uint32_t(player) << 20;
}

// What a scripted match leaves: the start state as received and each side's confirmed
// words, two per frame.
struct MatchResult {
    bool failed = false;
    // Filled only by the thread for index 1, so the threads never write it together.
    std::vector<uint8_t> received;
    // Each thread writes only its own stream: player 0's word, then player 1's word, for each
    // confirmed frame.
    std::vector<uint32_t> streams[2];
};

// Both engines move the host's start state, then play `frames` frames of scripted players,
// the emulation running up to `ahead` frames before the confirmed one on predictions.
MatchResult PlayScriptedMatch(PeerPairSync (&engines)[2], const std::vector<uint8_t>& state, int32_t frames,
                              int32_t ahead) {
    MatchResult result;
    // Shared between the threads: a side that has all its frames keeps exchanging until both are
    // done. Its packets still carry the acknowledgements and words the other side needs.
    std::atomic<bool> done[2] = {{false}, {false}};
    std::atomic<bool> failed{false};
    auto player = [&](int i) {
        PeerPairSync& e = engines[i];
        // A fixed deadline turns a stalled match into a failure instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto late = [&] {
            if (std::chrono::steady_clock::now() < deadline) return false;
            failed = true;
            return true;
        };
        // Only the host passes state data; a nonzero result ends this thread and fails the match.
        if (e.PrepareState(i == 0 ? state.data() : nullptr, uint32_t(state.size())) != 0) {
            failed = true;
            return;
        }
        uint32_t percent[2] = {}, complete = 0;
        while (!complete && !late()) e.StateExchange(percent, &complete);
        std::vector<uint8_t> out(state.size());
        uint32_t size = uint32_t(out.size());
        if (e.FinishState(out.data(), &size) != 0) failed = true;
        if (i == 1) result.received = out;
        // queued is the next own frame to fill, and taken the last frame read. confirmed starts at
        // 2 because frames 0 to 2 are empty.
        int32_t queued = 0, taken = -1, confirmed = 2;
        while (!(done[0] && done[1]) && !failed && !late()) {
            // The emulation runs at most ahead frames past the confirmed one. It asks for
            // predictions the way a game would, but the guesses are discarded.
            while (queued < frames && queued <= confirmed + ahead) {
                e.SetLocalInput(Script(i, queued), queued);
                uint32_t guess[2];
                e.GetPredictedInputs(guess, queued);
                ++queued;
            }
            e.Exchange(&confirmed);
            // Frames are read in order, and only once confirmed. A nonzero GetInputs result means
            // a confirmed frame still lacked a word.
            for (int32_t f = taken + 1; f <= confirmed && f < frames; ++f) {
                uint32_t words[2];
                if (e.GetInputs(words, f) != 0) failed = true;
                result.streams[i].push_back(words[0]);
                result.streams[i].push_back(words[1]);
                taken = f;
            }
            if (taken == frames - 1) done[i] = true;
        }
    };
    std::thread t0(player, 0), t1(player, 1);
    t0.join();
    t1.join();
    result.failed = failed;
    return result;
}

void ExpectScriptedStreams(const MatchResult& r, int32_t frames) {
    // Two words per frame, and both sides must have confirmed the same stream.
    ASSERT_EQ(r.streams[0].size(), size_t(2 * frames));
    EXPECT_EQ(r.streams[0], r.streams[1]);
    for (int32_t f = 0; f < frames; ++f)
        for (int p = 0; p < 2; ++p)
            ASSERT_EQ(r.streams[0][size_t(2 * f + p)], f < 3 ? 0u : Script(p, f - 3)) << "frame " << f << " player " << p;
}

TEST(PeerPairMatch, TwoEnginesOverALossyLinkConfirmTheSameStream) {
    nptest::DrivenClock clock(10);
    constexpr int32_t kFrames = 3000;
    PeerPairSync engines[2];
    // Each engine's link toward the other player, opened on ports the system picks.
    PeerLink* const links[2] = {&engines[0].Link(1), &engines[1].Link(0)};
    uint16_t ports[2];
    ASSERT_TRUE(nptest::OpenOnSystemPorts(links, ports));
    testsupport::UdpShim shim(25);
    int ends[2];
    ASSERT_TRUE(testsupport::StartPeerPair(shim, ports, testsupport::LossyLink(75), ends));  // 150 ms round trip
    for (int i = 0; i < 2; ++i) {
        PeerLink& link = *links[i];
        // Each link sends to the shim's address for the other end, so every datagram passes
        // through the shim's loss, duplication and reordering.
        link.SetPeerAddress(shim.PublicAddress(ends[1 - i]));
        ASSERT_EQ(StopPeerReceiver(link), 0u);
        ASSERT_EQ(engines[i].StartOnLinks(uint8_t(i), 0, 2, kKey), 0u);
    }

    const auto state = GameState(20000, 5);
    // 3000 frames with predictions running up to 40 frames ahead.
    const MatchResult r = PlayScriptedMatch(engines, state, kFrames, 40);
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(r.received, state);
    ExpectScriptedStreams(r, kFrames);
    const auto counters = shim.Counters();
    // The shim's counters show that it really lost, duplicated and reordered datagrams during the
    // match.
    EXPECT_GT(counters.lost, 0u);
    EXPECT_GT(counters.duplicated, 0u);
    EXPECT_GT(counters.reordered, 0u);
    for (int i = 0; i < 2; ++i) {
        // Rtt is in 1,024-microsecond ticks, so a round trip near 150 ms should read about 146.
        EXPECT_GT(engines[i].Rtt(1 - i), 100) << "about 150 ms";
        EXPECT_LT(engines[i].Rtt(1 - i), 600);
        engines[i].Stop();
    }
}

// Two engines whose links meet on 127.0.0.1: a third socket there, on a port of its own,
// sends what a forger would. Nothing it sends is read, moves the link or changes a word or
// an acknowledgement, and the match then confirms the scripted stream on both sides.
TEST(PeerPairMatch, ForgedDatagramsFromAnotherPortOfThePeersAddressChangeNothing) {
    nptest::DrivenClock clock(10);
    PeerPairSync engines[2];
    PeerLink* const links[2] = {&engines[0].Link(1), &engines[1].Link(0)};
    uint16_t ports[2];
    ASSERT_TRUE(nptest::OpenOnSystemPorts(links, ports));
    for (int i = 0; i < 2; ++i) {
        PeerLink& link = *links[i];
        // Each link sends to the other's loopback port directly.
        link.SetPeerAddress(nptest::Loopback(ports[1 - i]));
        ASSERT_EQ(StopPeerReceiver(link), 0u);
        ASSERT_EQ(engines[i].StartOnLinks(uint8_t(i), 0, 2, kKey), 0u);
    }
    PeerPairSync& a = engines[0];
    // Both queue frames 0 .. last - 3 and exchange until each holds all of the other's.
    auto playUpTo = [&](int32_t last) {
        for (int i = 0; i < 2; ++i)
            for (int32_t f = engines[i].Newest(i) - 2; f <= last - 3; ++f) engines[i].SetLocalInput(Script(i, f), f);
        int32_t confirmed[2] = {0, 0};
        // The loop stops at 500 steps or once both sides confirm last and A holds B's
        // acknowledgement of it. It succeeds only when both confirmed frames equal last exactly.
        for (int step = 0; step < 500 && (confirmed[0] < last || confirmed[1] < last || a.Acked(1) < last); ++step)
            for (int i = 0; i < 2; ++i) engines[i].Exchange(&confirmed[i]);
        return confirmed[0] == last && confirmed[1] == last;
    };
    ASSERT_TRUE(playUpTo(102));
    auto held = [&] {
        std::vector<uint32_t> words;
        for (int32_t f = 0; f <= 102; ++f) {
            uint32_t w[2];
            a.GetInputs(w, f);
            words.insert(words.end(), w, w + 2);
        }
        return words;
    };
    const std::vector<uint32_t> before = held();
    // Saved so the checks below can show that no datagram moved the link.
    const sockaddr_in peer = a.Link(1).PeerAddress();

    // The packet claims B's index and the session key, and covers frames 50 to 177, both held and
    // new.
    InputPacket overHeld;  // B's index, the room's key, frames 50 .. 177 of junk
    overHeld.sender = 1;
    overHeld.first = 50;
    overHeld.ack = 102;
    overHeld.words = std::vector<uint32_t>(128, 0xDEAD);
    InputPacket ownIndex = overHeld;
    ownIndex.sender = 0;
    InputPacket beyond = overHeld;  // only new frames, acknowledging nothing new
    beyond.first = 103;
    beyond.ack = 0;
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    };
    // Each datagram reaches A's port from a socket that is not B's.
    const Case cases[] = {
        {"a 'p' over held frames and past them", overHeld.Datagram()},
        {"a 'p' of new frames only", beyond.Datagram()},
        {"a 'p' naming the receiver's own index", ownIndex.Datagram()},
        {"a datagram that does not decompress", {0x78, 0x9C, 1, 2, 3}},
        {"a probe", nptest::Control(PeerProbe, 0, kProbeMarker, kProbeMarker)},
        {"a punch probe", nptest::Control(PeerNatProbe, 0, kProbeMarker, kProbeMarker)},
        {"a close", nptest::Control(PeerClose, 0, 1, 2)},
    };
    nptest::TestSocket forger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forger.SendTo(nptest::Loopback(ports[0]), c.datagram);
        int32_t confirmed = -1;
        // Two exchanges, so that anything queued at A's socket has been read.
        a.Exchange(&confirmed);
        a.Exchange(&confirmed);
        EXPECT_EQ(confirmed, 102);
        EXPECT_EQ(a.Newest(1), 102);
        EXPECT_EQ(a.Acked(1), 102);
        EXPECT_EQ(held(), before);
        const sockaddr_in now = a.Link(1).PeerAddress();
        EXPECT_EQ(now.sin_addr.s_addr, peer.sin_addr.s_addr);
        EXPECT_EQ(now.sin_port, peer.sin_port);
        // The third socket must receive nothing from A, since A keeps sending only to the saved
        // peer.
        EXPECT_FALSE(forger.Pending()) << "the link's packets still go to the peer";
        uint8_t d[kPeerDatagramBytes];
        const auto raw = Unpacked(d, a.PackInputPacket(1, d));
        ASSERT_GE(raw.size(), 24u);
        // The acknowledgement A sends is still 102. Taking the over-held frames would have raised
        // it.
        EXPECT_EQ(nptest::Le32(raw.data() + 20), 102u) << "the acknowledgement A sends";
    }

    // The match goes on as if nothing had come: both confirm the scripted words.
    ASSERT_TRUE(playUpTo(300));
    for (int i = 0; i < 2; ++i)
        for (int32_t f = 0; f <= 300; ++f) {
            uint32_t w[2];
            ASSERT_EQ(engines[i].GetInputs(w, f), 0u);
            for (int p = 0; p < 2; ++p)
                ASSERT_EQ(w[p], f < 3 ? 0u : Script(p, f - 3)) << "engine " << i << " frame " << f << " player " << p;
        }
    for (PeerPairSync& e : engines) e.Stop();
}

bool LoopbackOnly(uint32_t* a, uint32_t capacity, uint32_t* count) {
    if (capacity < 1) return false;
    a[0] = htonl(INADDR_LOOPBACK);
    *count = 1;
    return true;
}

// The whole start: rendezvous, the wait for the peer, the link; then a packet from a
// source the rendezvous did not name is never unpacked, and the match plays.
TEST(PeerPairMatch, StartThroughTheRendezvousServiceAndOnlyThePeersDatagramsCount) {
    nptest::DrivenClock clock(10);
    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    RendezvousClient clients[2];
    // Each engine starts through its own rendezvous client, which lists only loopback.
    PeerPairSync engines[2] = {PeerPairSync(&clients[0]), PeerPairSync(&clients[1])};
    const char16_t* keys[] = {u"6001", u"6002"};
    // Index 0 is told to bind base + 1, index 1 its base: ports held here, so each binds one
    // the system hands out and the rendezvous tells the other.
    const testsupport::HeldUdpPort held[2];
    // The engine for index 0 binds one port above its base, so subtracting 1 makes it bind the
    // held port.
    const uint32_t ports[2] = {uint32_t(held[0].port()) - 1, held[1].port()};
    // 9 is no result Start returns, so a thread that never wrote fails the check.
    uint32_t started[2] = {9, 9};
    std::thread starters[2];
    for (int i = 0; i < 2; ++i) {
        clients[i].SetInterfaceLister(&LoopbackOnly);
        // The starts run in parallel, because each waits for its peer through the rendezvous.
        starters[i] = std::thread([&, i] {
            started[i] = engines[i].Start(uint8_t(i), 0, 2, 2, kKey, nullptr, keys, ports, "127.0.0.1",
                                          server.RendezvousPort(), u"77", -1);
        });
    }
    for (auto& t : starters) t.join();
    ASSERT_EQ(started[0], 0u);
    ASSERT_EQ(started[1], 0u);
    EXPECT_EQ(engines[1].InputDelay(), 3);

    // A stranger on another loopback address sends a well-formed packet with the room's key.
    nptest::TestSocket stranger("127.0.0.5");
    // Defaults make this a well-formed host packet for frames 3 to 102. Only its source address
    // differs from the peer's.
    InputPacket forged;
    forged.first = 3;
    forged.words = std::vector<uint32_t>(100, 0xDEAD);
    stranger.SendTo(engines[1].Link(0).LoopbackAddress(), forged.Datagram());
    int32_t confirmed = -5;
    engines[1].Exchange(&confirmed);
    // The exchange read nothing from the stranger, so the confirmed frame stays at the empty frame
    // 2.
    EXPECT_EQ(confirmed, 2);
    EXPECT_EQ(engines[1].Newest(0), 2) << "the forged words were not taken";
    EXPECT_NE(engines[1].Link(0).PeerAddress().sin_addr.s_addr, inet_addr("127.0.0.5"));

    const auto state = GameState(3000, 8);
    // 300 frames with a lead of 20 over the link the rendezvous set up.
    const MatchResult r = PlayScriptedMatch(engines, state, 300, 20);
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(r.received, state);
    ExpectScriptedStreams(r, 300);
    for (int i = 0; i < 2; ++i) {
        // Stop returns 0 and leaves the engine unstarted, with the input delay back at -1.
        EXPECT_EQ(engines[i].Stop(), 0u);
        EXPECT_FALSE(engines[i].Started());
        EXPECT_EQ(engines[i].InputDelay(), -1);
    }
    EXPECT_EQ(engines[0].Stop(), 0u) << "not started: nothing to stop";
}

}  // namespace
