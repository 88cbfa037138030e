// Two watchers as processes of the development program under Xvfb, watching one live
// stream at the stand-in's data server. The server gives one segment to the first watcher
// that asks only, so the other must get it from that watcher. Both watch every frame and
// end in one state. The local run's watch entries name the stand-in's own data server,
// whose stream of the finished match a watcher plays to its end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ProgramFolder.h"
#include "emuvs/netplay/WatchStream.h"
#include "net/ReplyRecords.h"
#include "stubs/platform-server/LocalRunWatch.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/StreamHandlers.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = testsupport::kDevelopmentProgram;
constexpr int32_t kFrames = 360;

// "watched N frames, state H" of a watcher's stderr.
std::pair<int, std::string> Watched(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        int frames = -1;
        char hash[32] = {};
        if (std::sscanf(line.c_str(), "offline-game: watched %d frames, state %16s", &frames, hash) == 2)
            return {frames, hash};
    }
    return {-1, ""};
}

TEST(WatchProgram, TwoWatchersOneServedByTheOther) {
    stub::PlatformServer server;
    auto streams = stub::RegisterStreamHandlers(server);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    // The stream: a 4-byte start file (a versus title) and the words of two players.
    stub::StubStream s;
    const uint8_t start[4] = {1, 2, 3, 4};
    std::vector<uint8_t> file(8 + compressBound(4));
    uLongf packed = file.size() - 8;
    ASSERT_EQ(compress2(file.data() + 8, &packed, start, 4, 9), Z_OK);
    file.resize(8 + packed);
    file[0] = 4;
    for (int i = 0; i < 4; ++i) file[4 + i] = uint8_t(packed >> (8 * i));
    s.blocks[0] = file;
    watch::SetUploadPlayerSpan(2);
    watch::UploadStreamStart(nullptr, 0);
    for (int32_t f = 0; f < kFrames; ++f) {
        const uint32_t words[2] = {uint32_t(f * 37) & 0x3FF, uint32_t(f * 91 + 5) & 0x3FF};
        watch::UploadRecordFrame(words, f);
    }
    for (uint32_t seg = 0; seg < uint32_t(kFrames) / 60; ++seg) {
        uint8_t data[watch::kSegmentPackedMax];
        uint32_t length = 0;
        ASSERT_TRUE(watch::UploadedSegment(seg, &length, data));
        s.segments[seg] = stub::Bytes(data, data + length);
    }
    s.servedOnce = {2};
    s.broadcastPosition = kFrames;
    s.state = 1;
    // Live until the second watcher holds the shared segment: the first, waiting at the
    // live edge, is still there to give it however slowly the second starts.
    s.shown = 4;
    s.growEvery = 0;
    const stub::StreamKey key{{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}};
    streams->AddStream(key, s);
    const std::string id = "10203040506070800102030405060708";

    std::vector<pid_t> pids;
    std::vector<fs::path> errs;
    for (int w = 0; w < 2; ++w) {
        const fs::path folder = testsupport::MakeProgramFolder("watcher" + std::to_string(w), false);
        errs.push_back(folder / "run.err");
        pids.push_back(testsupport::StartProgram(kProgram,
                                             {"--folder", folder.string(), "--rom", "kof98", "--watch", id,
                                              "--data-port", std::to_string(server.SlotPort(4))},
                                             {"TOLVEX_NO_MSGBOX=1", "SDL_AUDIODRIVER=dummy"}, errs.back()));
        ASSERT_GT(pids.back(), 0);
        // The second starts once the first holds the segment that is served once.
        if (w == 0) {
            ASSERT_TRUE(testsupport::WaitFor([&] { return streams->Stream(key).servedTo.count(2) > 0; }, 90))
                << testsupport::ReadText(errs[0]);
        }
    }
    // Both hold every segment out so far, the one served once included: the recording ends.
    const bool bothReady = testsupport::WaitFor(
        [&] {
            const stub::StubStream now = streams->Stream(key);
            return now.readyTops.size() == 2 &&
                   std::all_of(now.readyTops.begin(), now.readyTops.end(),
                               [](const auto& w) { return w.second >= 3; });
        },
        90);
    {
        std::lock_guard<std::mutex> g(streams->lock);
        streams->streams[key].shown = stub::kAllShown;
    }
    EXPECT_TRUE(bothReady) << testsupport::ReadText(errs[1]);
    std::vector<std::pair<int, std::string>> watched;
    for (size_t w = 0; w < pids.size(); ++w) {
        EXPECT_EQ(testsupport::WaitExit(pids[w], std::chrono::seconds(90)), 0) << testsupport::ReadText(errs[w]);
        watched.push_back(Watched(testsupport::ReadText(errs[w])));
        EXPECT_EQ(watched.back().first, kFrames) << testsupport::ReadText(errs[w]);
    }
    EXPECT_FALSE(watched[0].second.empty());
    EXPECT_EQ(watched[0].second, watched[1].second);
    EXPECT_EQ(streams->Stream(key).servedTo.size(), 1u);
    server.Stop();
}

TEST(WatchProgram, TheLocalRunsWatchEntriesPlayToTheirEnd) {
    stub::PlatformServer server;
    auto streams = stub::RegisterStreamHandlers(server);
    stub::AddLocalRunWatchEntries(*streams);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    // As the lobby reads them: each entry names this server's data slot.
    std::vector<WatchEntry> entries;
    for (const stub::StubWatchEntry& e : streams->entries) {
        const stub::Bytes wire = stub::WriteWatchEntry(e, server);
        WatchEntry entry{};
        size_t length = 0;
        ASSERT_EQ(DecodeWatchEntry(wire.data(), wire.size(), &entry, &length), 0u);
        EXPECT_EQ(entry.watchValue1, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(entry.watchValue2, server.SlotPort(4));
        EXPECT_FALSE(streams->Stream(e.streamId).segments.empty()) << "no stream for " << e.watchId;
        entries.push_back(entry);
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].watchValue3, 0) << "the first is still being played";

    // The finished one, watched to its end: every frame of its length.
    const WatchEntry& finished = entries[1];
    std::string id;
    char hex[3];
    for (uint8_t b : finished.streamId) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    const fs::path folder = testsupport::MakeProgramFolder("localrun-watch", false);
    const fs::path err = folder / "run.err";
    const pid_t pid = testsupport::StartProgram(
        kProgram,
        {"--folder", folder.string(), "--rom", "kof98", "--watch", id, "--data-port",
         std::to_string(finished.watchValue2), "--watch-players", std::to_string(finished.playerCount)},
        {"TOLVEX_NO_MSGBOX=1", "SDL_AUDIODRIVER=dummy"}, err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testsupport::WaitExit(pid, std::chrono::seconds(120)), 0) << testsupport::ReadText(err);
    EXPECT_EQ(Watched(testsupport::ReadText(err)).first, int(finished.startValue)) << testsupport::ReadText(err);
    server.Stop();
    fs::remove_all(folder);
}

}  // namespace
