// The device-free parts of the game video output: packers, texture sizes, Scale2x, the
// destination rectangle and the redraw divisor; and the output on Irrlicht's null device,
// which keeps the picture in memory.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <irrlicht.h>

#include "emuvs/GameVideo.h"
#include "base/TimerManager.h"

namespace {

TEST(GameVideoPixels, Packers) {
    // RGB555 keeps the top five bits of each channel as r << 10 | g << 5 | b. For example, (8, 16,
    // 24) becomes (1, 2, 3), which is 0x400 | 0x40 | 0x3 = 0x0443.
    struct Case { uint32_t r, g, b, rgb555, rgb888; } cases[] = {
        {0, 0, 0, 0x0000, 0x000000},
        {255, 255, 255, 0x7FFF, 0xFFFFFF},
        {255, 0, 0, 0x7C00, 0xFF0000},
        {0, 255, 0, 0x03E0, 0x00FF00},
        {0, 0, 255, 0x001F, 0x0000FF},
        {7, 7, 7, 0x0000, 0x070707},       // below one 5-bit step
        {8, 16, 24, 0x0443, 0x081018},
        {0x12, 0x34, 0x56, 0x08CA, 0x123456},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rgb555, PackRgb555(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(c.rgb888, PackRgb888(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(GameVideoPixels, NextPowerOfTwoStartsAtTwo) {
    // Anything below 2 gives 2, and anything above 1 << 30 gives 0, since the next power of two
    // would not fit in int32.
    struct Case { int32_t n, p; } cases[] = {
        {-5, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 4}, {224, 256}, {304, 512}, {448, 512}, {608, 1024},
        {1024, 1024}, {1025, 2048}, {1 << 30, 1 << 30}, {(1 << 30) + 1, 0}, {0x7FFFFFFF, 0}};
    for (const Case& c : cases) EXPECT_EQ(c.p, NextPowerOfTwo(c.n)) << c.n;
}

// Scale2x written out plainly over a whole picture, edges replicated.
template <typename Pixel>
std::vector<Pixel> ReferenceScale2x(const std::vector<Pixel>& src, int w, int h) {
    std::vector<Pixel> out(size_t(4 * w * h));
    auto at = [&](int x, int y) {
        // Neighbours outside the picture are clamped to the nearest edge pixel.
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        return src[size_t(y * w + x)];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // b, d, f and hh are the pixels above, left, right and below e; hh is used because h
            // already holds the height.
            const Pixel b = at(x, y - 1), d = at(x - 1, y), e = at(x, y), f = at(x + 1, y), hh = at(x, y + 1);
            Pixel e0 = e, e1 = e, e2 = e, e3 = e;
            // Corners are rounded only when the vertical and horizontal neighbours both differ.
            // Otherwise all four output pixels copy e, which keeps flat areas and straight edges
            // unchanged.
            if (b != hh && d != f) {
                e0 = d == b ? d : e;
                e1 = b == f ? f : e;
                e2 = d == hh ? d : e;
                e3 = hh == f ? f : e;
            }
            // Source pixel (x, y) becomes the 2x2 block whose top-left corner is (2x, 2y) in the
            // output, which is 2w wide.
            const size_t top = size_t(2 * y) * size_t(2 * w) + size_t(2 * x);
            out[top] = e0;
            out[top + 1] = e1;
            out[top + size_t(2 * w)] = e2;
            out[top + size_t(2 * w) + 1] = e3;
        }
    return out;
}

template <typename Pixel, typename Kernel>
std::vector<Pixel> RowScale2x(const std::vector<Pixel>& src, int w, int h, Kernel kernel) {
    // The output is filled with the marker 0xABCD, so any pixel the kernel fails to write makes
    // the comparison fail.
    std::vector<Pixel> out(size_t(4 * w * h), Pixel(0xABCD));
    for (int y = 0; y < h; ++y) {
        const Pixel* row = &src[size_t(y * w)];
        // At the top and bottom rows the row itself is passed as its missing neighbour, which
        // matches the reference's clamping.
        const Pixel* above = y > 0 ? row - w : row;
        const Pixel* below = y + 1 < h ? row + w : row;
        Pixel* upper = &out[size_t(2 * y) * size_t(2 * w)];
        // The kernel writes two output rows, the second starting 2w after the first, from the rows
        // above, at and below.
        kernel(upper, upper + 2 * w, above, row, below, w);
    }
    return out;
}

TEST(GameVideoPixels, Scale2xMatchesTheRuleOnRandomPictures) {
    // A fixed seed makes the random pictures the same on every run.
    std::mt19937 rng(1234);
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {5, 7}, {8, 8}, {17, 9}, {304, 224}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        // Few colours, so that neighbours are often equal and every branch runs.
        for (uint32_t colours : {2u, 3u, 5u}) {
            std::uniform_int_distribution<uint32_t> pick(0, colours - 1);
            std::vector<uint16_t> p16(size_t(w * h));
            std::vector<uint32_t> p32(size_t(w * h));
            for (size_t i = 0; i < p16.size(); ++i) {
                const uint32_t c = pick(rng);
                // Each colour index gets a distinct pixel value in both the 16-bit and the 32-bit
                // picture.
                p16[i] = uint16_t(0x1111u * c);
                p32[i] = 0x01010101u * c * 37u;
            }
            EXPECT_EQ(ReferenceScale2x(p16, w, h), RowScale2x(p16, w, h, &Scale2x16)) << w << "x" << h;
            EXPECT_EQ(ReferenceScale2x(p32, w, h), RowScale2x(p32, w, h, &Scale2x32)) << w << "x" << h;
        }
    }
}

TEST(GameVideoPixels, Scale2xRoundsACornerAndLeavesFlatAreas) {
    // A 3x3 picture: a diagonal edge between 1s (top left) and 0s.
    const std::vector<uint16_t> src = {1, 1, 0,
                                       1, 0, 0,
                                       0, 0, 0};
    // The centre 0 has 1 above and left, and 0 right and below, so only its top-left output pixel
    // takes the 1. That pixel is (2, 2) here, and it rounds the corner.
    const std::vector<uint16_t> expected = {1, 1, 1, 1, 0, 0,
                                            1, 1, 1, 0, 0, 0,
                                            1, 1, 1, 0, 0, 0,
                                            1, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, RowScale2x(src, 3, 3, &Scale2x16));
}

class VideoRules : public ::testing::Test {
protected:
    void TearDown() override {
        SetGameViewport(0, 0, 0, 0, 0);
        SetGameOnlyView(0);
        SetRedrawRateHook(nullptr);
    }
};

TEST_F(VideoRules, DestinationRectangle) {
    // Without a viewport the rectangle is 620x460 from the origin, whatever the client size. The
    // fields are left, top, right and bottom: 10 + 320 = 330 and 20 + 240 = 260.
    EXPECT_EQ((GameVideoRect{0, 0, 620, 460}), GameDestinationRect(1024, 768));
    SetGameViewport(10, 20, 320, 240, 1);
    EXPECT_EQ((GameVideoRect{10, 20, 330, 260}), GameDestinationRect(1024, 768));
    SetGameViewport(10, 20, 320, 240, 0);
    EXPECT_EQ((GameVideoRect{0, 0, 620, 460}), GameDestinationRect(1024, 768));
    // The game-only view wins over the viewport.
    SetGameViewport(102, 103, 415, 263, 1);
    SetGameOnlyView(1);
    EXPECT_EQ(1, IsGameOnlyView());
    EXPECT_EQ((GameVideoRect{0, 0, 1024, 768}), GameDestinationRect(1024, 768));
    // When the client size is given as 0x0, the game-only view uses 800x600.
    EXPECT_EQ((GameVideoRect{0, 0, 800, 600}), GameDestinationRect(0, 0));  // client area unknown
    SetGameOnlyView(0);
    EXPECT_EQ((GameVideoRect{102, 103, 517, 366}), GameDestinationRect(1024, 768));
}

uint8_t g_busy = 1;
int g_asked = 0;
// The hook counts its calls, so the test can see when the divisor does not ask it.
uint8_t Hook() {
    ++g_asked;
    return g_busy;
}

TEST_F(VideoRules, RedrawDivisor) {
    // Busy (1) or no hook gives 3, idle (0) gives 7, and true gives 1 without calling the hook.
    EXPECT_EQ(3, GameRedrawDivisor(false));  // no hook
    SetRedrawRateHook(&Hook);
    g_busy = 1;
    EXPECT_EQ(3, GameRedrawDivisor(false));
    g_busy = 0;
    EXPECT_EQ(7, GameRedrawDivisor(false));
    g_asked = 0;
    EXPECT_EQ(1, GameRedrawDivisor(true));  // full screen on OpenGL: every frame
    EXPECT_EQ(0, g_asked);
}

TEST(GameVideoWithoutDevice, NothingToDrawOrHandOver) {
    std::vector<uint16_t> frame(304 * 224);
    // With no device handed over, creating and drawing fail with 1, no frame is handed out, and
    // the format reads as zeros and a null packer.
    EXPECT_EQ(1u, CreateGameRenderTexture(304, 224, 2, frame.data()));
    EXPECT_EQ(1u, DrawGameFrame(true));
    EXPECT_EQ(nullptr, TakeGameFrame());
    ReleaseGameFrame();
    int32_t pitch = -1, bpp = -1;
    PixelPacker packer = &PackRgb888;
    GetVideoFormat(&pitch, &bpp, &packer);
    EXPECT_EQ(0, pitch);
    EXPECT_EQ(0, bpp);
    EXPECT_EQ(nullptr, packer);
    // Null output pointers are accepted and skipped.
    GetVideoFormat(nullptr, nullptr, nullptr);
    // Releasing with no texture still returns 0.
    EXPECT_EQ(0u, ReleaseGameRenderTexture());
}

// The null device (no display) makes textures that hold nothing: the picture is kept in
// memory instead, so a session runs headless; the texture is freed with the session.
TEST(GameVideoOnTheNullDevice, KeepsThePictureInMemory) {
    irr::SIrrlichtCreationParameters p;
    p.DriverType = irr::video::EDT_NULL;
    p.LoggingLevel = irr::ELL_NONE;
    irr::IrrlichtDevice* device = irr::createDeviceEx(p);
    ASSERT_NE(device, nullptr);
    InitTimers();
    SetGameVideoContext(device, device->getVideoDriver(), device->getSceneManager());
    // Both Scale2x modes are run on the same device, checking texture sizes of 512x256 and
    // 1024x512.
    for (const uint8_t scale2x : {0, 1}) {
        SetScale2x(scale2x);
        std::vector<uint16_t> frame(304 * 224, 0x1234);
        ASSERT_EQ(0u, CreateGameRenderTexture(304, 224, 2, frame.data())) << int(scale2x);
        const GameVideoState state = GetGameVideoState();
        EXPECT_TRUE(state.hasTexture);
        EXPECT_EQ(scale2x ? 1024 : 512, state.textureWidth);
        EXPECT_EQ(scale2x ? 512 : 256, state.textureHeight);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, DrawGameFrame(true));
        // drawnFrames runs on across textures, so the test counts the difference from the state
        // just after creation.
        EXPECT_EQ(3, GetGameVideoState().drawnFrames - state.drawnFrames);
        EXPECT_EQ(0u, ReleaseGameRenderTexture());
        EXPECT_FALSE(GetGameVideoState().hasTexture);
    }
    SetScale2x(0);
    SetGameVideoContext(nullptr, nullptr, nullptr);
    FreeTimers();
    device->drop();
}

}  // namespace
