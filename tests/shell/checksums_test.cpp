/*
 * Checks the MD5 and CRC-32 routines against fixed digests and check values, feeding MD5 both
 * whole and in pieces and comparing CRC-32 with a bit-by-bit reference over many lengths and start
 * offsets.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Checksums.h"

namespace {

std::string Md5Hex(const std::string& text, size_t chunk = 0) {
    Md5Context ctx;
    Md5Init(&ctx);
    // A chunk of zero means one update with the whole text. An empty text makes no update at all,
    // so Md5Final alone must give the empty digest.
    if (chunk == 0) chunk = text.size() ? text.size() : 1;
    // With chunk 7, the 80-digit case takes twelve updates: eleven of 7 bytes and one of 3.
    for (size_t i = 0; i < text.size(); i += chunk)
        Md5Update(&ctx, text.data() + i, uint32_t(std::min(chunk, text.size() - i)));
    uint8_t digest[16];
    Md5Final(&ctx, digest);
    // This holds 32 hex digits plus the terminator that the string conversion on return relies on.
    char hex[33];
    Md5ToHex(digest, hex);
    return hex;
}

TEST(Md5, Rfc1321Suite) {
    struct Case { const char* text; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
        // Fed in pieces that straddle the 64-byte blocks, the digest is the same.
        EXPECT_EQ(Md5Hex(c.text, 7), c.digest) << c.text;
    }
}

TEST(Md5, PaddingBoundaries) {
    // 55, 56 and 64 bytes move the length field into a block of its own.
    EXPECT_EQ(Md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Crc32, CheckValuesAndDegenerateLengths) {
    EXPECT_EQ(Crc32("123456789", 9), 0x89A1897Fu);
    EXPECT_EQ(Crc32("abc", 3), 0x2C17398Cu);
    EXPECT_EQ(Crc32("abc", 0), 0u);
    // A negative length is expected to act like zero and give the empty checksum.
    EXPECT_EQ(Crc32("abc", -5), 0u);
    EXPECT_EQ(Crc32(nullptr, 3), 0u);
}

TEST(Crc32, AgreesWithBitwiseDefinitionAtEveryAlignment) {
    // The bit-by-bit register, as the checksum is defined.
    auto reference = [](const uint8_t* p, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v ^= uint32_t(p[i]) << 24;
            // Shifts MSB first with polynomial 0x04C11DB7, starting at 0, with no reflection and
            // no final XOR.
            for (int bit = 0; bit < 8; ++bit) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
        }
        return v;
    };
    uint8_t data[300];
    uint32_t x = 7;
    // A fixed linear congruential generator keeps its top byte each step, so the same 300 bytes
    // come back on every run.
    for (auto& b : data) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    // Offsets 0 to 3 cover each start position modulo 4. Lengths step by 7 from 0 while they fit
    // in the buffer.
    for (size_t offset = 0; offset < 4; ++offset)
        for (size_t n = 0; n + offset <= sizeof data; n += 7)
            ASSERT_EQ(Crc32(data + offset, int32_t(n)), reference(data + offset, n)) << offset << " " << n;
}

}  // namespace
