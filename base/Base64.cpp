/*
 * Encodes bytes as Base64 text with a line feed after every 72 characters, and decodes such text
 * back. The decoder skips every character outside the alphabet, so line breaks in its input do no
 * harm. Value is the decoder's character map; the encoder reads kAlphabet directly.
 */
#include "base/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLine = 72;

// Value of a kept character, -1 for one that is skipped.
int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' counts as a kept character worth 0, so padding completes the last group of four; the
    // decoder drops the extra bytes afterwards.
    if (c == '=') return 0;
    return -1;
}

}  // namespace

uint64_t Base64EncodeNeeds(uint32_t length) {
    // Example: length 3 gives n = 8 and a request of 8 + 0 + 1 = 9, although the encoder writes
    // only four characters, a line feed and the NUL.
    uint64_t n = uint64_t(length) * 4 / 3 + 4;
    return n + n / kLine + 1;
}

uint32_t Base64Encode(const void* data, uint32_t length, char* output, int32_t* outputSize) {
    if (!output || !outputSize || *outputSize < 0 || uint64_t(*outputSize) < Base64EncodeNeeds(length))
        return 1;
    if (length > 0 && !data) return 1;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    int32_t at = 0, onLine = 0;
    for (uint32_t i = 0; i < length; i += 3) {
        uint32_t rest = length - i;
        uint32_t group = uint32_t(in[i]) << 16;
        if (rest > 1) group |= uint32_t(in[i + 1]) << 8;
        if (rest > 2) group |= in[i + 2];
        output[at++] = kAlphabet[(group >> 18) & 63];
        output[at++] = kAlphabet[(group >> 12) & 63];
        // A short last group is padded with '=': four input bytes give one full group, then one
        // byte that becomes two characters and "==".
        output[at++] = rest > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        output[at++] = rest > 2 ? kAlphabet[group & 63] : '=';
        onLine += 4;
        if (onLine == kLine) {
            output[at++] = '\n';
            onLine = 0;
        }
    }
    // Ends a part-filled last line; an empty input writes only the NUL.
    if (onLine > 0) output[at++] = '\n';
    output[at] = '\0';
    *outputSize = at;
    return 0;
}

uint32_t Base64Decode(const char* text, int32_t length, void* output, uint32_t* outputSize) {
    if (!text || length <= 0) return 1;
    uint64_t kept = 0;
    for (int32_t i = 0; i < length; ++i)
        if (Value(text[i]) >= 0) ++kept;
    if (kept == 0 || kept % 4 != 0) return 1;
    uint64_t bytes = kept / 4 * 3;
    if (!output || !outputSize || *outputSize < bytes) return 1;
    uint8_t* out = static_cast<uint8_t*>(output);
    uint64_t at = 0;
    uint32_t group = 0;
    int inGroup = 0;
    char last[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < length; ++i) {
        int v = Value(text[i]);
        if (v < 0) continue;
        last[inGroup] = text[i];
        group = (group << 6) | uint32_t(v);
        if (++inGroup == 4) {
            out[at++] = uint8_t(group >> 16);
            out[at++] = uint8_t(group >> 8);
            out[at++] = uint8_t(group);
            group = 0;
            inGroup = 0;
        }
    }
    // The kept count is a multiple of four, so last ends holding the final group; "xx==" takes at
    // from 3 down to 1.
    if (last[2] == '=')
        at -= 2;
    else if (last[3] == '=')
        at -= 1;
    *outputSize = uint32_t(at);
    return 0;
}
