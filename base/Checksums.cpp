/*
 * Computes MD5 digests in a stream, and CRC-32 checksums. An Md5Context goes through Md5Init, any
 * number of Md5Update calls, then Md5Final. Update buffers bytes in block and runs Md5Transform on
 * each complete 64-byte block, while bitCount keeps the total length that Final appends after the
 * padding. Crc32 stands apart and works from lookup tables that are built once, on first use.
 */
#include "base/Checksums.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads the block as sixteen little-endian words and runs 64 steps in four rounds of 16. Each
// round has its own mixing function f and its own order g of message words, and the result is
// added into state.
void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) { f = (b & c) | (~b & d); g = i; }
        else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
        else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
        else { f = c ^ (b | ~d); g = (7 * i) % 16; }
        uint32_t next = b + Rotl(a + f + K[i] + x[g], R[i]);
        a = d; d = c; c = b; b = next;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
}

// Slicing by 16: table[0] is the byte-at-a-time table (entry i is the register after the
// byte i, in its top 8 bits, has gone through 8 steps); table[k] advances table[k-1] by
// one more zero byte, so sixteen input bytes fold in with sixteen look-ups.
struct CrcTables {
    uint32_t t[16][256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[0][i] = r;
        }
        for (int k = 1; k < 16; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};

inline uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

void Md5Init(Md5Context* ctx) {
    ctx->bitCount[0] = ctx->bitCount[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    std::memset(ctx->block, 0, sizeof ctx->block);
}

void Md5Update(Md5Context* ctx, const void* data, uint32_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // used is the number of bytes already buffered: the byte count modulo 64, taken before the
    // count grows.
    uint32_t used = (ctx->bitCount[0] >> 3) & 63;
    // The 64-bit bit count is held in two words: a carry out of the low word, and length >> 29,
    // which adds the top bits of length * 8 that the shift dropped.
    uint32_t low = ctx->bitCount[0] + (length << 3);
    if (low < ctx->bitCount[0]) ++ctx->bitCount[1];
    ctx->bitCount[0] = low;
    ctx->bitCount[1] += length >> 29;
    uint32_t room = 64 - used;
    uint32_t i = 0;
    // Example: 10 bytes buffered and 100 arriving give room 54. That fills the block, which is
    // transformed; no further whole block fits, since 54 + 63 is not below 100, so the last 46
    // bytes are buffered from offset 0.
    if (length >= room) {
        std::memcpy(ctx->block + used, in, room);
        Md5Transform(ctx->state, ctx->block);
        for (i = room; i + 63 < length; i += 64) Md5Transform(ctx->state, in + i);
        used = 0;
    }
    std::memcpy(ctx->block + used, in + i, length - i);
}

void Md5Final(Md5Context* ctx, uint8_t digest[16]) {
    // The length is taken before padding because the padding's own Md5Update calls advance
    // bitCount.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(ctx->bitCount[0] >> (8 * i));
        bits[4 + i] = uint8_t(ctx->bitCount[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    uint32_t used = (ctx->bitCount[0] >> 3) & 63;
    // Pads to 56 modulo 64 so that the 8-byte length ends a block. With used 10 the pad is 46
    // bytes. With used 60 the pad is 60 bytes, which reaches 120, and the length then completes a
    // second block.
    uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    Md5Update(ctx, kPadding, padLength);
    Md5Update(ctx, bits, 8);
    // Each state word is written low byte first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(ctx->state[i] >> (8 * j));
}

void Md5ToHex(const uint8_t digest[16], char out[33]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = 0;
}

uint32_t Crc32(const void* bytes, int32_t length) {
    // A function-local static: the tables are built on the first call, even one with null or empty
    // input, and the language makes that initialisation happen once across threads.
    static const CrcTables tables;
    const auto& t = tables.t;
    if (!bytes || length <= 0) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t n = size_t(length);
    uint32_t v = 0;
    for (; n >= 16; n -= 16, p += 16) {
        // The register works most significant bit first, so words are read big-endian and the
        // register is XORed into the first one. The byte that stands j places from the end of the
        // sixteen is looked up in table j.
        uint32_t a = v ^ BigEndian32(p);
        uint32_t b = BigEndian32(p + 4), c = BigEndian32(p + 8), d = BigEndian32(p + 12);
        v = t[15][a >> 24] ^ t[14][(a >> 16) & 255] ^ t[13][(a >> 8) & 255] ^ t[12][a & 255] ^
            t[11][b >> 24] ^ t[10][(b >> 16) & 255] ^ t[9][(b >> 8) & 255] ^ t[8][b & 255] ^
            t[7][c >> 24] ^ t[6][(c >> 16) & 255] ^ t[5][(c >> 8) & 255] ^ t[4][c & 255] ^
            t[3][d >> 24] ^ t[2][(d >> 16) & 255] ^ t[1][(d >> 8) & 255] ^ t[0][d & 255];
    }
    // Any remaining bytes, fewer than 16, go through the byte-at-a-time table.
    for (; n > 0; --n, ++p) v = (v << 8) ^ t[0][(v >> 24) ^ *p];
    return v;
}
