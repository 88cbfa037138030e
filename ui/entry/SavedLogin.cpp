/*
 * Stores one saved login in User.dat as a fixed-size DES-encrypted record. The record holds a
 * version word, four zero bytes, then user and password fields of kSavedLoginChars UTF-16LE units
 * each. SaveLogin builds, encrypts and writes this record readable by its owner only.
 * LoadSavedLogin accepts it only when the size, the decryption and the version all check out. Both
 * use the configured key, or the default key when the configured one is empty or unterminated.
 */
#include "ui/entry/SavedLogin.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "base/Config.h"
#include "base/Des.h"

const char kUserDatFile[] = "User.dat";

namespace {

constexpr uint32_t kVersion = 1;
constexpr size_t kUserOffset = 8;
// The user field starts at byte 8 and the password field follows it. The static_assert ties the
// sum to kUserDatSize.
constexpr size_t kPasswordOffset = kUserOffset + kSavedLoginChars * 2;
static_assert(kPasswordOffset + kSavedLoginChars * 2 == kUserDatSize, "record layout");

const char* Key() {
    const char* key = g_config.savedLoginKey;
    // The key counts as set only when its first byte is non-zero and a terminator lies within its
    // array.
    const bool set = key[0] != '\0' && std::memchr(key, 0, sizeof g_config.savedLoginKey);
    return set ? key : kDefaultSavedLoginKey;
}

void PutU32(uint8_t* p, uint32_t v) {
    // Little-endian, so 1 is written as 01 00 00 00.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// At most 63 characters, so the field keeps its terminator.
void PutText(uint8_t* field, const char16_t* text) {
    // Stops at kSavedLoginChars minus one units. The zero-initialised record leaves the rest as
    // terminators.
    for (size_t i = 0; text && i + 1 < kSavedLoginChars && text[i]; ++i) {
        field[2 * i] = uint8_t(text[i]);
        field[2 * i + 1] = uint8_t(text[i] >> 8);
    }
}

// The field's text up to its terminator; the last unit is taken as the terminator.
void GetText(const uint8_t* field, char16_t* out) {
    size_t i = 0;
    // `out` needs kSavedLoginChars units. A field without a terminator is cut at its last unit.
    for (; i + 1 < kSavedLoginChars; ++i) {
        out[i] = char16_t(field[2 * i] | field[2 * i + 1] << 8);
        if (!out[i]) break;
    }
    out[i] = u'\0';
}

}  // namespace

uint32_t LoadSavedLogin(char16_t* user, char16_t* password) {
    if (!user || !password) return 1;
    std::vector<uint8_t> coded;
    uint8_t plain[kUserDatSize];
    // A file of any length other than kUserDatSize is refused before decryption.
    if (platform::ReadWholeFile(kUserDatFile, &coded, kUserDatSize) &&
        coded.size() == kUserDatSize &&
        DesDecrypt(coded.data(), int32_t(kUserDatSize), plain, Key()) == 0 &&
        GetU32(plain) == kVersion) {
        GetText(plain + kUserOffset, user);
        GetText(plain + kPasswordOffset, password);
        explicit_bzero(plain, sizeof plain);
        return 0;
    }
    explicit_bzero(plain, sizeof plain);  // a wrong version may still be a deciphered password
    // Every failure returns 1 with both outputs emptied.
    user[0] = u'\0';
    password[0] = u'\0';
    return 1;
}

uint32_t SaveLogin(const char16_t* user, const char16_t* password) {
    uint8_t plain[kUserDatSize] = {};
    PutU32(plain, kVersion);
    PutU32(plain + 4, 0);
    PutText(plain + kUserOffset, user);
    PutText(plain + kPasswordOffset, password);
    uint8_t coded[kUserDatSize];
    const uint32_t result = DesEncrypt(plain, int32_t(kUserDatSize), coded, Key());
    explicit_bzero(plain, sizeof plain);  // a plain memset of a dead buffer may be left out
    if (result != 0) return 1;
    // Returns 0 only when both the encryption and the write succeed.
    return platform::WriteFileReplacing(kUserDatFile, coded, kUserDatSize, nullptr,
                                        platform::FileAccess::OwnerOnly) ? 0 : 1;
}
