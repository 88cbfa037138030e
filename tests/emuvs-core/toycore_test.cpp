// The stand-in core on its own, opened directly: the promises that net play and the
// synchronisation test rely on, and what the picture, sound and memory image show.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreTestFolder.h"
#include "emuvs/CoreInterface.h"
#include "stubs/cores/ToyMachine.h"
#include "tests/support/StandInCore.h"

namespace {

using coretest::kBinDir;
using coretest::kTestCores;

using Core = testsupport::StandInCore;

std::vector<uint32_t> Inputs(int frames, uint32_t seed) {
    std::vector<uint32_t> words(size_t(frames) * 8);
    for (auto& w : words) {
        seed = seed * 1103515245u + 12345u;
        w = (seed >> 8) & 0xFFFF;
    }
    return words;
}

int g_spriteCalls;
void* g_lastSource;
uint8_t g_emptyImage[0x10C00];
void CountSprites(void* source, void** out, int32_t) {
    ++g_spriteCalls;
    g_lastSource = source;
    (void)out;
}
void HideSprites(void*, void** out, int32_t) {
    if (out) *out = g_emptyImage;
}
uint32_t Rgb888(uint32_t r, uint32_t g, uint32_t b) { return b | g << 8 | r << 16; }

TEST(ToyCore, SameStateAndInputsGiveTheSameStateWhateverIsAskedOfIt) {
    Core lead((kBinDir / "libkorlead.so").string());
    Core foll((kBinDir / "libkorfoll.so").string());
    ASSERT_TRUE(lead.handle && foll.handle);
    ASSERT_TRUE(lead.Start(u"kof98"));
    ASSERT_TRUE(foll.Start(u"kof98"));
    const std::vector<uint8_t> start = lead.Save();
    EXPECT_EQ(start.size(), toycore::kStateBytes);
    const int kFrames = 600;
    auto inputs = Inputs(kFrames, 7);

    // Bare: no picture, no sound buffer, no memory pointer, no sprite callback.
    for (int f = 0; f < kFrames; ++f) lead.inf.runFrame(&inputs[size_t(f) * 8], nullptr, nullptr, nullptr);
    const std::vector<uint8_t> bare = lead.Save();
    EXPECT_NE(bare, start);

    // Everything asked for, on the other library, from the same start.
    std::vector<uint8_t> frame(foll.width * foll.height * 4), audio(foll.samples * 4);
    ASSERT_EQ(foll.inf.setVideo(int32_t(foll.width * 4), 4, Rgb888, CountSprites, 1, 2), 0);
    foll.Load(start);
    g_spriteCalls = 0;
    uint8_t* memory = nullptr;
    for (int f = 0; f < kFrames; ++f)
        foll.inf.runFrame(&inputs[size_t(f) * 8], frame.data(), audio.data(), &memory);
    EXPECT_EQ(g_spriteCalls, kFrames);
    ASSERT_NE(memory, nullptr);
    // kof98's source is a Neo Geo-style image built beside the memory image: the same
    // sprite positions, the work RAM at 0x20000.
    ASSERT_NE(g_lastSource, nullptr);
    const uint8_t* image = static_cast<const uint8_t*>(g_lastSource);
    EXPECT_NE(image, memory + toycore::kSpriteSourceOffset);
    EXPECT_EQ(std::memcmp(image + 0x10400, memory + toycore::kPositionWords, 0x800), 0);
    EXPECT_EQ(std::memcmp(image + 0x20000 + 0x800, memory + toycore::kWorkRam + 0x800, 4), 0);
    EXPECT_EQ(foll.Save(), bare);

    // Everything that shapes the future is in the state: resuming from a mid-way state
    // on the other instance ends the same way.
    lead.Load(start);
    for (int f = 0; f < 300; ++f) lead.inf.runFrame(&inputs[size_t(f) * 8], nullptr, nullptr, nullptr);
    foll.Load(lead.Save());
    for (int f = 300; f < kFrames; ++f) foll.inf.runFrame(&inputs[size_t(f) * 8], nullptr, audio.data(), nullptr);
    EXPECT_EQ(foll.Save(), bare);

    // Different inputs, different state.
    foll.Load(start);
    auto other = Inputs(kFrames, 8);
    for (int f = 0; f < kFrames; ++f) foll.inf.runFrame(&other[size_t(f) * 8], nullptr, nullptr, nullptr);
    EXPECT_NE(foll.Save(), bare);
}

TEST(ToyCore, PictureSoundAndMemoryShowTheInputs) {
    Core core((kBinDir / "libkorlead.so").string());
    ASSERT_TRUE(core.handle && core.Start(u"kof98"));
    ASSERT_EQ(core.inf.setVideo(int32_t(core.width * 4), 4, Rgb888, nullptr, 0, 2), 0);
    const auto start = core.Save();
    const int W = int(core.width), H = int(core.height);
    auto pixel = [&](const std::vector<uint8_t>& f, int x, int y) {
        uint32_t v;
        std::memcpy(&v, &f[(size_t(y) * W + x) * 4], 4);
        return v;
    };
    auto run = [&](uint32_t p0, uint32_t p1, std::vector<uint8_t>* frame, std::vector<uint8_t>* audio) {
        core.Load(start);
        uint32_t words[8] = {p0, p1};
        uint8_t* memory = nullptr;
        core.inf.runFrame(words, frame->data(), audio->data(), &memory);
        return memory;
    };
    std::vector<uint8_t> quiet(size_t(W) * H * 4), pressed(quiet.size());
    std::vector<uint8_t> quietAudio(core.samples * 4), pressedAudio(quietAudio.size());
    run(0, 0, &quiet, &quietAudio);
    uint8_t* memory = run(1u << 4 | 1u << 11, 0, &pressed, &pressedAudio);

    // Player 1's lamp row (bottom rows, one per player): lamp 4 lights, lamp 5 does not;
    // player 2's row is unchanged.
    int row0 = H - 8 * 2 + 2, row1 = H - 8 + 2;
    EXPECT_NE(pixel(pressed, 4 + 8 * 4 + 2, row0), pixel(quiet, 4 + 8 * 4 + 2, row0));
    EXPECT_EQ(pixel(pressed, 4 + 8 * 5 + 2, row0), pixel(quiet, 4 + 8 * 5 + 2, row0));
    EXPECT_EQ(pixel(pressed, 4 + 8 * 4 + 2, row1), pixel(quiet, 4 + 8 * 4 + 2, row1));

    // Sound: a tone, higher while a button is held.
    auto crossings = [](const std::vector<uint8_t>& a) {
        int n = 0;
        for (size_t i = 4; i < a.size(); i += 4) n += (int8_t(a[i + 1]) < 0) != (int8_t(a[i - 3]) < 0);
        return n;
    };
    EXPECT_GT(crossings(quietAudio), 2);
    EXPECT_GT(crossings(pressedAudio), crossings(quietAudio));

    // Memory image: the player's work-RAM block holds the input, start puts seat 0 in game.
    ASSERT_NE(memory, nullptr);
    uint8_t* block = memory + toycore::kWorkRam;
    EXPECT_EQ(block[8] | block[9] << 8, int(1u << 4 | 1u << 11));
    EXPECT_EQ(memory[toycore::kInGameSeat0], 1);
    EXPECT_EQ(memory[toycore::kInGameSeat1], 0);
}

TEST(ToyCore, DrawsTheSpritesTheCallbackHandsBack) {
    Core core((kBinDir / "libkorlead.so").string());
    ASSERT_TRUE(core.handle && core.Start(u"toy4p"));
    const auto start = core.Save();
    std::vector<uint8_t> own(core.width * core.height * 2), hidden(own.size());
    uint32_t words[8] = {};
    core.inf.runFrame(words, own.data(), nullptr, nullptr);
    core.Load(start);
    ASSERT_EQ(core.inf.setVideo(int32_t(core.width * 2), 2, nullptr, HideSprites, 0, 4), 0);
    core.inf.runFrame(words, hidden.data(), nullptr, nullptr);
    // Player 1's sprite sits at (16, height / 2): drawn from the core's own image, absent
    // from the empty one the callback handed back.
    size_t at = (size_t(core.height / 2 + 4) * core.width + 20) * 2;
    EXPECT_NE(std::memcmp(&own[at], &hidden[at], 2), 0);
}

TEST(ToyCore, LibrariesShareNothingAndVariantsDiffer) {
    Core main((kBinDir / "libkormain.so").string());
    Core lead((kBinDir / "libkorlead.so").string());
    ASSERT_TRUE(main.Start(u"kof98"));
    ASSERT_TRUE(lead.Start(u"toy8p"));
    EXPECT_EQ(lead.players, 8);
    uint32_t words[8] = {0xFFFF};
    lead.inf.runFrame(words, nullptr, nullptr, nullptr);
    // kormain still holds kof98 at frame 0.
    auto mainState = main.Save();
    EXPECT_EQ(mainState[toycore::kHdrFrame], 0);
    EXPECT_EQ(mainState[toycore::kHdrPlayerCount], 2);

    Core noentry((kTestCores / "libtoycore_noentry.so").string());
    ASSERT_NE(noentry.handle, nullptr);
    EXPECT_EQ(noentry.inf.entry8, nullptr);
    EXPECT_NE(noentry.inf.setVideo, nullptr);
    Core wide((kTestCores / "libtoycore_wide.so").string());
    uint32_t size = 0;
    wide.inf.saveState(nullptr, &size);
    EXPECT_EQ(size, toycore::kStateBytes + 64);

    // A state of the wrong size is refused and changes nothing.
    uint32_t shortSize = toycore::kStateBytes - 1;
    EXPECT_NE(main.inf.loadState(mainState.data(), &shortSize), 0);
    EXPECT_EQ(main.Save(), mainState);
}

TEST(ToyCore, FailureSwitches) {
    Core core((kBinDir / "libkormain.so").string());
    uint32_t a, b, c, d;
    double fps;
    int32_t players;
    uint8_t info[kGameInfoBytes];
    EXPECT_NE(core.inf.init(u"failinit", &a, &b, &c, &d, &fps, 0, &players), 0);
    ASSERT_EQ(core.inf.init(u"failload", &a, &b, &c, &d, &fps, 0, &players), 0);
    EXPECT_NE(core.inf.loadGame(nullptr, info, 0, nullptr), 0);
}

}  // namespace
