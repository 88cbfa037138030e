// Update information: the settings value `updatebin`, Base64 of a DES-enciphered block of
// lettered entries that set the web base address, the updater's and announcement
// addresses, the ticket address and a backup login server.
//
// Block (little-endian, at most 2048 bytes): u32 CRC-32 of the block taken with these
// four bytes zero; 8 bytes not interpreted; i32 entry count; then the entries, each a
// NUL-terminated text: entry letter, flag letter, value. Flag 'F' forces the value, 'B'
// makes it a backup.
#pragma once
#include <cstdint>

struct ConfigData;

constexpr int kUpdateInfoBlockSize = 2048;

// The update information that files without one get: a valid block without entries,
// enciphered under kDefaultUpdateKey.
extern const char kDefaultUpdateBin[];

// Decodes record->updatebin under record->updateKey (kDefaultUpdateKey when empty) into
// the update-information fields. 0 applied; 1 rejected (bad Base64 or key, check value
// mismatch, an entry shorter than two characters, an entry that runs past the block or
// a value longer than its field): the fields are cleared, while announceurl and the
// server fields keep what earlier entries of the block forced.
int32_t DecodeUpdateInfo(ConfigData* record);

// Empties the update-information texts, sets their flags to 'N' and the backup port to -1;
// announceurl, updatebin and the server fields stay.
void ClearUpdateInfo(ConfigData* record);
