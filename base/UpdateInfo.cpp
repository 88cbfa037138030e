/*
 * Turns the record's updatebin text into update-information fields of the same record: Base64
 * decoding, DES deciphering under the record's key or the default one, a CRC-32 check, and then
 * the lettered entries applied in order. DecodeUpdateInfo clears the fields first, so the cleared
 * fields never keep a value from an earlier decode. Every rejection goes through Reject, which
 * clears them again before returning 1. ApplyEntry copies each value with Store, and a value that
 * does not fit its field rejects the whole block.
 */
#include "base/UpdateInfo.h"

#include <cstring>

#include "base/Base64.h"
#include "base/Checksums.h"
#include "base/Config.h"
#include "base/Des.h"

// A block with no entries (header text "TVXUPD37"), enciphered under the default key.
const char kDefaultUpdateBin[] = "bfb3PUOSJx8k+J7yyMQlqw==";

namespace {

uint32_t GetU32(const uint8_t* p) {
    // Little-endian: the bytes 0x10 0x00 0x00 0x00 read as 16.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Copies a value into a field; false when it does not fit with its NUL.
template <size_t N>
bool Store(char (&field)[N], const char* value, size_t length) {
    // With N of 8, a 7-character value fits and an 8-character one is refused, leaving the field
    // untouched.
    if (length >= N) return false;
    std::memcpy(field, value, length);
    field[length] = '\0';
    return true;
}

// Leading decimal number of text, as the port of an L entry; false when there is none.
bool LeadingNumber(const char* text, size_t length, int32_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    size_t digits = 0;
    // Reads digits up to the first non-digit, after at most one sign: "8080/x" gives 8080.
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) return false;
    }
    if (digits == 0) return false;
    *out = int32_t(negative ? -value : value);
    return true;
}

// Applies one entry; false when its value does not fit its field.
bool ApplyEntry(ConfigData* r, const char* entry, size_t length) {
    // The caller guarantees at least two characters. Letters compare in either case, and the
    // stored flags are upper-case.
    const char letter = Upper(entry[0]);
    const char flag = Upper(entry[1]);
    const char* value = entry + 2;
    const size_t n = length - 2;
    const bool forced = flag == 'F';
    switch (letter) {
        case 'A':
            if (!Store(r->announceAltUrl, value, n)) return false;
            r->announceAltFlag = uint8_t(flag);
            if (forced) Store(r->announceurl, value, n);
            return true;
        case 'J':
            // For J, P and T, only a forced entry stores its value; other entries are accepted and
            // leave the field as it is.
            return !forced || Store(r->installInfoUrl, value, n);
        case 'P':
            return !forced || Store(r->webBaseUrl, value, n);
        case 'T':
            return !forced || Store(r->ticketApiUrl, value, n);
        case 'U':
            // A forced U fills its own field and leaves updateInfoUrlFlag at its cleared 'N'.
            if (forced) return Store(r->updateInfoUrlForced, value, n);
            if (!Store(r->updateInfoUrlAlt, value, n)) return false;
            r->updateInfoUrlFlag = uint8_t(flag);
            return true;
        case 'L': {
            const char* colon = static_cast<const char*>(std::memchr(value, ':', n));
            // Example: the value "host:7000" (n 9) gives hostLength 4 and a port text of 9 - 4 - 1
            // = 4 characters; without a colon, the whole value is the host.
            size_t hostLength = colon ? size_t(colon - value) : n;
            if (!Store(r->backupServerHost, value, hostLength)) return false;
            // A port that does not parse leaves backupServerPort as it was: -1 after clearing, or
            // an earlier L entry's port.
            if (colon) LeadingNumber(colon + 1, n - hostLength - 1, &r->backupServerPort);
            r->backupServerFlag = uint8_t(flag);
            if (forced) {
                // The backup becomes every configured login server.
                std::memcpy(r->serverHost, r->backupServerHost, sizeof r->serverHost);
                r->serverPort = r->backupServerPort;
                // Clamped so that a serverCount above the array size cannot run past serverIps.
                int count = r->serverCount < kConfigServers ? r->serverCount : kConfigServers;
                for (int i = 0; i < count; ++i) {
                    std::memcpy(r->serverIps[i], r->backupServerHost, sizeof r->serverIps[i]);
                    r->serverPorts[i] = r->backupServerPort;
                }
            }
            return true;
        }
        default:
            return true;  // unknown letters still count as entries
    }
}

int32_t Reject(ConfigData* record) {
    ClearUpdateInfo(record);
    return 1;
}

}  // namespace

void ClearUpdateInfo(ConfigData* r) {
    if (!r) return;
    r->announceAltUrl[0] = '\0';
    r->updateInfoUrlForced[0] = '\0';
    r->updateInfoUrlAlt[0] = '\0';
    r->backupServerHost[0] = '\0';
    r->webBaseUrl[0] = '\0';
    r->installInfoUrl[0] = '\0';
    r->ticketApiUrl[0] = '\0';
    r->announceAltFlag = 'N';
    r->updateInfoUrlFlag = 'N';
    r->backupServerFlag = 'N';
    r->backupServerPort = -1;
}

int32_t DecodeUpdateInfo(ConfigData* r) {
    if (!r) return 1;
    ClearUpdateInfo(r);
    uint8_t coded[kUpdateInfoBlockSize] = {};
    uint8_t block[kUpdateInfoBlockSize] = {};
    uint32_t length = sizeof coded;
    if (Base64Decode(r->updatebin, int32_t(strnlen(r->updatebin, sizeof r->updatebin)), coded, &length) != 0)
        return Reject(r);
    // The record's key is used only when it is non-empty and has a NUL within its array; otherwise
    // kDefaultUpdateKey is used.
    const bool ownKey = r->updateKey[0] != '\0' && std::memchr(r->updateKey, 0, sizeof r->updateKey);
    if (DesDecrypt(coded, int32_t(length), block, ownKey ? r->updateKey : kDefaultUpdateKey) != 0)
        return Reject(r);

    const uint32_t check = GetU32(block);
    // The check value was taken with its own four bytes zero, so they are zeroed before the CRC is
    // recomputed over the deciphered length.
    std::memset(block, 0, 4);
    if (Crc32(block, int32_t(length)) != check) return Reject(r);

    // Deciphered bytes end at the last whole block; everything after is zero.
    const size_t end = (size_t(length) + 7) / 8 * 8;
    // The count follows the check value and the eight uninterpreted bytes, and the entries start
    // at 16. A negative count applies no entries and still returns 0.
    const int32_t count = int32_t(GetU32(block + 12));
    size_t at = 16;
    for (int32_t i = 0; i < count; ++i) {
        if (at >= end) return Reject(r);
        const void* nul = std::memchr(block + at, 0, end - at);
        if (!nul) return Reject(r);  // the entry runs past the block
        size_t n = size_t(static_cast<const uint8_t*>(nul) - (block + at));
        if (n < 2) return Reject(r);
        if (!ApplyEntry(r, reinterpret_cast<const char*>(block + at), n)) return Reject(r);
        // Steps past the entry and its NUL; bytes after the counted entries are never read.
        at += n + 1;
    }
    return 0;
}
