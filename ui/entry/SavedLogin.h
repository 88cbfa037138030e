// The saved login "User.dat" in the working folder (the program's folder): the user name of
// the last login and, when the user keeps it, the password, for the login window's fields.
//
// The file is exactly 264 bytes: the record {u32 version 1, u32 0, char16 user[64],
// char16 password[64]} (little-endian, texts zero-filled) enciphered whole with the
// program's DES under the key text of the settings (g_config.savedLoginKey; the built-in
// kDefaultSavedLoginKey when it is empty), so files written by earlier versions still read.
// Anyone with the program can decipher it, so it is written readable by its owner only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSavedLoginChars = 64;   // per text, terminator included
constexpr size_t kUserDatSize = 264;
extern const char kUserDatFile[];         // "User.dat"

// Fills user and password (each kSavedLoginChars units) and returns 0; 1 with both empty
// when the file is missing, not 264 bytes, does not decipher or has another version.
// 1 and nothing touched when either buffer is missing.
uint32_t LoadSavedLogin(char16_t* user, char16_t* password);

// Replaces the file by a complete new one; a missing text is stored empty, a longer one is
// cut to 63 characters. 0 written; 1 when the key is refused or the file cannot be written
// (the old file is then left as it was).
uint32_t SaveLogin(const char16_t* user, const char16_t* password);

