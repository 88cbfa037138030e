// The development program under Xvfb: the program's main object and main loop run an
// offline stand-in game for two seconds' worth of frames in a program folder of their own,
// then quit;
// the screenshot shows the game picture in its place over the interface, and the game
// session leaves its replay.
#include <gtest/gtest.h>
#include <irrlicht.h>

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PictureFile.h"
#include "tests/support/ProgramFolder.h"
#include "emuvs/Replay.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = testsupport::kDevelopmentProgram;

TEST(OfflineProgram, PlaysAStandInGameAndQuits) {
    const testsupport::DevelopmentRun run = testsupport::RunDevelopmentProgram("offline-game", "kof98", 120);
    const fs::path &folder = run.folder, &shot = run.shot, &err = run.err;
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit, 0) << testsupport::ReadText(err);

    // The session ends after a count of frames, not a time, so that a loaded machine plays
    // as many. They came at the game's rate (59.19 a second): two seconds from the session's
    // start. The pacer may catch up on a slow first frame by running later ones early, but
    // a loop that never waits is done in well under a second.
    const std::string errText = testsupport::ReadText(err);
    long played = -1;
    unsigned ms = 0;
    std::istringstream lines(errText);
    for (std::string line; played < 0 && std::getline(lines, line);)
        if (std::sscanf(line.c_str(), "offline-game: %ld frames in %u ms", &played, &ms) != 2) played = -1;
    EXPECT_EQ(played, 120) << errText;
    EXPECT_GT(ms, 1200u) << errText;

    // The session wrote its replay: every frame it played.
    const fs::path replay = folder / "Replay" / "kof98" / "LastReplay.evp";
    ASSERT_TRUE(fs::exists(replay)) << testsupport::ReadText(err);
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(replay, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GE(bytes.size(), size_t(kReplayHeaderBytes));
    const uint32_t frames = uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16;
    EXPECT_EQ(frames, 120u);

    // The picture: the stand-in's dark blue field in the game area (0, 0)-(620, 460), the
    // interface's background beside it.
    const testsupport::PictureFile picture(shot);
    ASSERT_TRUE(picture.ok()) << testsupport::ReadText(err);
    const irr::video::IImage* image = picture.Image();
    const irr::video::SColor game = image->getPixel(300, 150);
    EXPECT_LT(game.getRed(), 40u);
    EXPECT_LT(game.getGreen(), 40u);
    EXPECT_GT(game.getBlue(), 40u);
    // The input lamps of the two players in the picture's lower left corner: grey while
    // nothing is pressed.
    const irr::video::SColor lamp = image->getPixel(14, 434);
    EXPECT_EQ(lamp.getRed(), lamp.getGreen());
    EXPECT_GT(lamp.getRed(), 30u);
    // Outside the game area: the program's background, not the game's field.
    const irr::video::SColor beside = image->getPixel(700, 300);
    EXPECT_NE(beside.color, game.color);
    fs::remove_all(folder);
}

std::string Joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// "--folder" names the program folder for everything the program reads and writes, not only
// its working directory: a copy of the program in a folder of its own, which holds the files
// a program folder may hold, reads and writes none of them; the folder given is read instead.
TEST(OfflineProgram, TheGivenFolderIsTheProgramFolder) {
    const fs::path folder = testsupport::MakeProgramFolder("offline-game-folder", false);
    const fs::path own = folder.string() + "-executable";
    fs::remove_all(own);
    fs::create_directories(own / "ROMs");
    std::error_code ec;
    fs::create_hard_link(kProgram, own / "offline-game", ec);
    if (ec) fs::copy_file(kProgram, own / "offline-game");
    // The location table and the game's patch file in both.
    for (const fs::path& f : {own, folder}) {
        std::ofstream(f / "ipdata", std::ios::binary) << std::string(16, '\0');
        std::ofstream(f / "ROMs" / "kof98(defaultIPS).dat", std::ios::binary) << "patch";
    }
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr uint32_t kTouch = IN_OPEN | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_TO;
    const int ownTop = inotify_add_watch(fd, own.c_str(), kTouch);
    const int ownRoms = inotify_add_watch(fd, (own / "ROMs").c_str(), kTouch);
    const int givenTop = inotify_add_watch(fd, folder.c_str(), IN_OPEN);
    const int givenRoms = inotify_add_watch(fd, (folder / "ROMs").c_str(), IN_OPEN);
    ASSERT_TRUE(ownTop >= 0 && ownRoms >= 0 && givenTop >= 0 && givenRoms >= 0);

    const fs::path err = folder / "run.err";
    const pid_t pid = testsupport::StartProgram(
        own / "offline-game", {"--folder", folder.string(), "--rom", "kof98", "--frames", "30"},
        {"TOLVEX_NO_MSGBOX=1"}, err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testsupport::WaitExit(pid, std::chrono::seconds(60)), 0) << testsupport::ReadText(err);

    // Events come in order, so one read takes them all; the copy's own start opens it.
    std::set<std::string> ownTouched, givenTouched;
    {
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                if (event->len == 0) continue;
                const std::string name = event->name;
                if (event->wd == ownTop && name != "offline-game") ownTouched.insert(name);
                if (event->wd == ownRoms) ownTouched.insert("ROMs/" + name);
                if (event->wd == givenTop) givenTouched.insert(name);
                if (event->wd == givenRoms) givenTouched.insert("ROMs/" + name);
            }
    }
    close(fd);
    EXPECT_TRUE(ownTouched.empty()) << "touched beside the executable: " << Joined(ownTouched);
    EXPECT_EQ(givenTouched.count("ipdata"), 1u) << Joined(givenTouched);
    EXPECT_EQ(givenTouched.count("ROMs/kof98(defaultIPS).dat"), 1u) << Joined(givenTouched);
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(own))
        left.insert(fs::relative(entry.path(), own).string());
    EXPECT_EQ(Joined(left), "ROMs, ROMs/kof98(defaultIPS).dat, ipdata, offline-game");
    fs::remove_all(own);
    fs::remove_all(folder);
}

// A replay or game that does not load ends the program at once with the error and 1,
// rather than leaving it at the login window until someone closes it.
TEST(OfflineProgram, ALoadFailureEndsAtOnceWithTheError) {
    const fs::path folder = testsupport::MakeProgramFolder("offline-game-fail", false);
    fs::create_directories(folder / "Replay" / "kof98");
    std::ofstream(folder / "Replay" / "kof98" / "Damaged.evp", std::ios::binary) << "EVP\x01 not a replay";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {"missing replay", {"--rom", "kof98", "--replay", "NoSuch.evp"}, "载入录像文件失败"},
        {"damaged replay", {"--rom", "kof98", "--replay", "Damaged.evp"}, "载入录像文件失败"},
        {"unknown game", {"--rom", "nosuchgame"}, "offline-game: "},
    };
    for (const Case& c : cases) {
        const fs::path err = folder / "run.err";
        std::vector<std::string> args = {"--folder", folder.string(), "--seconds", "600"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = testsupport::StartProgram(kProgram, args, {"TOLVEX_NO_MSGBOX=1"}, err);
        ASSERT_GT(pid, 0) << c.name;
        // Far less than the session's ten minutes: nothing waits for a window to close.
        EXPECT_EQ(testsupport::WaitExit(pid, std::chrono::seconds(60)), 1) << c.name;
        const std::string text = testsupport::ReadText(err);
        EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("frames in"), std::string::npos) << c.name << ": " << text;
    }
    fs::remove_all(folder);
}

// SIGTERM while a game runs ends the session as its own end does (its replay is written),
// then the program, through its shutdown (the settings are saved).
TEST(OfflineProgram, SigtermEndsARunningSessionAndTheProgram) {
    const fs::path folder = testsupport::MakeProgramFolder("offline-game-term", false);
    const fs::path err = folder / "run.err";
    const pid_t pid =
        testsupport::StartProgram(kProgram, {"--folder", folder.string(), "--rom", "kof98", "--seconds", "600"},
                                  {"TOLVEX_NO_MSGBOX=1", "TOLVEX_DEBUG=1"}, err);
    ASSERT_GT(pid, 0);
    if (!testsupport::PollUntil(
            [&] { return testsupport::ReadText(err).find("tolvex: game session starts") != std::string::npos; },
            testsupport::kWaitLimit, std::chrono::milliseconds(20))) {
        testsupport::WaitExit(pid, std::chrono::seconds(0));  // the program the test started, killed
        FAIL() << "no game session started within the limit\n" << testsupport::ReadText(err);
    }
    kill(pid, SIGTERM);
    // Far less than the session's ten minutes.
    EXPECT_EQ(testsupport::WaitExit(pid, std::chrono::seconds(60)), 0) << testsupport::ReadText(err);
    const std::string text = testsupport::ReadText(err);
    EXPECT_TRUE(fs::exists(folder / "Replay" / "kof98" / "LastReplay.evp")) << text;
    const std::vector<std::string> steps = testsupport::StepLines(text);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "SaveConfig"), steps.end()) << text;
    fs::remove_all(folder);
}

}  // namespace

