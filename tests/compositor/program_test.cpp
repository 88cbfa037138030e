// The development program under Xvfb plays a stand-in CPS game: the screenshot shows the
// players drawn from the object list the compositor composed.
#include <gtest/gtest.h>
#include <irrlicht.h>

#include <chrono>
#include <string>

#include "tests/support/PictureFile.h"
#include "tests/support/ProgramFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(CompositorProgram, PlayersOfAComposedCpsListAreDrawn) {
    const testsupport::DevelopmentRun run = testsupport::RunDevelopmentProgram("compositor-sf2ce", "sf2ce", 30);
    const fs::path &shot = run.shot, &err = run.err;
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exit, 0) << testsupport::ReadText(err);

    const testsupport::PictureFile picture(shot);
    ASSERT_TRUE(picture.ok()) << testsupport::ReadText(err);
    const irr::video::IImage* image = picture.Image();
    // The two players' palettes (1 and 2) are shades of red; nothing else in the stand-in's
    // picture is. The game area is (0, 0)-(620, 460).
    int red = 0;
    for (irr::u32 y = 0; y < 460; ++y) {
        for (irr::u32 x = 0; x < 620; ++x) {
            const irr::video::SColor c = image->getPixel(x, y);
            if (c.getRed() > 120 && c.getGreen() < 80 && c.getBlue() < 80) ++red;
        }
    }
    EXPECT_GT(red, 400) << "both players' 32 x 16 sprites, scaled";
    fs::remove_all(run.folder);
}

}  // namespace
