// Reading request bodies and writing reply bodies in the stand-in's message handlers.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "stubs/platform-server/StubWire.h"

namespace stub {

// Any read past the end makes the reader bad and gives zeros.
class BodyIn {
public:
    explicit BodyIn(const Bytes& b) : b_(b) {}
    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? b_.size() - at_ : 0; }
    bool atEnd() const { return at_ == b_.size(); }
    uint8_t u8() { return Has(1) ? b_[at_++] : 0; }
    uint32_t u16() {
        if (!Has(2)) return 0;
        const uint32_t v = b_[at_] | b_[at_ + 1] << 8;
        at_ += 2;
        return v;
    }
    uint32_t u32() {
        if (!Has(4)) return 0;
        const uint8_t* p = &b_[at_];
        at_ += 4;
        return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    }
    uint64_t u64() {
        const uint64_t low = u32();
        return low | uint64_t(u32()) << 32;
    }
    bool raw(void* out, size_t n) {
        if (!Has(n)) return false;
        std::memcpy(out, &b_[at_], n);
        at_ += n;
        return true;
    }
    void skip(size_t n) {
        if (Has(n)) at_ += n;
    }
    // A fixed field of `units` characters, read up to its first zero.
    std::u16string field(size_t units) {
        if (!Has(units * 2)) return {};
        std::u16string s;
        for (size_t i = 0; i < units; ++i) {
            const char16_t c = char16_t(b_[at_ + 2 * i] | b_[at_ + 2 * i + 1] << 8);
            if (!c) break;
            s += c;
        }
        at_ += units * 2;
        return s;
    }
    std::u16string text() {  // UTF-16z
        std::u16string s;
        for (;;) {
            if (!Has(2)) return {};
            const char16_t c = char16_t(b_[at_] | b_[at_ + 1] << 8);
            at_ += 2;
            if (!c) return s;
            s += c;
        }
    }

private:
    bool Has(size_t n) {
        if (ok_ && b_.size() - at_ >= n) return true;
        ok_ = false;
        return false;
    }
    const Bytes& b_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct BodyOut {
    Bytes b;
    BodyOut& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    BodyOut& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    BodyOut& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    BodyOut& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    BodyOut& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    BodyOut& raw(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
    BodyOut& text(const std::u16string& s) {
        for (char16_t c : s) u16(c);
        return u16(0);
    }
    // A fixed field of `units` characters, zero-filled, cut to keep a terminator.
    BodyOut& field(const std::u16string& s, size_t units) {
        for (size_t i = 0; i < units; ++i) u16(i + 1 < units && i < s.size() ? s[i] : 0);
        return *this;
    }
};

// A refusal: the request's id with a reason in bits 8 to 11.
inline uint16_t RefusalOf(uint16_t id, uint32_t reason) {
    return uint16_t((id & 0xF000u) | (reason & 0xFu) << 8 | (id & 0xFFu));
}

}  // namespace stub
