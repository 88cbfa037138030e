// A core memory block for the match readers' tests, with setters in the readers' notation.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

class MemoryImage {
public:
    explicit MemoryImage(size_t size = 0x40000) : bytes_(size) {}
    uint8_t* data() { return bytes_.data(); }
    void Clear() { std::memset(bytes_.data(), 0, bytes_.size()); }
    uint32_t Get(uint32_t x) const { return bytes_[x]; }
    uint32_t GetW(uint32_t x) const { return bytes_[x] | bytes_[x + 1] << 8; }

    void B(uint32_t x, uint32_t v) { bytes_.at(x) = uint8_t(v); }
    void W(uint32_t x, uint32_t v) {
        B(x, v);
        B(x + 1, v >> 8);
    }
    void D(uint32_t x, uint32_t v) {
        W(x, v);
        W(x + 2, v >> 16);
    }
    void Pair(uint32_t a, uint32_t b, uint32_t p, uint32_t q) {
        W(a, p);
        W(b, q);
    }
    // A sprite with size word s showing tile `value` from its tile words at t.
    void Tile(uint32_t s, uint32_t t, uint32_t value) {
        W(s, 1);
        W(t, value & 0xFFFF);
        W(t + 2, ((value >> 16) & 0xF) << 4);
    }
    void Sig(uint32_t a, uint32_t b) { Pair(a, b, 0x343, 0x343); }
    // L(a): high word at a.
    void L(uint32_t a, uint32_t v) {
        W(a, v >> 16);
        W(a + 2, v & 0xFFFF);
    }
    // Eight packed decimal digits of `decimal` as L(a).
    void Bcd8(uint32_t a, uint32_t decimal) {
        uint32_t packed = 0;
        for (int digit = 0; digit < 8; ++digit, decimal /= 10) packed |= (decimal % 10) << (4 * digit);
        L(a, packed);
    }
    // kof97's work RAM: byte a at 0x24000 + (a XOR 1), word a at 0x24000 + a.
    void RamB(uint32_t a, uint32_t v) { B(0x24000 + (a ^ 1), v); }
    void RamW(uint32_t a, uint32_t v) { W(0x24000 + a, v); }

private:
    std::vector<uint8_t> bytes_;
};
