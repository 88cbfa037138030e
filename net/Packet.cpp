/*
 * Builds and parses the protocol's datagrams. A packet is a fixed header (user id, time-out class,
 * message id, request id, session id and slot sequence) followed by the body. EncodePacket
 * deflates the packet into a section with a 16-bit length prefix. FinishDatagram then appends an
 * optional relay address and port, a flag byte and a check word. DecodePacket reads one section
 * per call and advances the caller's offset. The check word keeps random nibbles in its low half
 * and, in its high half, mixes the datagram length with datagram bytes chosen by those nibbles,
 * which CheckWordMatches recomputes.
 */
#include "net/Packet.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "net/Fields.h"
#include "net/MessageTable.h"
#include "net/ServerSlots.h"
#include "net/StrongRandom.h"
#include "net/Zlib.h"

// ReadPacketHeader reads the same offsets, so the two functions must change together.
void WritePacketHeader(uint8_t* out, const PacketHeader& h) {
    PutU32(out + kOffUserId, int32_t(h.userId));
    out[kOffTimeoutClass] = h.timeoutClass;
    PutU16(out + kOffMessageId, int16_t(h.messageId));
    PutU32(out + kOffRequestId, int32_t(h.requestId));
    PutU32(out + kOffSessionId, int32_t(h.sessionId));
    PutU32(out + kOffSlotSequence, int32_t(h.slotSequence));
}

PacketHeader ReadPacketHeader(const uint8_t* in) {
    PacketHeader h;
    h.userId = GetU32(in + kOffUserId);
    h.timeoutClass = in[kOffTimeoutClass];
    h.messageId = GetU16(in + kOffMessageId);
    h.requestId = GetU32(in + kOffRequestId);
    h.sessionId = GetU32(in + kOffSessionId);
    h.slotSequence = GetU32(in + kOffSlotSequence);
    return h;
}

// memset of the whole record, body buffer included, relies on PacketRecord holding only plain
// fields.
void PacketRecord::Clear() { std::memset(this, 0, sizeof *this); }

bool BuildPacketHeader(const uint8_t* body, int32_t bodyLength, uint8_t* out, uint32_t* capacity,
                       uint32_t userId, uint8_t timeoutClass, uint16_t messageId, uint32_t* requestId,
                       uint32_t sessionId) {
    // A negative body length is treated as an empty body.
    const uint32_t used = bodyLength > 0 ? uint32_t(bodyLength) : 0;
    // The 64-bit sum keeps a huge body length from wrapping past the capacity check. A body
    // pointer is required only when bytes are copied.
    if (!out || !capacity || kHeaderSize + uint64_t(used) > *capacity || (used > 0 && !body)) return false;
    PacketHeader h;
    h.userId = userId;
    h.timeoutClass = timeoutClass;
    h.messageId = messageId;
    // Each build draws a fresh random request id and reports it through requestId when that
    // pointer is given.
    h.requestId = StrongRandom32();
    h.sessionId = sessionId;
    // The slot sequence comes from the message's slot. An id without a row uses SlotNone.
    h.slotSequence = uint32_t(GetSlotSequence(GetMessageSlot(messageId)));
    WritePacketHeader(out, h);
    if (used) std::memcpy(out + kHeaderSize, body, used);
    *capacity = kHeaderSize + used;
    if (requestId) *requestId = h.requestId;
    return true;
}

// True for exactly three ids: MsgLogin, MsgRegister and MsgChangePassword.
bool CarriesSecret(uint16_t messageId) {
    return messageId == MsgLogin || messageId == MsgRegister || messageId == MsgChangePassword;
}

bool AppendSection(const uint8_t* packet, uint32_t packetLength, uint8_t* out, uint32_t capacity,
                   uint32_t* used, bool secret) {
    // Two bytes are reserved for the length prefix, and the deflated stream is written after them.
    // streamLength goes in as the room left and comes out as the bytes written.
    if (*used + 2 > capacity) return false;
    uint32_t streamLength = capacity - *used - 2;
    const bool packed = secret ? DeflateSecret(packet, packetLength, out + *used + 2, &streamLength)
                               : DeflateFast(packet, packetLength, out + *used + 2, &streamLength);
    // The prefix is 16 bits, so a longer stream is refused and *used is left unchanged. For
    // example, a 120-byte stream written at used 0 puts 120 in out[0..1] and leaves used at 122.
    if (!packed || streamLength > 0xFFFF) return false;
    PutU16(out + *used, int16_t(streamLength));
    *used += 2 + uint32_t(streamLength);
    return true;
}

void FinishDatagram(uint8_t* out, uint32_t* used, const sockaddr_in* relayTarget, uint8_t flags) {
    uint32_t n = *used;
    // The relay tail is the address as stored (already in network order) followed by the port.
    // FlagRelayed marks that the tail is present.
    if (relayTarget) {
        std::memcpy(out + n, &relayTarget->sin_addr.s_addr, 4);  // already in network order
        PutU16(out + n + 4, int16_t(ntohs(relayTarget->sin_port)));
        n += kRelayTailSize;
        flags |= FlagRelayed;
    }
    out[n++] = flags;
    // The check word covers every byte before it. The length it mixes in is the final total, word
    // included, which is exactly the length CheckWordMatches receives.
    PutU32(out + n, int32_t(ComputeCheckWord(uint16_t(n + kCheckWordSize), n, out)));
    *used = n + kCheckWordSize;
}

// Unlike BuildPacketHeader, this writes a slot sequence of 0 and takes the request id from the
// record.
bool EncodePacket(const PacketRecord& record, uint8_t* out, uint32_t* length, uint8_t relay) {
    if (!out || !length || record.bodyLength < 0 || kHeaderSize + uint64_t(record.bodyLength) > kMaxPacketSize)
        return false;
    uint8_t packet[kMaxPacketSize];
    PacketHeader h;
    h.userId = record.userId;
    h.timeoutClass = record.timeoutClass;
    h.messageId = record.messageId;
    h.requestId = record.requestId;
    h.sessionId = record.sessionId;
    h.slotSequence = 0;
    WritePacketHeader(packet, h);
    std::memcpy(packet + kHeaderSize, record.body, size_t(record.bodyLength));

    // The section is given *length minus the trailer, so the relay tail, flag byte and check word
    // always fit, even without a relay.
    constexpr uint32_t kTrailer = kRelayTailSize + 1 + kCheckWordSize;
    if (*length < kTrailer) return false;
    uint32_t used = 0;
    if (!AppendSection(packet, kHeaderSize + uint32_t(record.bodyLength), out, *length - kTrailer, &used))
        return false;
    sockaddr_in target{};
    // If the slot has no address, the zeroed target is still appended as the relay tail.
    if (relay) {
        std::string dotted;
        uint32_t port = 0;
        const int16_t slot = GetMessageSlot(record.messageId);
        if (GetSlotAddress(slot, dotted, &port) == 0) {
            inet_pton(AF_INET, dotted.c_str(), &target.sin_addr);
            target.sin_port = htons(uint16_t(port));
        }
    }
    FinishDatagram(out, &used, relay ? &target : nullptr, 0);
    *length = used;
    return true;
}

bool DecodePacket(const uint8_t* datagram, PacketRecord& record, uint32_t* offset, int32_t length) {
    // Fails when the offset is already at or past the end, so a loop over sections stops there.
    if (!datagram || !offset || length <= 0 || *offset >= uint32_t(length)) return false;
    if (uint32_t(length) - *offset < 2) return false;
    const uint32_t sectionLength = GetU16(datagram + *offset);
    // A zero-length section is refused. The 64-bit sum keeps a huge offset from wrapping past the
    // bounds check.
    if (sectionLength == 0 || uint64_t(*offset) + 2 + sectionLength > uint32_t(length)) return false;
    *offset += 2;

    uint8_t plain[kMaxPacketSize];
    uint32_t plainLength = sizeof plain;
    // The inflated packet must fit in kMaxPacketSize bytes, or decoding fails.
    if (!InflateWhole(datagram + *offset, sectionLength, plain, &plainLength)) return false;

    // A section shorter than a header still advances the offset and returns true, but leaves the
    // record untouched.
    if (plainLength >= kHeaderSize) {
        const PacketHeader h = ReadPacketHeader(plain);
        record.userId = h.userId;
        record.timeoutClass = h.timeoutClass;
        record.messageId = h.messageId;
        record.requestId = h.requestId;
        record.sessionId = h.sessionId;
        record.slotSequence = h.slotSequence;
        record.bodyLength = int32_t(plainLength - kHeaderSize);
        std::memcpy(record.body, plain + kHeaderSize, plainLength - kHeaderSize);
        // For probe ids whose body is longer than 8 bytes, byte 8 is taken as the probe kind.
        if (IsProbeMessage(h.messageId) && record.bodyLength > 8) {
            record.probeKind = record.body[8];
            if (record.probeKind == ProbeRequest) record.isProbeRequest = 1;
        }
    }
    *offset += sectionLength;
    return true;
}

namespace {
// The check word's random nibbles guard against nothing secret: a fast generator will do.
uint16_t RandomNibbles() {
    // Seeded once per thread. The OR with 1 keeps the xorshift state nonzero, because a zero state
    // would stay zero. Bits 24 to 39 are returned.
    thread_local uint64_t state = uint64_t(StrongRandom32()) << 32 | StrongRandom32() | 1;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint16_t(state >> 24);
}

// The low 16 bits copy the random nibbles. Each high nibble i is length nibble i XOR the low
// nibble of bytes[r % n], where r is random nibble i. With random 0x1234 and length 0x0040, the
// samples are bytes[4], bytes[3], bytes[2] and bytes[1], and nibble 1 becomes 4 XOR bytes[3]. With
// n of 0, the sample is 0.
uint32_t CheckNibbles(uint16_t lengthValue, uint32_t n, const uint8_t* bytes, uint32_t randomNibbles) {
    uint32_t word = randomNibbles & 0xFFFFu;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t r = (randomNibbles >> (4 * i)) & 0xFu;
        const uint32_t sample = n ? bytes[r % n] & 0xFu : 0;
        word |= ((((lengthValue >> (4 * i)) & 0xFu) ^ sample) << (16 + 4 * i));
    }
    return word;
}
}  // namespace

uint32_t ComputeCheckWord(uint16_t lengthValue, uint32_t n, const uint8_t* bytes) {
    return CheckNibbles(lengthValue, n, bytes, RandomNibbles());
}

// Gives the same result as ComputeCheckWord.
uint32_t MakeCheckWord(uint16_t lengthValue, uint32_t n, const uint8_t* bytes) {
    return ComputeCheckWord(lengthValue, n, bytes);
}

// The random half is taken from the received word itself, so the word matches only when its high
// half fits the datagram's length and sampled bytes.
bool CheckWordMatches(const uint8_t* datagram, uint32_t length) {
    if (!datagram || length < kCheckWordSize) return false;
    const uint32_t n = length - kCheckWordSize;
    const uint32_t word = GetU32(datagram + n);
    return CheckNibbles(uint16_t(length), n, datagram, word) == word;
}
