// Builds reply bodies byte by byte for decoder tests, little-endian as on the wire.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Bytes pile up in b in call order, and every writer returns *this so calls chain, e.g.
// WireBytes().u8(1).u16(2) holds 01 02 00.
struct WireBytes {
    std::vector<uint8_t> b;

    WireBytes& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    // Low byte first: u16(0x1234) appends 34 12 and u32(0x11223344) appends 44 33 22 11; bits
    // above the width are dropped.
    WireBytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    WireBytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    WireBytes& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    WireBytes& ip(uint8_t a, uint8_t b1, uint8_t c, uint8_t d) { return u8(a).u8(b1).u8(c).u8(d); }
    // text(u"ab") appends 61 00 62 00 00 00.
    WireBytes& text(const std::u16string& s) {  // UTF-16z
        for (char16_t c : s) u16(c);
        return u16(0);
    }
    // Always exactly `units` code units with no terminator of its own: field(u"abc", 2) writes
    // "ab", and field(u"a", 3) writes 'a', 0, 0.
    WireBytes& field(const std::u16string& s, size_t units) {  // fixed wide field
        for (size_t i = 0; i < units; ++i) u16(i < s.size() ? s[i] : 0);
        return *this;
    }
    WireBytes& fill(size_t n, uint8_t v) { b.insert(b.end(), n, v); return *this; }
    WireBytes& append(const WireBytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); return *this; }

    const uint8_t* data() const { return b.data(); }
    size_t size() const { return b.size(); }
};
