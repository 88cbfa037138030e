#include "net/Zlib.h"

#include <string.h>
#include <zlib.h>

#include <cstdlib>

#include "base/DeadStack.h"

namespace {

struct Deflater {
    z_stream z{};
    bool ready = deflateInit(&z, 1) == Z_OK;
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

struct Inflater {
    z_stream z{};
    bool ready = inflateInit(&z) == Z_OK;
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

// zlib's memory for a secret stream: each block remembers its size and is wiped when freed.
constexpr size_t kBlockHeader = 16;  // keeps zlib's alignment

voidpf WipingAlloc(voidpf, uInt items, uInt size) {
    const size_t bytes = size_t(items) * size;
    auto* block = static_cast<uint8_t*>(std::calloc(1, bytes + kBlockHeader));
    if (!block) return Z_NULL;
    memcpy(block, &bytes, sizeof bytes);
    return block + kBlockHeader;
}

void WipingFree(voidpf, voidpf address) {
    if (!address) return;
    uint8_t* block = static_cast<uint8_t*>(address) - kBlockHeader;
    size_t bytes = 0;
    memcpy(&bytes, block, sizeof bytes);
    explicit_bzero(block, bytes + kBlockHeader);
    std::free(block);
}

}  // namespace

bool DeflateSecret(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
    z_stream z{};
    z.zalloc = WipingAlloc;
    z.zfree = WipingFree;
    if (deflateInit(&z, 1) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inLength;
    z.next_out = out;
    z.avail_out = *outLength;
    const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
    // The C library's copy of the input into the window left it in vector registers, which
    // the network thread would otherwise keep and save to its stack at its next first call
    // of an imported function (deflateEnd's own, or any later).
    WipeVectorRegisters();
    if (ok) *outLength = uint32_t(z.total_out);
    deflateEnd(&z);
    return ok;
}

bool DeflateFast(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
    thread_local Deflater d;
    if (!d.ready || deflateReset(&d.z) != Z_OK) return false;
    d.z.next_in = const_cast<Bytef*>(in);
    d.z.avail_in = inLength;
    d.z.next_out = out;
    d.z.avail_out = *outLength;
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) return false;
    *outLength = uint32_t(d.z.total_out);
    return true;
}

bool InflateWhole(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
    thread_local Inflater f;
    if (!f.ready || inflateReset(&f.z) != Z_OK) return false;
    f.z.next_in = const_cast<Bytef*>(in);
    f.z.avail_in = inLength;
    f.z.next_out = out;
    f.z.avail_out = *outLength;
    if (inflate(&f.z, Z_FINISH) != Z_STREAM_END) return false;
    *outLength = uint32_t(f.z.total_out);
    return true;
}
