// The wire format of the platform protocol.
//
// A message is a 19-byte header and a body. A datagram to a server is one or more
// sections {u16 length L, L bytes of one zlib stream (level 1) of header and body}, then
// the relay tail {u32 IPv4 in network order, u16 port} when relayed, a flags byte and a
// 32-bit check word over everything before it. A probe reply between clients is one
// section alone. Incoming datagrams are read section by section from the first byte;
// whatever follows the last section that decodes is ignored.
#pragma once
#include <netinet/in.h>

#include <cstdint>

constexpr uint32_t kHeaderSize = 19;
constexpr uint32_t kMaxPacketSize = 32768;                  // header and body
constexpr uint32_t kMaxBodySize = kMaxPacketSize - kHeaderSize;  // 32,749
constexpr uint32_t kMaxDatagramSize = 32784;
constexpr uint32_t kRelayTailSize = 6;
constexpr uint32_t kCheckWordSize = 4;
constexpr uint32_t kProbePrefixSize = 9;

// Offsets of the header fields.
constexpr uint32_t kOffUserId = 0;
constexpr uint32_t kOffTimeoutClass = 4;
constexpr uint32_t kOffMessageId = 5;
constexpr uint32_t kOffRequestId = 7;
constexpr uint32_t kOffSessionId = 11;
constexpr uint32_t kOffSlotSequence = 15;

enum DatagramFlags : uint8_t {
    FlagFromGameSocket = 1,  // leaves from the game socket
    FlagRelayed = 2,         // carries the relay tail and goes to the relay
};

enum ProbeKind : uint8_t { ProbeRequest = 1, ProbeReply = 2 };

struct PacketHeader {
    uint32_t userId = 0;
    uint8_t timeoutClass = 0;
    uint16_t messageId = 0;
    uint32_t requestId = 0;
    uint32_t sessionId = 0;
    uint32_t slotSequence = 0;
};
void WritePacketHeader(uint8_t* out, const PacketHeader& header);
PacketHeader ReadPacketHeader(const uint8_t* in);

// One decoded message.
struct PacketRecord {
    uint32_t userId;
    uint8_t timeoutClass;
    uint8_t probeKind;       // body byte 8 of a probe message; else left as it was
    uint8_t isProbeRequest;  // set when probeKind is set to 1; decoding never clears it
    uint16_t messageId;
    uint32_t requestId;
    uint32_t sessionId;
    uint32_t slotSequence;
    uint8_t body[kMaxPacketSize];
    int32_t bodyLength;
    void Clear();
};

// Writes header and body into `out`. On entry *capacity is the room in `out`; on return
// it holds 19 + body length and *requestId the id drawn for the message. The slot
// sequence is the current one of the message's server slot.
bool BuildPacketHeader(const uint8_t* body, int32_t bodyLength, uint8_t* out, uint32_t* capacity,
                       uint32_t userId, uint8_t timeoutClass, uint16_t messageId, uint32_t* requestId,
                       uint32_t sessionId);

// A complete single-message datagram (slot sequence written as 0). On entry *length is
// the room in `out`, on return the datagram's length. With `relay` set the tail names
// the message's server slot and the flags byte is FlagRelayed.
bool EncodePacket(const PacketRecord& record, uint8_t* out, uint32_t* length, uint8_t relay);

// Decodes the section at *offset into `record` and moves *offset past it. False when
// there is no further section, it is empty or runs past the end, or it does not
// decompress (then *offset has moved past the length field only). A section that holds
// fewer than 19 bytes succeeds and leaves the record as it was.
bool DecodePacket(const uint8_t* datagram, PacketRecord& record, uint32_t* offset, int32_t length);

// The check word over the n bytes before it. `lengthValue` is the datagram's total
// length with the word, cut to 16 bits. Nibbles 0 to 3 of the word are four random
// nibbles r0..r3; nibble 4 + i is nibble i of lengthValue XOR the low nibble of byte
// (ri mod n). With n = 0 the sampled bytes count as 0.
uint32_t ComputeCheckWord(uint16_t lengthValue, uint32_t n, const uint8_t* bytes);
uint32_t MakeCheckWord(uint16_t lengthValue, uint32_t n, const uint8_t* bytes);
// True when the last four of `length` bytes are a valid check word over the rest.
bool CheckWordMatches(const uint8_t* datagram, uint32_t length);

// Appends one section {u16 length, zlib stream at level 1} of `packet` at out[*used],
// never writing past `capacity`; false (and nothing counted) when it does not fit. A
// `secret` packet (CarriesSecret) leaves no copy in the compressor.
bool AppendSection(const uint8_t* packet, uint32_t packetLength, uint8_t* out, uint32_t capacity,
                   uint32_t* used, bool secret = false);
// Whether a request of this message carries a password (login, registration, password change).
bool CarriesSecret(uint16_t messageId);
// Closes a datagram of sections at out[0..*used): the relay tail when `relayTarget` is
// given (FlagRelayed is then added to `flags`), the flags byte and the check word.
// `out` must hold kRelayTailSize + 1 + kCheckWordSize more bytes.
void FinishDatagram(uint8_t* out, uint32_t* used, const sockaddr_in* relayTarget, uint8_t flags);
