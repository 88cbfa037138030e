// A short replay of the stand-in game exported by the game session runner in each format,
// read back with libavformat.
#include "../emuvs-session/SessionFixture.h"
#include "ReadBack.h"

namespace {

using namespace sessiontest;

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
    fs::copy_file(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "clip.evp"));
    const double seconds = kFrames / g_coreFrameRate;

    struct Case {
        uint8_t flag;
        const char* file;
        AVCodecID video, audio;
        bool big;
    } cases[] = {
        {kPlayExportFlv, "Replay/FLV/clip.flv", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3, false},
        {kPlayExportAvi, "Replay/AVI/clip.avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, false},
        {kPlayExportWebm, "Replay/WEBM/clip.webm", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, false},
        {kPlayExportWebm | kPlayExport480, "Replay/WEBM/clip.webm", AV_CODEC_ID_VP8, AV_CODEC_ID_VORBIS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SessionStartRecord record = ReplayRecord(u"clip.evp");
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
        EXPECT_NEAR(r.videoPackets, seconds * 30, 3) << "about every second frame of " << kFrames;
        EXPECT_EQ(int(r.stamps.size()), r.videoPackets) << "every picture decodes";
        EXPECT_GE(r.videoEnd, seconds - 2.0 / 30) << "the last frames are in the file";
        EXPECT_GE(r.audioEnd, seconds - 0.05) << "the sound runs to the end";
    }
}

}  // namespace
