#include "stubs/platform-server/StubWire.h"

#include <zlib.h>

#include <cstdlib>
#include <random>

namespace stub {
namespace {

constexpr size_t kHeaderBytes = 19;
// An unpacked section larger than this makes uncompress fail, which ends the reading of the
// datagram.
constexpr size_t kLargestMessage = 32768;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Add16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// One section at `pos`; advances `pos`. False ends the reading of the datagram.
bool ReadSection(const uint8_t* data, size_t end, size_t& pos, Message& out, bool& usable) {
    if (pos + 2 > end) return false;
    const size_t size = Le16(data + pos);
    // A zero length, or one running past `end`, stops reading; the bytes left are not tried as a
    // section.
    if (size == 0 || pos + 2 + size > end) return false;
    Bytes plain(kLargestMessage);
    uLongf plainSize = plain.size();
    if (uncompress(plain.data(), &plainSize, data + pos + 2, size) != Z_OK) return false;
    pos += 2 + size;
    // A section that unpacks to fewer than 19 bytes is consumed but yields no message, and reading
    // goes on with the next one.
    usable = plainSize >= kHeaderBytes;
    if (!usable) return true;
    const uint8_t* h = plain.data();
    out.header.user = Le32(h);
    out.header.timeoutClass = h[4];
    out.header.id = Le16(h + 5);
    out.header.request = Le32(h + 7);
    out.header.session = Le32(h + 11);
    out.header.sequence = Le32(h + 15);
    out.body.assign(plain.begin() + kHeaderBytes, plain.begin() + long(plainSize));
    return true;
}

std::vector<Message> ReadSections(const uint8_t* data, size_t end, uint32_t* rejected) {
    std::vector<Message> messages;
    size_t pos = 0;
    while (pos < end) {
        Message m;
        bool usable = false;
        if (!ReadSection(data, end, pos, m, usable)) {
            // Only the first bad section is counted, since reading stops there; messages decoded
            // before it are kept.
            if (rejected) ++*rejected;
            break;
        }
        if (usable) messages.push_back(std::move(m));
    }
    return messages;
}

// The eight nibbles of the word: nibbles 0..3 choose the sampled bytes, nibbles 4..7
// hold the length's nibbles mixed with the samples' low nibbles.
uint32_t CheckWordFor(const uint8_t* data, size_t covered, uint16_t lengthValue, uint16_t choosers) {
    // Example: with choosers 0x0003 and length 0x0025, nibble 0 samples data[3 % covered], so bits
    // 16..19 hold 5 XOR that byte's low nibble. Nibble 1 holds 2 XOR data[0]'s low nibble, and
    // nibbles 2 and 3 hold data[0]'s low nibble alone.
    uint32_t word = choosers;
    for (int i = 0; i < 4; ++i) {
        const unsigned chooser = (choosers >> (4 * i)) & 15u;
        const unsigned sample = covered ? data[chooser % covered] & 15u : 0u;
        const unsigned lengthNibble = (lengthValue >> (4 * i)) & 15u;
        word |= uint32_t(lengthNibble ^ sample) << (16 + 4 * i);
    }
    return word;
}

}  // namespace

bool VerifyCheckWord(const uint8_t* data, size_t length) {
    if (length < 5) return false;
    // The stored word's low half carries its own choosers, so the word is recomputed from them
    // over the bytes before it, using the full length cut to 16 bits.
    const uint32_t word = Le32(data + length - 4);
    return CheckWordFor(data, length - 4, uint16_t(length), uint16_t(word)) == word;
}

void AppendCheckWord(Bytes& out) {
    thread_local std::mt19937 random{std::random_device{}()};
    const size_t total = out.size() + 4;
    Add32(out, CheckWordFor(out.data(), out.size(), uint16_t(total), uint16_t(random())));
}

bool ReadClientDatagram(const uint8_t* data, size_t length, ClientDatagram& out) {
    out = ClientDatagram{};
    if (length < 5) return false;
    out.checkWordValid = VerifyCheckWord(data, length);
    out.flags = data[length - 5];
    size_t end = length - 5;
    out.relayed = (out.flags & 2) != 0;
    // Example: a 30-byte relayed datagram has its word in bytes 26..29, flags at 25, the relay
    // address at 19..22, the port at 23..24 and its sections in bytes 0..18.
    if (out.relayed) {
        if (end < 6) return false;
        end -= 6;
        out.relayAddress = uint32_t(data[end]) | uint32_t(data[end + 1]) << 8 | uint32_t(data[end + 2]) << 16 |
                           uint32_t(data[end + 3]) << 24;
        out.relayPort = Le16(data + end + 4);
    }
    out.messages = ReadSections(data, end, &out.sectionsRejected);
    return true;
}

std::vector<Message> ReadBareSections(const uint8_t* data, size_t length) {
    return ReadSections(data, length, nullptr);
}

Bytes WriteSection(const Message& m) {
    Bytes plain;
    Add32(plain, m.header.user);
    plain.push_back(m.header.timeoutClass);
    Add16(plain, m.header.id);
    Add32(plain, m.header.request);
    Add32(plain, m.header.session);
    Add32(plain, m.header.sequence);
    plain.insert(plain.end(), m.body.begin(), m.body.end());
    uLongf size = compressBound(plain.size());
    Bytes out(2 + size);
    // This uses compression level 1. On failure an empty section comes back, which
    // WriteClientDatagram appends as nothing.
    if (compress2(out.data() + 2, &size, plain.data(), plain.size(), 1) != Z_OK) return {};
    out[0] = uint8_t(size);
    out[1] = uint8_t(size >> 8);
    out.resize(2 + size);
    return out;
}

Bytes WriteClientDatagram(const std::vector<Message>& messages, uint8_t flags, const uint32_t* relayAddress,
                          uint16_t relayPort) {
    Bytes out;
    for (const Message& m : messages) {
        const Bytes s = WriteSection(m);
        out.insert(out.end(), s.begin(), s.end());
    }
    if (relayAddress) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(*relayAddress >> (8 * i)));
        Add16(out, relayPort);
        flags |= 2;
    }
    out.push_back(flags);
    static std::mt19937 random{std::random_device{}()};
    const size_t total = out.size() + 4;
    Add32(out, CheckWordFor(out.data(), out.size(), uint16_t(total), uint16_t(random())));
    return out;
}

std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool ParseHex(const std::string& text, Bytes& out) {
    out.clear();
    // Odd lengths are refused. On any failure, `out` keeps the bytes parsed before it.
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

}  // namespace stub
