// The stand-in cores with the compositor as their sprite-list callback: the viewer's own
// player is drawn from the frame being run, everything else three frames late.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ComposedMarks.h"
#include "compositor/SpriteCompositor.h"
#include "emuvs/CoreInterface.h"
#include "tests/support/StandInCore.h"

namespace {

// The lead instance's core of the program folder.
struct Core : testsupport::StandInCore {
    Core() : StandInCore(std::string(TOLVEX_BIN_DIR) + "/libkorlead.so") {}
};

using composedmarks::Family;
using composedmarks::Seen;
Family g_family;
uint32_t g_ownKey;
Seen g_seen;

void Inspect(void* source, void** out, int32_t instance) {
    ApplySpriteCompositor(source, out, instance);
    g_seen = out ? composedmarks::Read(g_family, static_cast<const uint8_t*>(*out), g_ownKey) : Seen();
}

TEST(StandInCores, OwnPlayerFromTheNewestFrameAndTheRestThreeLate) {
    struct Case {
        const char16_t* rom;
        Family family;
        uint32_t ownKey;  // what marks player 1's sprites in the title's rule
    } cases[] = {{u"kof98", Family::Neo, 0x11000}, {u"kof97", Family::Neo, 0x10000}, {u"sf2ce", Family::Cps, 1},
                 {u"wof", Family::Cps, 1},         {u"ddsom", Family::Cps, 0},        {u"kov", Family::Pgm, 0}};
    for (const Case& c : cases) {
        for (int32_t viewer : {0, -1}) {
            SCOPED_TRACE(viewer);
            Core core;
            ASSERT_TRUE(core.Start(c.rom));
            g_family = c.family;
            g_ownKey = c.ownKey;
            std::vector<uint8_t> picture(core.width * core.height * 2);
            ASSERT_EQ(core.inf.setVideo(int32_t(core.width * 2), 2, nullptr, Inspect, 0, core.players), 0);
            InstallSpriteCompositor(c.rom, viewer, core.players);
            uint32_t words[8] = {};
            for (int32_t f = 0; f < 12; ++f) {
                SetCompositorViewer(f, 0, 0, 0, viewer);
                ASSERT_EQ(core.inf.runFrame(words, picture.data(), nullptr, nullptr), 0);
            }
            // The core's frame counter has reached 12 when frame 11 is drawn.
            const uint32_t now = 12, late = 9;
            ASSERT_FALSE(g_seen.own.empty());
            ASSERT_FALSE(g_seen.rest.empty());
            for (uint32_t mark : g_seen.own) EXPECT_EQ(mark, viewer == 0 ? now : late);
            for (uint32_t mark : g_seen.rest) EXPECT_EQ(mark, late);

            // Switched off: the core's own sprites, all of this frame.
            SetCompositorViewer(12, 1, 0, 0, viewer);
            core.inf.setVideo(int32_t(core.width * 2), 2, nullptr,
                              [](void* source, void** out, int32_t instance) {
                                  ApplySpriteCompositor(source, out, instance);
                                  if (out) g_seen.own.assign(1, *out == source ? 1u : 0u);
                              },
                              0, core.players);
            ASSERT_EQ(core.inf.runFrame(words, picture.data(), nullptr, nullptr), 0);
            EXPECT_EQ(g_seen.own, std::vector<uint32_t>{1});
            RemoveSpriteCompositor();
        }
    }
}

}  // namespace
