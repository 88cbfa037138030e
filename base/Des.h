// DES in ECB mode over 8-byte blocks, keyed by a text of 16 hexadecimal digits.
//
// The program's cipher function leaves out the permutation P of FIPS 46, so standard DES
// libraries do not read what it writes; everything the platform enciphers (update
// information, saved login) is in this form.
#pragma once
#include <cstdint>

// Result of a key text that is not exactly 16 hexadecimal digits.
constexpr uint32_t kDesBadKey = 4097;

// Checks a key text (first digit pair = most significant key byte): 0 or kDesBadKey. Each
// encrypt or decrypt call keys itself from its own text, so no key state is shared
// between threads.
uint32_t DesSetKey(const char* keyText);

// Zeroes ceil(length / 8) * 8 bytes of output, copies input into it and enciphers (or
// deciphers) every block in place. Output must hold the rounded-up length and must not
// overlap input. 0 on success; kDesBadKey leaves output untouched; a negative length
// or a missing buffer gives 1.
uint32_t DesEncrypt(const void* input, int32_t length, void* output, const char* keyText);
uint32_t DesDecrypt(const void* input, int32_t length, void* output, const char* keyText);

// Test hook: when on, the cipher function applies P as FIPS 46 does, so the published
// known-answer vectors can check the rest of the cipher. Off in the program.
void DesUseStandardPermutation(bool on);
