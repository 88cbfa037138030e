// The pixel helpers of the game video output, free of any device: packers, texture
// sizes and the Scale2x filter.
#include "emuvs/GameVideo.h"

namespace {

// Plain per-pixel code that the compiler may vectorise; the ends of the row, whose
// missing neighbour is the pixel itself, are done apart so the inner loop has no tests.
template <typename Pixel>
inline void Scale2xPixel(Pixel* upper, Pixel* lower, Pixel b, Pixel d, Pixel e, Pixel f, Pixel h) {
    const bool edge = b != h && d != f;
    upper[0] = edge && d == b ? d : e;
    upper[1] = edge && b == f ? f : e;
    lower[0] = edge && d == h ? d : e;
    lower[1] = edge && h == f ? f : e;
}

template <typename Pixel>
void Scale2xRow(Pixel* __restrict upper, Pixel* __restrict lower, const Pixel* above, const Pixel* row,
                const Pixel* below, int32_t count) {
    if (count <= 0) return;
    if (count == 1) {
        Scale2xPixel(upper, lower, above[0], row[0], row[0], row[0], below[0]);
        return;
    }
    Scale2xPixel(upper, lower, above[0], row[0], row[0], row[1], below[0]);
    for (int32_t i = 1; i < count - 1; ++i)
        Scale2xPixel(upper + 2 * i, lower + 2 * i, above[i], row[i - 1], row[i], row[i + 1], below[i]);
    const int32_t last = count - 1;
    Scale2xPixel(upper + 2 * last, lower + 2 * last, above[last], row[last - 1], row[last], row[last], below[last]);
}

}  // namespace

uint32_t PackRgb555(uint32_t red, uint32_t green, uint32_t blue) {
    return ((blue & 0xFF) >> 3) | ((green & 0xF8) << 2) | ((red & 0xF8) << 7);
}

uint32_t PackRgb888(uint32_t red, uint32_t green, uint32_t blue) {
    return (blue & 0xFF) | ((green & 0xFF) << 8) | ((red & 0xFF) << 16);
}

int32_t NextPowerOfTwo(int32_t n) {
    int32_t p = 2;
    while (p < n) {
        if (p > (1 << 29)) return 0;
        p <<= 1;
    }
    return p;
}

void Scale2x16(uint16_t* upper, uint16_t* lower, const uint16_t* above, const uint16_t* row, const uint16_t* below,
               int32_t count) {
    Scale2xRow(upper, lower, above, row, below, count);
}

void Scale2x32(uint32_t* upper, uint32_t* lower, const uint32_t* above, const uint32_t* row, const uint32_t* below,
               int32_t count) {
    Scale2xRow(upper, lower, above, row, below, count);
}
