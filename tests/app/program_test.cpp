// The real program, started from a program folder of its own under Xvfb: it draws its
// root window, quits after N frames or on SIGTERM with every step of the shutdown in
// order and every thread joined, and a second start while it runs ends at once.
#include <gtest/gtest.h>
#include <irrlicht.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "ProgramFolder.h"
#include "StepRecorder.h"

namespace fs = std::filesystem;
using testapp::Names;

namespace {

struct Rgb {
    int r, g, b;
};

// Reads pixels of a PNG through Irrlicht's image loader (a null device needs no display).
class Picture {
public:
    explicit Picture(const fs::path& png) {
        irr::SIrrlichtCreationParameters p;
        p.DriverType = irr::video::EDT_NULL;
        p.LoggingLevel = irr::ELL_NONE;
        device_ = irr::createDeviceEx(p);
        if (device_) image_ = device_->getVideoDriver()->createImageFromFile(png.c_str());
    }
    ~Picture() {
        if (image_) image_->drop();
        if (device_) device_->drop();
    }
    bool ok() const { return image_ != nullptr; }
    irr::u32 width() const { return image_->getDimension().Width; }
    irr::u32 height() const { return image_->getDimension().Height; }
    Rgb At(irr::u32 x, irr::u32 y) const {
        irr::video::SColor c = image_->getPixel(x, y);
        return {int(c.getRed()), int(c.getGreen()), int(c.getBlue())};
    }
    int Brightest(irr::u32 x0, irr::u32 y0, irr::u32 x1, irr::u32 y1) const {
        int best = 0;
        for (irr::u32 y = y0; y < y1; ++y)
            for (irr::u32 x = x0; x < x1; ++x) {
                Rgb c = At(x, y);
                best = std::max(best, std::min({c.r, c.g, c.b}));
            }
        return best;
    }

private:
    irr::IrrlichtDevice* device_ = nullptr;
    irr::video::IImage* image_ = nullptr;
};

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = testapp::MakeProgramFolder("program", true); }
    static void TearDownTestSuite() { fs::remove_all(folder_); }
    static fs::path folder_;
};
fs::path ProgramTest::folder_;

Names ShutdownOf(const std::vector<std::string>& steps) {
    auto first = std::find(steps.begin(), steps.end(), "CloseLoginWindow");
    return Names(first, steps.end());
}

TEST_F(ProgramTest, DrawsTheRootWindowAndQuitsCleanly) {
    const fs::path shot = folder_ / "shot.png", err = folder_ / "run1.err";
    // A block list naming user 5: loaded at start, written anew at exit.
    const fs::path blackList = folder_ / "BlackList.dat";
    std::string image(8404, '\xFF');
    image.replace(0, 8, std::string("\1\0\0\0\5\0\0\0", 8));
    for (size_t row = 0; row < 100; ++row) image.replace(8 + 84 * row, 80, std::string(80, '\0'));
    std::ofstream(blackList, std::ios::binary) << image;
    struct stat before {};
    ASSERT_EQ(stat(blackList.c_str(), &before), 0);
    const pid_t pid = testapp::StartProgram(
        folder_ / "tolvex", {},
        {"TOLVEX_DEBUG=1", "TOLVEX_QUIT_AFTER_FRAMES=30", "TOLVEX_NO_MSGBOX=1",
         "TOLVEX_SCREENSHOT=" + shot.string()},
        err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testapp::WaitExit(pid, std::chrono::seconds(60)), 0);
    const std::string log = testapp::ReadText(err);
    EXPECT_EQ(ShutdownOf(testapp::StepLines(log)), testapp::kShutdown) << log;
    EXPECT_NE(log.find("tolvex: threads at exit 1\n"), std::string::npos) << log;
    struct stat after {};
    ASSERT_EQ(stat(blackList.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the block list is saved at exit";
    EXPECT_EQ(testapp::ReadText(blackList), image) << "and holds what was loaded at start";

    Picture picture(shot);
    ASSERT_TRUE(picture.ok());
    ASSERT_EQ(picture.width(), 800u);
    ASSERT_EQ(picture.height(), 600u);
    // The corners show the root window's background image, not the bare clear colour.
    for (auto [x, y] : {std::pair{5u, 5u}, std::pair{790u, 590u}}) {
        Rgb c = picture.At(x, y);
        EXPECT_GT(c.b, c.r + 20) << x << "," << y;
        EXPECT_GT(c.b, 50) << x << "," << y;
    }
    // The login window's title is drawn in the CJK font: light glyph pixels on its dark
    // panel.
    EXPECT_GT(picture.Brightest(350, 165, 450, 190), 180);
}

TEST_F(ProgramTest, ASecondStartEndsAtOnceAndTermEndsTheFirstCleanly) {
    const fs::path err1 = folder_ / "first.err", err2 = folder_ / "second.err";
    const pid_t first = testapp::StartProgram(folder_ / "tolvex", {},
                                              {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1"}, err1);
    ASSERT_GT(first, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testapp::ReadText(err1).find("tolvex: first frame drawn") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << testapp::ReadText(err1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const pid_t second = testapp::StartProgram(folder_ / "tolvex", {"/G:9"},
                                               {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1"}, err2);
    ASSERT_GT(second, 0);
    EXPECT_EQ(testapp::WaitExit(second, std::chrono::seconds(30)), 1);
    EXPECT_TRUE(testapp::StepLines(testapp::ReadText(err2)).empty());

    kill(first, SIGTERM);
    EXPECT_EQ(testapp::WaitExit(first, std::chrono::seconds(60)), 0);
    const std::string log = testapp::ReadText(err1);
    EXPECT_EQ(ShutdownOf(testapp::StepLines(log)), testapp::kShutdown) << log;
    EXPECT_NE(log.find("tolvex: threads at exit 1\n"), std::string::npos) << log;
}

}  // namespace
