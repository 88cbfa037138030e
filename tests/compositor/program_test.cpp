// The development program under Xvfb plays a stand-in CPS game: the screenshot shows the
// players drawn from the object list the compositor composed.
#include <gtest/gtest.h>
#include <irrlicht.h>

#include <chrono>
#include <string>

#include "../app/ProgramFolder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(TOLVEX_BIN_DIR).parent_path() / "stubs" / "bin" / "offline-game";

TEST(CompositorProgram, PlayersOfAComposedCpsListAreDrawn) {
    const fs::path folder = testapp::MakeProgramFolder("compositor-sf2ce", false);
    const fs::path shot = folder / "shot.png", err = folder / "run.err";
    const pid_t pid = testapp::StartProgram(
        kProgram, {"--folder", folder.string(), "--rom", "sf2ce", "--frames", "30", "--screenshot", shot.string()},
        {"TOLVEX_NO_MSGBOX=1"}, err);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(testapp::WaitExit(pid, std::chrono::seconds(60)), 0) << testapp::ReadText(err);

    irr::SIrrlichtCreationParameters p;
    p.DriverType = irr::video::EDT_NULL;
    p.LoggingLevel = irr::ELL_NONE;
    irr::IrrlichtDevice* device = irr::createDeviceEx(p);
    ASSERT_NE(device, nullptr);
    irr::video::IImage* image = device->getVideoDriver()->createImageFromFile(shot.c_str());
    ASSERT_NE(image, nullptr) << testapp::ReadText(err);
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
    image->drop();
    device->drop();
    fs::remove_all(folder);
}

}  // namespace
