#include "net/Zlib.h"

#include <zlib.h>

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

}  // namespace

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
