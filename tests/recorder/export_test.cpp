// A short replay of the stand-in game exported by the game session runner in each format,
// read back with libavformat.
#include <cstdio>

#include "../emuvs-session/SessionFixture.h"
#include "ReadBack.h"
#include "base/LaunchCommandLine.h"

namespace {

using namespace sessiontest;

// Ninety frames at the core rate; the replay's length in seconds follows from it below.
constexpr int32_t kFrames = 90;

class ReplayExport : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        keyboard_.script = BusyPlayer;
    }
};

TEST_F(ReplayExport, EachFormatHoldsTheWholeReplayAtThirtyFrames) {
    LoadGame("kof98", "export");
    ASSERT_EQ(RunOffline(kFrames), 0) << ErrorText();
    // Each export is named after its replay, so copying the recorded LastReplay.evp to clip.evp
    // makes the videos clip.flv, clip.avi and clip.webm.
    fs::copy_file(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "clip.evp"));
    // At a core rate of 60 this is 1.5 s, so about 45 pictures at the export's 30 frames a second.
    const double seconds = kFrames / g_coreFrameRate;

    struct Case {
        uint8_t flag;
        const char* file;
        AVCodecID video, audio;
        // big marks the 480-line export, expected at 640 by 480 instead of the core's own size.
        bool big;
    } cases[] = {
        {kPlayExportFlv, "Replay/FLV/clip.flv", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3, false},
        {kPlayExportAvi, "Replay/AVI/clip.avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, false},
        {kPlayExportWebm, "Replay/WEBM/clip.webm", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, false},
        {kPlayExportWebm | kPlayExport480, "Replay/WEBM/clip.webm", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, true},
    };
    // Both WEBM cases write one file; each run's file is read back before the next run replaces
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SessionStartRecord record = ReplayRecord(u"clip.evp");
        // The flag added to the replay's play flags picks the container and, with kPlayExport480,
        // the size.
        record.playFlags |= c.flag;
        SetSessionStartRecord(&record);
        StopAfter(-1);
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();

        const recordertest::ReadBack r = recordertest::Read(folder_->Dir() / c.file);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.video, c.video);
        EXPECT_EQ(r.audio, c.audio);
        EXPECT_EQ(r.width, c.big ? 640 : int(g_coreWidth));
        EXPECT_EQ(r.height, c.big ? 480 : int(g_coreHeight));
        EXPECT_NEAR(r.frameRate, 30.0, 0.01);
        // The export keeps 30 frames a second whatever the core rate, give or take three pictures.
        EXPECT_NEAR(r.videoPackets, seconds * 30, 3) << "about every second frame of " << kFrames;
        // Read drains the decoder at the end, so every packet must yield one picture.
        EXPECT_EQ(int(r.stamps.size()), r.videoPackets) << "every picture decodes";
        // The video must end within two export frames of the replay's length.
        EXPECT_GE(r.videoEnd, seconds - 2.0 / 30) << "the last frames are in the file";
        // The sound may fall short of the replay's length by 0.05 s at most.
        EXPECT_GE(r.audioEnd, seconds - 0.05) << "the sound runs to the end";
    }
}

// The video takes the replay's own name, in UTF-8 as the file system names the replay: a
// replay of the Replay folder named in Chinese, and a replay launch ("/F:", no replay name)
// of a file elsewhere, named after that file.
TEST_F(ReplayExport, TheVideoIsNamedAsTheReplayIs) {
    LoadGame("kof98", "exportnames");
    ASSERT_EQ(RunOffline(kFrames), 0) << ErrorText();
    const fs::path recorded = ReplayPath("kof98", "LastReplay.evp");
    const std::string chinese = u8"小林_VS_tester_1A2B";
    // One recording serves both cases: a copy named in Chinese in the game's replay folder, and
    // another outside it, opened as a launch file.
    fs::copy_file(recorded, ReplayPath("kof98", chinese + ".evp"));
    fs::create_directories(folder_->Dir() / "elsewhere");
    const fs::path launchFile = folder_->Dir() / "elsewhere" / (u8"决赛" + std::string(".evp"));
    fs::copy_file(recorded, launchFile);

    struct Case {
        const char* what;
        std::u16string replayName;
        std::string launchFile;  // "/F:", empty for none
        std::string video;       // the bytes of its file name
    } cases[] = {
        {"a replay named in Chinese", Utf8ToU16(chinese + ".evp"), "", chinese + ".avi"},
        {"a replay launch", u"", launchFile.string(), u8"决赛" + std::string(".avi")},
    };
    const fs::path videos = folder_->Dir() / "Replay" / "AVI";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Each case starts without an AVI folder, so it finds only its own video; the error_code
        // keeps a missing folder from throwing.
        fs::remove_all(videos, ec);
        // A launch file switches the session to a replay launch, where the video is named after
        // that file.
        g_launchMode = c.launchFile.empty() ? kLaunchOrdinary : kLaunchReplay;
        std::snprintf(g_launchFile, sizeof g_launchFile, "%s", c.launchFile.c_str());
        SessionStartRecord record = ReplayRecord(c.replayName);
        record.playFlags |= kPlayExportAvi;
        SetSessionStartRecord(&record);
        StopAfter(-1);
        const int32_t result = RunGameSession();
        // The globals are reset before the ASSERT, so a failing case leaves no launch mode to the
        // next case or test.
        g_launchMode = kLaunchOrdinary;
        g_launchFile[0] = 0;
        ASSERT_EQ(result, 0) << ErrorText();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(videos)) names.push_back(entry.path().filename().string());
        // Exactly one video, whose name in UTF-8 bytes matches the replay's.
        EXPECT_EQ(names, std::vector<std::string>{c.video});
        EXPECT_TRUE(recordertest::Read(videos / c.video).opened);
    }
}

}  // namespace
