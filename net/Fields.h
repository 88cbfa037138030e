// Little-endian field writers and readers of the platform protocol's message bodies,
// and a bounded reader for the reply handlers, which must never read past the bytes
// that arrived.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline void PutU16(uint8_t* dst, int16_t value) {
    const uint16_t v = uint16_t(value);
    dst[0] = uint8_t(v);
    dst[1] = uint8_t(v >> 8);
}
inline uint16_t GetU16(const uint8_t* src) { return uint16_t(src[0] | (src[1] << 8)); }

inline void PutU32(uint8_t* dst, int32_t value) {
    const uint32_t v = uint32_t(value);
    dst[0] = uint8_t(v);
    dst[1] = uint8_t(v >> 8);
    dst[2] = uint8_t(v >> 16);
    dst[3] = uint8_t(v >> 24);
}
inline uint32_t GetU32(const uint8_t* src) {
    return uint32_t(src[0]) | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16) |
           (uint32_t(src[3]) << 24);
}

inline void PutU64(uint8_t* dst, uint32_t low, uint32_t high) {
    PutU32(dst, int32_t(low));
    PutU32(dst + 4, int32_t(high));
}
inline uint64_t GetU64(const uint8_t* src) { return GetU32(src) | (uint64_t(GetU32(src + 4)) << 32); }

// Copies a zero-terminated UTF-16 text with its terminator. The destination holds
// `capacity` units; a longer text is cut and still terminated. Returns units copied
// without the terminator.
inline size_t CopyWideString(char16_t* dst, size_t capacity, const char16_t* src) {
    if (capacity == 0) return 0;
    size_t n = 0;
    if (src)
        while (n + 1 < capacity && src[n]) {
            dst[n] = src[n];
            ++n;
        }
    dst[n] = 0;
    return n;
}

// Reads fields from a body of known length. Every read checks the bytes left; after the
// first short read the reader stays failed and each later read gives false, so a
// handler can read all its fields and test ok() once.
class BodyReader {
public:
    BodyReader(const uint8_t* body, uint32_t length) : p_(body), left_(body ? length : 0) {}

    bool U8(uint8_t& out) {
        if (!Take(1)) return false;
        out = p_[-1];
        return true;
    }
    bool U16(uint16_t& out) {
        if (!Take(2)) return false;
        out = GetU16(p_ - 2);
        return true;
    }
    bool U32(uint32_t& out) {
        if (!Take(4)) return false;
        out = GetU32(p_ - 4);
        return true;
    }
    bool U64(uint64_t& out) {
        if (!Take(8)) return false;
        out = GetU64(p_ - 8);
        return true;
    }
    bool Bytes(void* out, uint32_t n) {
        if (!Take(n)) return false;
        if (n) std::memcpy(out, p_ - n, n);
        return true;
    }
    // A fixed field of `units` UTF-16 characters, stored zero-terminated in `out`
    // (which holds units + 1); the field may be full without a terminator.
    bool WideField(char16_t* out, uint32_t units) {
        if (uint64_t(units) * 2 > left_) return Fail();
        for (uint32_t i = 0; i < units; ++i) out[i] = char16_t(GetU16(p_ + 2 * i));
        out[units] = 0;
        p_ += 2 * units;
        left_ -= 2 * units;
        return true;
    }
    bool Skip(uint32_t n) { return Take(n); }

    const uint8_t* Here() const { return p_; }
    uint32_t Left() const { return left_; }
    bool ok() const { return ok_; }

private:
    bool Take(uint32_t n) {
        if (!ok_ || n > left_) return Fail();
        p_ += n;
        left_ -= n;
        return true;
    }
    bool Fail() {
        ok_ = false;
        left_ = 0;
        return false;
    }
    const uint8_t* p_;
    uint32_t left_;
    bool ok_ = true;
};
