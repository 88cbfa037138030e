// Context blobs {u32 length, bytes}: what a request carries to its handler and callback.
#pragma once
#include <cstdint>
#include <vector>

// A blob holding `data`.
std::vector<uint8_t> MakeContextBlob(const void* data, uint32_t length);
// An owned copy of a blob (4 + its length bytes); empty for nullptr.
std::vector<uint8_t> CopyContextBlob(const uint8_t* blob);
