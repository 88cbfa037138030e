/*
 * Tests the packet wire format. It covers the 19-byte header from BuildPacketHeader and the
 * datagram EncodePacket frames: a length-prefixed zlib section, a flags byte, an optional relay
 * tail and a four-byte check word. It also covers DecodePacket, which walks the sections of a
 * datagram through a caller-held offset. The helpers build sections by hand with zlib, so decoding
 * is checked against bytes that EncodePacket did not produce. SlotFixture resets the shared slot
 * table before each format test, because BuildPacketHeader takes the header's sequence from the
 * slot the message belongs to. The check-word tests need no slots and use plain TEST.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "net/Fields.h"
#include "net/MessageTable.h"
#include "net/Packet.h"
#include "net/ServerSlots.h"

namespace {

using Bytes = std::vector<uint8_t>;

// compressBound gives the worst-case size; compress2 shrinks n to the real stream length, and the
// vector is trimmed to it. Level 9 is used only where a small stream matters.
Bytes Compress(const Bytes& plain, int level = 1) {
    uLongf n = compressBound(plain.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, plain.data(), plain.size(), level), Z_OK);
    out.resize(n);
    return out;
}

// The output is capped at kMaxPacketSize, so a stream that inflates past that makes uncompress
// fail and the EXPECT report it.
Bytes Inflate(const uint8_t* stream, size_t length) {
    Bytes out(kMaxPacketSize);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, stream, length), Z_OK);
    out.resize(n);
    return out;
}

// Frames a stream the way DecodePacket reads it: a two-byte length, then the stream. For example,
// a 20-byte stream gives a 22-byte section. The int16_t cast wraps any length above 32767, and the
// oversized-length case relies on that wrap to store 0xFFFF.
Bytes Section(const Bytes& plain, int level = 1) {
    Bytes stream = Compress(plain, level);
    Bytes out(2 + stream.size());
    PutU16(out.data(), int16_t(stream.size()));
    std::memcpy(out.data() + 2, stream.data(), stream.size());
    return out;
}

// Every header from here has the same user, session, timeout class and slot sequence, so tests
// vary only the message id, the request id and the body appended after the kHeaderSize bytes.
Bytes Header(uint16_t messageId, uint32_t requestId, const Bytes& body = {}) {
    Bytes out(kHeaderSize);
    PacketHeader h;
    h.userId = 0x11223344;
    h.timeoutClass = 2;
    h.messageId = messageId;
    h.requestId = requestId;
    h.sessionId = 0x55667788;
    h.slotSequence = 9;
    WritePacketHeader(out.data(), h);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Clear puts the record in its empty state; tests then set only the fields whose survival or
// change they check.
std::unique_ptr<PacketRecord> NewRecord() {
    auto r = std::make_unique<PacketRecord>();
    r->Clear();
    return r;
}

struct SlotFixture : ::testing::Test {
    // The slots are reset under SlotLock, the same lock the test below takes to set a sequence, so
    // each test starts with every slot reset and the relay flag off.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(SlotLock());
        for (ServerSlot& s : g_serverSlots) ResetServerSlot(s);
        g_relayActive = false;
    }
};

using PacketFormat = SlotFixture;

// The expected bytes give the layout: user (4), timeout class (1), message id (2), request id (4),
// session (4) and slot sequence (4), each least significant byte first. That makes 19 bytes,
// followed by the body.
TEST_F(PacketFormat, HeaderIsNineteenLittleEndianBytesThenTheBody) {
    {
        std::lock_guard<std::mutex> lock(SlotLock());
        // MsgJoinRoom takes its sequence from SlotChannel, so the value set here must appear as
        // the last four header bytes.
        g_serverSlots[SlotChannel].sequence = 0x0A0B0C0D;
    }
    const uint8_t body[] = {0xAA, 0xBB, 0xCC};
    uint8_t out[64];
    uint32_t capacity = sizeof out, requestId = 0;
    // capacity goes in as the buffer size and comes back as the bytes written: 19 + 3 = 22.
    // requestId receives the id that was drawn.
    ASSERT_TRUE(BuildPacketHeader(body, 3, out, &capacity, 0x04030201, 3, MsgJoinRoom, &requestId, 0xD4C3B2A1));
    EXPECT_EQ(capacity, 22u);
    const uint8_t expected[] = {0x01, 0x02, 0x03, 0x04, 0x03, 0x00, 0x20,
                                uint8_t(requestId), uint8_t(requestId >> 8), uint8_t(requestId >> 16),
                                uint8_t(requestId >> 24), 0xA1, 0xB2, 0xC3, 0xD4,
                                0x0D, 0x0C, 0x0B, 0x0A, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Bytes(out, out + 22), Bytes(expected, expected + 22));

    // A message without a server slot carries sequence 0; the id is drawn anew each time.
    std::set<uint32_t> ids;
    // Fifty distinct ids in the set means no draw repeated within the run.
    for (int i = 0; i < 50; ++i) {
        capacity = sizeof out;
        ASSERT_TRUE(BuildPacketHeader(nullptr, 0, out, &capacity, 0, 0, MsgPing, &requestId, 0));
        EXPECT_EQ(GetU32(out + kOffSlotSequence), 0u);
        ids.insert(requestId);
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST_F(PacketFormat, BuildRefusesWhatDoesNotFit) {
    // static keeps these packet-sized buffers off the test's stack.
    static uint8_t body[kMaxBodySize + 1];
    static uint8_t out[kMaxPacketSize + 16];
    uint32_t id = 0, capacity = kMaxPacketSize;
    // A body of exactly kMaxBodySize fills kMaxPacketSize, so kMaxPacketSize is kHeaderSize +
    // kMaxBodySize.
    EXPECT_TRUE(BuildPacketHeader(body, int32_t(kMaxBodySize), out, &capacity, 0, 0, MsgLogin, &id, 0));
    EXPECT_EQ(capacity, kMaxPacketSize);
    capacity = kMaxPacketSize;
    EXPECT_FALSE(BuildPacketHeader(body, int32_t(kMaxBodySize + 1), out, &capacity, 0, 0, MsgLogin, &id, 0));
    // 18 bytes cannot hold the 19-byte header even with no body.
    capacity = 18;
    EXPECT_FALSE(BuildPacketHeader(nullptr, 0, out, &capacity, 0, 0, MsgLogin, &id, 0));
    capacity = 64;
    // A null body with a positive length is refused, as is a null output buffer.
    EXPECT_FALSE(BuildPacketHeader(nullptr, 1, out, &capacity, 0, 0, MsgLogin, &id, 0));
    EXPECT_FALSE(BuildPacketHeader(body, 1, nullptr, &capacity, 0, 0, MsgLogin, &id, 0));
    capacity = 64;
    // A negative length is treated as an empty body rather than refused: only the 19 header bytes
    // are written.
    EXPECT_TRUE(BuildPacketHeader(nullptr, -5, out, &capacity, 0, 0, MsgLogin, &id, 0));
    EXPECT_EQ(capacity, kHeaderSize);
}

// Layout checked: [2-byte length L][L-byte zlib stream][flags][4-byte check word]. Passing 0 as
// the last argument gives flags 0 and no relay tail.
TEST_F(PacketFormat, EncodedDatagramIsSectionFlagsAndCheckWord) {
    auto rec = NewRecord();
    rec->userId = 7;
    rec->timeoutClass = 1;
    rec->messageId = MsgLogin;
    rec->requestId = 0xCAFEF00D;
    rec->sessionId = 0xFFFFFFFF;
    rec->slotSequence = 1234;  // never sent by EncodePacket
    rec->bodyLength = 0;
    uint8_t out[256];
    uint32_t length = sizeof out;
    ASSERT_TRUE(EncodePacket(*rec, out, &length, 0));
    // L is read back from the first two bytes to find where the section ends.
    const uint32_t L = GetU16(out);
    ASSERT_EQ(length, 2 + L + 1 + 4);
    EXPECT_EQ(out[2 + L], 0);
    EXPECT_TRUE(CheckWordMatches(out, length));
    const Bytes plain = Inflate(out + 2, L);
    ASSERT_EQ(plain.size(), kHeaderSize);  // an empty body is 19 bytes before compression
    const PacketHeader h = ReadPacketHeader(plain.data());
    EXPECT_EQ(h.userId, 7u);
    EXPECT_EQ(h.timeoutClass, 1);
    EXPECT_EQ(h.messageId, MsgLogin);
    EXPECT_EQ(h.requestId, 0xCAFEF00Du);
    EXPECT_EQ(h.sessionId, 0xFFFFFFFFu);
    // The slot sequence set on the record does not reach the wire; the header carries 0.
    EXPECT_EQ(h.slotSequence, 0u);

    uint32_t offset = 0;
    auto back = NewRecord();
    ASSERT_TRUE(DecodePacket(out, *back, &offset, int32_t(length)));
    // DecodePacket consumes only the section and stops at the flags byte, so a caller loop ends on
    // the trailer.
    EXPECT_EQ(offset, 2 + L);
    EXPECT_EQ(back->bodyLength, 0);
    EXPECT_EQ(back->requestId, 0xCAFEF00Du);
}

// With 1 as the last argument, a six-byte tail naming the message's slot server goes between the
// section and the flags byte, and FlagRelayed is set.
TEST_F(PacketFormat, RelayedDatagramNamesTheMessagesServer) {
    ASSERT_EQ(SetSlotAddress(SlotChannel, 8123, "192.0.2.45"), 0u);
    auto rec = NewRecord();
    rec->messageId = MsgJoinRoom;
    rec->bodyLength = 4;
    std::memcpy(rec->body, "room", 4);
    uint8_t out[256];
    uint32_t length = sizeof out;
    ASSERT_TRUE(EncodePacket(*rec, out, &length, 1));
    const uint32_t tail = 2 + GetU16(out);
    ASSERT_EQ(length, tail + 6 + 1 + 4);
    // Address bytes go in dotted order and the port goes low byte first: 8123 is 0x1FBB, so the
    // bytes are 0xBB, 0x1F.
    const uint8_t expected[] = {192, 0, 2, 45, uint8_t(8123 & 0xFF), uint8_t(8123 >> 8), FlagRelayed};
    EXPECT_EQ(Bytes(out + tail, out + tail + 7), Bytes(expected, expected + 7));
    EXPECT_TRUE(CheckWordMatches(out, length));
}

TEST_F(PacketFormat, EncodeRefusesOversizedBodiesAndSmallOutputs) {
    auto rec = NewRecord();
    rec->messageId = MsgLogin;
    static uint8_t out[kMaxDatagramSize + 64];
    uint32_t length = sizeof out;
    rec->bodyLength = int32_t(kMaxBodySize);
    EXPECT_TRUE(EncodePacket(*rec, out, &length, 0));
    length = sizeof out;
    rec->bodyLength = int32_t(kMaxBodySize + 1);
    EXPECT_FALSE(EncodePacket(*rec, out, &length, 0));
    // Unlike BuildPacketHeader, EncodePacket refuses a negative body length.
    rec->bodyLength = -1;
    EXPECT_FALSE(EncodePacket(*rec, out, &length, 0));
    rec->bodyLength = 0;
    length = 12;  // no room for the section and the trailer
    EXPECT_FALSE(EncodePacket(*rec, out, &length, 0));
}

// The 11-byte trailer is a relay tail, flags and a check word. Its first two bytes, 10 and 0, read
// as a section length of 10, and 2 + 10 = 12 exceeds the 11 bytes left, so the third call fails.
// The record keeps the second message.
TEST_F(PacketFormat, TwoSectionsThenTrailerYieldExactlyTwoRecords) {
    Bytes dgram = Section(Header(MsgRoomList, 1, {1, 2, 3}));
    const Bytes second = Section(Header(MsgUserList, 2, {4}));
    dgram.insert(dgram.end(), second.begin(), second.end());
    const Bytes trailer = {10, 0, 0, 1, 0x34, 0x12, FlagRelayed, 0xDE, 0xAD, 0xBE, 0xEF};
    dgram.insert(dgram.end(), trailer.begin(), trailer.end());

    auto rec = NewRecord();
    uint32_t offset = 0;
    std::vector<uint16_t> ids;
    while (DecodePacket(dgram.data(), *rec, &offset, int32_t(dgram.size()))) ids.push_back(rec->messageId);
    EXPECT_EQ(ids, (std::vector<uint16_t>{MsgRoomList, MsgUserList}));
    EXPECT_EQ(rec->requestId, 2u);
    EXPECT_EQ(rec->bodyLength, 1);
    EXPECT_EQ(rec->body[0], 4);
}

TEST_F(PacketFormat, BadSectionsStopDecodingWithoutTouchingTheRecord) {
    // L is the stream length of the valid section that the mutated cases start from.
    const Bytes good = Section(Header(MsgLogin, 77, {9, 9}));
    const uint32_t L = GetU16(good.data());
    struct Case {
        const char* name;
        Bytes dgram;
        uint32_t offsetAfter;
    };
    Bytes zeroLength = {0, 0, 1, 2, 3};
    Bytes pastEnd = good;
    // The length claims one byte more than the datagram holds.
    PutU16(pastEnd.data(), int16_t(L + 1));  // one byte past the datagram's end
    Bytes oversized = good;
    // GetU16 reads this back as 65535, beyond any datagram.
    PutU16(oversized.data(), int16_t(0xFFFF));
    Bytes corrupt = good;
    // Bytes 4 and 5 lie in the compressed data after the two-byte length and the zlib header, so
    // the length check passes and inflation fails.
    corrupt[4] ^= 0xFF;
    corrupt[5] ^= 0x55;
    Bytes oneByte = {5};
    const Case cases[] = {
        {"zero length", zeroLength, 0},
        {"one byte past the end", pastEnd, 0},
        {"oversized length", oversized, 0},
        {"lone byte", oneByte, 0},
        {"corrupt stream", corrupt, 2},  // the offset stays moved past the length field
    };
    for (const Case& c : cases) {
        auto rec = NewRecord();
        rec->messageId = 0x4242;
        rec->bodyLength = 3;
        uint32_t offset = 0;
        // Each bad section returns false and leaves messageId and bodyLength as set. Only the
        // corrupt stream has moved the offset, past its length field.
        EXPECT_FALSE(DecodePacket(c.dgram.data(), *rec, &offset, int32_t(c.dgram.size()))) << c.name;
        EXPECT_EQ(offset, c.offsetAfter) << c.name;
        EXPECT_EQ(rec->messageId, 0x4242) << c.name;
        EXPECT_EQ(rec->bodyLength, 3) << c.name;
    }
    auto rec = NewRecord();
    uint32_t offset = 0;
    // An empty datagram, a null pointer and an offset already at the end are each refused.
    EXPECT_FALSE(DecodePacket(good.data(), *rec, &offset, 0));
    EXPECT_FALSE(DecodePacket(nullptr, *rec, &offset, 10));
    offset = uint32_t(good.size());
    EXPECT_FALSE(DecodePacket(good.data(), *rec, &offset, int32_t(good.size())));
}

TEST_F(PacketFormat, ZlibBombIsRefused) {
    const Bytes huge(1 << 20, 0);  // compresses to about a kilobyte
    // 1 MiB of zeros at level 9 fits in under 2000 bytes of datagram, but inflating it would pass
    // the limit, so decoding must refuse it before the record changes.
    const Bytes dgram = Section(huge, 9);
    ASSERT_LT(dgram.size(), 2000u);
    auto rec = NewRecord();
    rec->messageId = 0x4242;
    uint32_t offset = 0;
    EXPECT_FALSE(DecodePacket(dgram.data(), *rec, &offset, int32_t(dgram.size())));
    EXPECT_EQ(rec->messageId, 0x4242);

    // Exactly the largest message still decodes.
    const Bytes largest = Header(MsgLogin, 5, Bytes(kMaxBodySize, 0x61));
    const Bytes ok = Section(largest);
    offset = 0;
    ASSERT_TRUE(DecodePacket(ok.data(), *rec, &offset, int32_t(ok.size())));
    EXPECT_EQ(rec->bodyLength, int32_t(kMaxBodySize));
    // One byte more does not.
    Bytes over = largest;
    over.push_back(0x61);
    const Bytes tooBig = Section(over);
    offset = 0;
    EXPECT_FALSE(DecodePacket(tooBig.data(), *rec, &offset, int32_t(tooBig.size())));
}

TEST_F(PacketFormat, ShortSectionIsSkippedAndTheRecordKept) {
    // 18 bytes inflate to one byte short of a header. DecodePacket still returns true and moves
    // past the section, so a caller loop goes on, but the record is left unchanged.
    Bytes dgram = Section(Bytes(18, 1));
    const Bytes next = Section(Header(MsgLogin, 3));
    dgram.insert(dgram.end(), next.begin(), next.end());
    auto rec = NewRecord();
    rec->messageId = 0x4242;
    uint32_t offset = 0;
    ASSERT_TRUE(DecodePacket(dgram.data(), *rec, &offset, int32_t(dgram.size())));
    EXPECT_EQ(rec->messageId, 0x4242);
    EXPECT_EQ(offset, dgram.size() - next.size());
    ASSERT_TRUE(DecodePacket(dgram.data(), *rec, &offset, int32_t(dgram.size())));
    EXPECT_EQ(rec->messageId, MsgLogin);
}

TEST_F(PacketFormat, ProbeKindIsReadFromTheBody) {
    // A probe body has an 8-byte prefix (address, then port), and byte 8 holds the probe kind.
    // MsgPing and MsgPeerExchange are read as probes here; MsgLocalCommand is not.
    const Bytes request = Section(Header(MsgPing, 1, {127, 0, 0, 1, 0x50, 0x1F, 0, 0, ProbeRequest, 1, 2, 3, 4}));
    const Bytes reply = Section(Header(MsgPeerExchange, 2, {0, 0, 0, 0, 0, 0, 0, 0, ProbeReply}));
    const Bytes shortProbe = Section(Header(MsgPing, 3, {1, 2, 3}));
    const Bytes notProbe = Section(Header(MsgLocalCommand, 4, {0, 0, 0, 0, 0, 0, 0, 0, ProbeRequest}));

    auto rec = NewRecord();
    uint32_t offset = 0;
    ASSERT_TRUE(DecodePacket(request.data(), *rec, &offset, int32_t(request.size())));
    EXPECT_EQ(rec->probeKind, ProbeRequest);
    EXPECT_EQ(rec->isProbeRequest, 1);

    // A reply sets probeKind but leaves isProbeRequest as it was, whichever value it held.
    for (uint8_t before : {0, 1}) {
        rec->Clear();
        rec->isProbeRequest = before;
        offset = 0;
        ASSERT_TRUE(DecodePacket(reply.data(), *rec, &offset, int32_t(reply.size())));
        EXPECT_EQ(rec->probeKind, ProbeReply);
        EXPECT_EQ(rec->isProbeRequest, before);  // never cleared by decoding
    }
    // A probe body shorter than 9 bytes, or a message that is not a probe, leaves probeKind
    // untouched and isProbeRequest at its cleared 0.
    for (const Bytes* d : {&shortProbe, &notProbe}) {
        rec->Clear();
        rec->probeKind = 7;
        offset = 0;
        ASSERT_TRUE(DecodePacket(d->data(), *rec, &offset, int32_t(d->size())));
        EXPECT_EQ(rec->probeKind, 7);
        EXPECT_EQ(rec->isProbeRequest, 0);
    }
    EXPECT_TRUE(IsProbeMessage(0xF0EF));
    EXPECT_FALSE(IsProbeMessage(0xF0F0));
    EXPECT_FALSE(IsProbeMessage(0x4001));
}

// The word's upper 16 bits are the key with each nibble XORed by the low nibble of a sampled byte.
// The lower 16 bits are four random nibbles, each selecting byte r mod n.
TEST(CheckWord, SamplesTheBytesBeforeIt) {
    // With one byte before the word every sample is byte 0.
    const uint8_t one[] = {0xA7};
    // Repeated because the selector nibbles are random on each call. With byte 0xA7 every sample
    // nibble is 7, so the upper half is always 0x1234 ^ 0x7777 = 0x6543.
    for (int i = 0; i < 20; ++i) {
        const uint32_t w = ComputeCheckWord(0x1234, 1, one);
        EXPECT_EQ(w >> 16, (0x1234u ^ 0x7777u));
    }
    // Each XOR nibble uses the byte its random nibble selects (mod n).
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = uint8_t(0x30 + i);
    for (int k = 0; k < 50; ++k) {
        const uint32_t w = MakeCheckWord(0xBEEF, 11, bytes);
        for (int i = 0; i < 4; ++i) {
            const uint32_t r = (w >> (4 * i)) & 0xF;
            const uint32_t x = (w >> (16 + 4 * i)) & 0xF;
            // Example: selector nibble 13 picks byte 13 % 11 = 2 (0x32), and key nibble 0 is F, so
            // the check nibble is F ^ 2 = D.
            EXPECT_EQ(x, ((0xBEEFu >> (4 * i)) & 0xF) ^ (bytes[r % 11] & 0xF));
        }
    }
}

TEST(CheckWord, CorruptWordIsDetected) {
    uint8_t dgram[40];
    for (int i = 0; i < 36; ++i) dgram[i] = uint8_t(i * 7);
    // The key is the datagram's total length (40), and the word covers the 36 bytes before it.
    PutU32(dgram + 36, int32_t(ComputeCheckWord(40, 36, dgram)));
    ASSERT_TRUE(CheckWordMatches(dgram, 40));
    // Flipping any single bit of the upper half (bytes 38 and 39) breaks the match.
    for (int bit = 16; bit < 32; ++bit) {
        uint8_t copy[40];
        std::memcpy(copy, dgram, 40);
        copy[36 + bit / 8] ^= uint8_t(1u << (bit % 8));
        EXPECT_FALSE(CheckWordMatches(copy, 40)) << bit;
    }
    // Three bytes cannot hold a check word.
    EXPECT_FALSE(CheckWordMatches(dgram, 3));
}

}  // namespace
