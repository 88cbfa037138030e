// The stand-in server's own reading and writing of the platform protocol's datagrams.
// Written from the protocol's description without the client's code, so that a fault on
// one side does not hide the same fault on the other.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace stub {

using Bytes = std::vector<uint8_t>;

struct MessageHeader {
    uint32_t user = 0;
    uint8_t timeoutClass = 0;
    uint16_t id = 0;
    uint32_t request = 0;
    uint32_t session = 0;
    uint32_t sequence = 0;
};

struct Message {
    MessageHeader header;
    Bytes body;
};

// A datagram as a client sends it to a server.
struct ClientDatagram {
    std::vector<Message> messages;
    bool checkWordValid = false;
    uint8_t flags = 0;
    bool relayed = false;        // flags bit 1: the relay tail is present
    uint32_t relayAddress = 0;   // network order, as on the wire
    uint16_t relayPort = 0;
    uint32_t sectionsRejected = 0;  // sections that did not decode
};

// Splits a datagram into trailer and sections. False when it is too short to carry a
// flags byte and a check word. Sections are decoded while they decode.
bool ReadClientDatagram(const uint8_t* data, size_t length, ClientDatagram& out);

// Reads the sections of a datagram that has no trailer (a probe reply).
std::vector<Message> ReadBareSections(const uint8_t* data, size_t length);

// One section {u16 length, zlib stream of header and body}; nothing else.
Bytes WriteSection(const Message& message);

// A datagram as the client writes it: sections, optional relay tail, flags, check word.
Bytes WriteClientDatagram(const std::vector<Message>& messages, uint8_t flags, const uint32_t* relayAddress,
                          uint16_t relayPort);

// The check word the way a server verifies it.
bool VerifyCheckWord(const uint8_t* data, size_t length);
// Appends a check word over everything in `out`.
void AppendCheckWord(Bytes& out);

std::string Hex(const Bytes& bytes);
bool ParseHex(const std::string& text, Bytes& out);

}  // namespace stub
