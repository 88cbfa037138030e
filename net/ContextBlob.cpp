/*
 * Builds context blobs as a u32 length prefix followed by the bytes, and copies them whole.
 */
#include "net/ContextBlob.h"

#include <cstring>

#include "net/Fields.h"

std::vector<uint8_t> MakeContextBlob(const void* data, uint32_t length) {
    std::vector<uint8_t> blob(4 + size_t(length));
    PutU32(blob.data(), int32_t(length));
    if (length) std::memcpy(blob.data() + 4, data, length);
    return blob;
}

std::vector<uint8_t> CopyContextBlob(const uint8_t* blob) {
    if (!blob) return {};
    // The copy's size comes from the blob's own length prefix.
    return std::vector<uint8_t>(blob, blob + 4 + size_t(GetU32(blob)));
}
