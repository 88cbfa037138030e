// Base64 (RFC 4648 alphabet, "=" padding) with a line feed after every 72 characters.
#pragma once
#include <cstdint>

// Room the encoder asks for: n = length * 4 / 3 + 4 plus n / 72, and one more for the NUL.
uint64_t Base64EncodeNeeds(uint32_t length);

// Writes the text and a NUL; *outputSize in: the buffer's size, out: characters written
// (NUL not counted). 1, with nothing written, when output or outputSize is missing or
// *outputSize is below Base64EncodeNeeds(length).
uint32_t Base64Encode(const void* data, uint32_t length, char* output, int32_t* outputSize);

// Skips every character outside the alphabet and "=" ("=" decodes as 0 wherever it
// stands). Fails (1) on no kept character, a kept count that is not a multiple of four,
// or a buffer below count / 4 * 3 bytes; otherwise 0 with *outputSize the bytes written,
// less one or two when the last group is padded.
uint32_t Base64Decode(const char* text, int32_t length, void* output, uint32_t* outputSize);
