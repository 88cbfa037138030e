/*
 * Drives the match recorder directly with made-up frames. Each picture carries its frame number in
 * stripes, and each sound block continues one sine wave, so files read back with ReadBack show
 * which frames survived, in what order, and how far the sound runs. A fixture moves every test
 * into a fresh folder, since the recorder writes Replay/<kind> under the current directory, and
 * afterwards closes the recorder and restores its library names. Further tests cover a library
 * that fails to load, refused open arguments, the table that thins frames to 30 a second, and the
 * stamped logo.
 */
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emuvs/MatchRecorder.h"
#include "ReadBack.h"

namespace fs = std::filesystem;

namespace {

using recordertest::kHeight;
using recordertest::kStripeRows;
using recordertest::kStripes;
using recordertest::kWidth;
using recordertest::Read;
using recordertest::ReadBack;
constexpr int kRate = 60, kSampleRate = 44100;
// Rounds to the nearest whole sample: (44100 + 30) / 60 gives 735.
constexpr int kSamplesPerFrame = (kSampleRate + kRate / 2) / kRate;

// Each test runs in a folder of its own, where the recorder makes "Replay/<kind>".
class RecorderFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(TOLVEX_TEST_TMP) / "recorder" / info->name();
        // Removing the folder first keeps files from an earlier run from passing the existence
        // checks.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        // Relative paths in the tests, such as Replay/FLV/x.flv, resolve against this folder.
        fs::current_path(folder_);
    }
    void TearDown() override {
        // A test stopped by an ASSERT may leave the recorder open or other library names set;
        // closing and resetting here keeps that from reaching the next test.
        CloseMatchRecorder();
        SetRecorderLibraryNames(nullptr);
        fs::current_path(previous_);
    }
    fs::path folder_, previous_;
};

// Frame n carries its number in eight black or white stripes above the logo's corner.
std::vector<uint8_t> Picture(int n, int bytesPerPixel) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * size_t(bytesPerPixel), 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The columns split into eight stripes of 38 pixels, and stripe s is white when bit s
            // of n is set, only in the upper 150 rows. Frame 5, for example, has stripes 0 and 2
            // white.
            const bool stripe = y < kStripeRows && (n >> (x * kStripes / kWidth)) & 1;
            // Rows below the stripes get one fixed colour; unset stripes are black.
            const uint32_t colour = stripe ? 0xFFFFFFu : y >= kStripeRows ? 0x204080u : 0;
            const size_t at = size_t(y) * kWidth + size_t(x);
            if (bytesPerPixel == 2) {
                // Two-byte pixels keep the top five bits of each 8-bit channel in 5-5-5 order with
                // red highest, so white becomes 0x7FFF.
                const uint16_t v = uint16_t(((colour >> 19) & 0x1F) << 10 | ((colour >> 11) & 0x1F) << 5 | ((colour >> 3) & 0x1F));
                std::memcpy(&p[at * 2], &v, 2);
            } else {
                // Four-byte pixels copy the 32-bit value in host byte order.
                std::memcpy(&p[at * 4], &colour, 4);
            }
        }
    return p;
}

std::vector<int16_t> Sound(int n) {
    // Interleaved stereo, with both channels carrying the same sample.
    std::vector<int16_t> s(size_t(kSamplesPerFrame) * 2);
    for (int i = 0; i < kSamplesPerFrame; ++i) {
        // Time runs on across frames (frame n starts at sample n * 735), so the 440 Hz tone has no
        // break at frame edges.
        const double t = double(n * kSamplesPerFrame + i) / kSampleRate;
        s[size_t(i) * 2] = s[size_t(i) * 2 + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * t));
    }
    return s;
}

using RecorderExport = RecorderFolder;

TEST_F(RecorderExport, EachFormatReadsBack) {
    struct Case {
        const char* name;
        const char* folder;
        AVCodecID video, audio;
        uint32_t flags;
        int bytesPerPixel;
    } cases[] = {
        {"clip.flv", "FLV", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3, 0, 2},
        {"clip.avi", "AVI", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, 0, 2},
        {"clip.webm", "WEBM", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, 0, 2},
        {"big.flv", "FLV", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3, kRecorder480Lines, 2},
        {"big.avi", "AVI", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, kRecorder480Lines, 2},
        {"big.webm", "WEBM", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, kRecorder480Lines, 2},
        {"deep.webm", "WEBM", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, 0, 4},
    };
    constexpr int kFrames = 120;  // two seconds of game
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These are the encoders the recorder needs for each codec. An FFmpeg without one fails
        // that case and goes on with the rest.
        const char* encoder = c.video == AV_CODEC_ID_VP8 ? "libvpx" : c.video == AV_CODEC_ID_FLV1 ? "flv" : "mpeg4";
        const char* sound = c.audio == AV_CODEC_ID_VORBIS ? "libvorbis" : "libmp3lame";
        if (!avcodec_find_encoder_by_name(encoder) || !avcodec_find_encoder_by_name(sound)) {
            ADD_FAILURE() << "this FFmpeg has no " << encoder << " or " << sound << " encoder: " << c.name
                          << " cannot be exported here";
            continue;
        }
        // The arguments are picture size, bytes per pixel, frame rate, sample rate, two channels
        // of 16 bits, flags and file name; 0 means opened.
        ASSERT_EQ(OpenMatchRecorder(kWidth, kHeight, c.bytesPerPixel, kRate, kSampleRate, 2, 16, c.flags, c.name), 0u);
        for (int n = 0; n < kFrames; ++n) {
            std::vector<uint8_t> picture = Picture(n, c.bytesPerPixel);
            std::vector<int16_t> samples = Sound(n);
            ASSERT_EQ(WriteRecorderFrame(picture.data(), samples.data(), n), 0u) << n;
        }
        EXPECT_EQ(CloseMatchRecorder(), 0u);

        // The recorder puts each file in Replay/<kind> of the current directory.
        const ReadBack r = Read(fs::path("Replay") / c.folder / c.name);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.video, c.video);
        EXPECT_EQ(r.audio, c.audio);
        // Only the 480-line cases have flags set.
        EXPECT_EQ(r.width, c.flags ? 640 : kWidth);
        EXPECT_EQ(r.height, c.flags ? 480 : kHeight);
        EXPECT_NEAR(r.frameRate, 30.0, 0.01);
        // About every second frame, in order, up to the end: the encoders were drained.
        EXPECT_NEAR(double(r.stamps.size()), kFrames / 2, 3);
        ASSERT_FALSE(r.stamps.empty());
        // Strictly rising stamps show the pictures are in order, with none repeated.
        for (size_t i = 1; i < r.stamps.size(); ++i) EXPECT_LT(r.stamps[i - 1], r.stamps[i]) << i;
        // A last stamp of at least 117 shows the final frames were flushed.
        EXPECT_GE(r.stamps.back(), kFrames - 3) << "the last frames are in the file";
        // 120 frames at 60 a second is 2 s of sound, less 0.05 s of slack.
        EXPECT_GE(r.audioEnd, kFrames / double(kRate) - 0.05) << "the sound runs to the end";
    }
}

TEST_F(RecorderExport, UnloadableLibrariesFailTheOpenOnly) {
    const char* real[] = {"libavcodec.so.59", "libavformat.so.59", "libavutil.so.57", "libswscale.so.6",
                          "libswresample.so.4"};
    // Each pass swaps one of the five library names for one that cannot load.
    for (int missing = 0; missing < 5; ++missing) {
        SCOPED_TRACE(real[missing]);
        const char* names[5];
        for (int i = 0; i < 5; ++i) names[i] = i == missing ? "libnothere.so.0" : real[i];
        SetRecorderLibraryNames(names);
        // A failed load refuses the open with 1, yet the later write and close return 0 and no
        // file appears.
        EXPECT_EQ(OpenMatchRecorder(kWidth, kHeight, 2, kRate, kSampleRate, 2, 16, 0, "x.flv"), 1u);
        std::vector<uint8_t> picture = Picture(0, 2);
        EXPECT_EQ(WriteRecorderFrame(picture.data(), Sound(0).data(), 0), 0u);
        EXPECT_EQ(CloseMatchRecorder(), 0u);
        EXPECT_FALSE(fs::exists("Replay/FLV/x.flv"));
    }
    SetRecorderLibraryNames(nullptr);
    // With the default names the same open succeeds, so the refusals above came from the
    // libraries.
    EXPECT_EQ(OpenMatchRecorder(kWidth, kHeight, 2, kRate, kSampleRate, 2, 16, 0, "x.flv"), 0u);
    EXPECT_EQ(CloseMatchRecorder(), 0u);
    EXPECT_TRUE(fs::exists("Replay/FLV/x.flv"));
}

TEST_F(RecorderExport, RefusedArguments) {
    struct Case {
        const char* why;
        int32_t width, bytesPerPixel;
        double fps;
        const char* name;
    } cases[] = {
        {"a path, not a plain name", kWidth, 2, 60, "../x.flv"},
        {"a folder in the name", kWidth, 2, 60, "sub/x.flv"},
        {"no container for the extension", kWidth, 2, 60, "x.nothing"},
        {"no name", kWidth, 2, 60, ""},
        {"three bytes a pixel", kWidth, 3, 60, "x.flv"},
        {"no picture width", 0, 2, 60, "x.flv"},
        {"a rate above 240", kWidth, 2, 241, "x.flv"},
        {"a rate below 1", kWidth, 2, 0.5, "x.flv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each refused open returns 1, and a close after it still returns 0.
        EXPECT_EQ(OpenMatchRecorder(c.width, kHeight, c.bytesPerPixel, c.fps, kSampleRate, 2, 16, 0, c.name), 1u);
        EXPECT_EQ(CloseMatchRecorder(), 0u);
    }
    // Neither the current folder nor Replay receives a file.
    EXPECT_FALSE(fs::exists("x.flv"));
    EXPECT_FALSE(fs::exists("Replay/x.flv"));
}

TEST(RecorderFrameRate, KeptFramesAreNearestToThirtyInstants) {
    struct Case {
        int32_t rate;
        std::vector<int> kept;
    } cases[] = {
        {60, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50,
              52, 54, 56, 58}},
        // 59.5 frames a second: the integer part.
        {int32_t(59.5), {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 31, 33, 35, 37, 39, 41, 43,
                         45, 47, 49, 51, 53, 55, 57}},
        {30, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
              28, 29}},
        {20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        uint8_t table[kRecorderMaxRate];
        // Filling with 0xAA shows any entry written beyond the rate.
        std::memset(table, 0xAA, sizeof table);
        BuildFrameRateTable(c.rate, table);
        std::vector<int> kept;
        for (int i = 0; i < c.rate; ++i) {
            EXPECT_LE(table[i], 1);
            // 0 keeps a frame and 1 drops it.
            if (table[i] == 0) kept.push_back(i);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(table[c.rate], 0xAA) << "nothing past the rate";
    }
}

TEST(RecorderLogo, StampedOnlyIntoPicturesWiderThan146) {
    const uint16_t* logo16 = RecorderLogo16();
    const uint32_t* logo32 = RecorderLogo32();
    int opaque = 0;
    for (int i = 0; i < kRecorderLogoWidth * kRecorderLogoHeight; ++i) {
        opaque += logo16[i] != 0;
        // The 16-bit and 32-bit logos must be opaque at the same pixels.
        EXPECT_EQ(logo16[i] != 0, logo32[i] != 0);
    }
    EXPECT_GT(opaque, 300);

    for (int bytes : {2, 4})
        for (int width : {146, 147}) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, width " + std::to_string(width));
            const int height = 30;
            const uint32_t fill = bytes == 2 ? 0x5A5Au : 0x5A5A5Au;
            std::vector<uint32_t> before(size_t(width) * height, fill);
            std::vector<uint8_t> picture(before.size() * size_t(bytes));
            for (size_t i = 0; i < before.size(); ++i) std::memcpy(&picture[i * size_t(bytes)], &before[i], size_t(bytes));
            StampRecorderLogo(picture.data(), width, height, bytes);
            int changed = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const size_t at = size_t(y) * width + size_t(x);
                    uint32_t got = 0;
                    std::memcpy(&got, &picture[at * size_t(bytes)], size_t(bytes));
                    uint32_t want = fill;
                    // The logo's left edge sits 5 columns in and its top 30 rows above the bottom,
                    // so with a height of 30 it starts at the top row.
                    const int lx = x - 5, ly = y - (height - 30);
                    if (width > 146 && lx >= 0 && lx < kRecorderLogoWidth && ly >= 0 && ly < kRecorderLogoHeight) {
                        const size_t l = size_t(ly) * kRecorderLogoWidth + size_t(lx);
                        // The two 16-bit masks are complementary (0x8C63 | 0x739C is 0xFFFF): the
                        // logo supplies the upper three bits of each five-bit channel and the fill
                        // keeps the rest. In 32 bits the logo likewise supplies the upper three
                        // bits of each byte.
                        if (bytes == 2 && logo16[l]) want = (fill & 0x8C63u) | (logo16[l] & 0x739Cu);
                        if (bytes == 4 && logo32[l]) want = (fill & ~0xE0E0E0u) | (logo32[l] & 0xE0E0E0u);
                    }
                    changed += got != fill;
                    ASSERT_EQ(got, want) << x << "," << y;
                }
            // Only 147 is wider than 146, so only that width changes anything.
            EXPECT_EQ(changed > 0, width == 147);
        }
    // Too low a picture is left alone.
    std::vector<uint16_t> low(size_t(200) * 29, 0x1234);
    // With 29 rows the logo's top, 30 rows above the bottom, would fall outside the picture, so
    // nothing changes even at width 200.
    StampRecorderLogo(low.data(), 200, 29, 2);
    for (uint16_t v : low) ASSERT_EQ(v, 0x1234);
}

}  // namespace
