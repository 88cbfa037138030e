// MD5 (RFC 1321) for signing web queries, and the program's one CRC-32.
#pragma once
#include <cstdint>

struct Md5Context {
    uint32_t bitCount[2];  // low word first
    uint32_t state[4];
    uint8_t block[64];
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* data, uint32_t length);
void Md5Final(Md5Context* ctx, uint8_t digest[16]);
// Lower-case hexadecimal, high nibble first, NUL-terminated (33 bytes).
void Md5ToHex(const uint8_t digest[16], char out[33]);

// CRC-32, polynomial 0x04C11DB7, most significant bit first, initial value 0, no final XOR.
// A length of 0 or below gives 0.
uint32_t Crc32(const void* bytes, int32_t length);
