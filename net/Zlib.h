// zlib at level 1 and its inverse on streams kept per thread, so a datagram costs no
// allocation (compress2 and uncompress set up a new stream each call). The bytes are
// those of compress2(level 1) and the results those of uncompress.
#pragma once
#include <cstdint>

// Compresses into out[0..*outLength); on success *outLength is the stream's length.
bool DeflateFast(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
// The same bytes for an input that holds a secret (a password): a stream of its own whose
// memory (the window keeps the input) is wiped when it ends, so no copy stays behind.
bool DeflateSecret(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
// Decompresses one whole stream; false when it is corrupt, cut short or does not fit.
bool InflateWhole(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
