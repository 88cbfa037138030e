// The live-watch stream: segments cut and packed by the upload side, the watch report,
// and a watcher against the stand-in's data server on a stepped clock: the file in
// blocks, playback from segments, withheld segments, and the upload reaching the server.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <tuple>

#include "emuvs/netplay/WatchStream.h"
#include "net/MessageHandlers.h"
#include "net/StreamMessages.h"
#include "platform/Clock.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/WireBytes.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/StepClock.h"

namespace {

uint32_t WordOf(uint32_t p, int32_t f) { return (p + 1) << 20 | uint32_t(f); }

std::vector<uint8_t> StateOf(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> s(size);
    for (size_t i = 0; i < size; ++i) s[i] = uint8_t(i % 7 == 0 ? random() : i);
    return s;
}

// Records `frames` frames of `players` players on the upload side.
void Record(uint32_t players, int32_t frames) {
    watch::SetUploadPlayerSpan(int32_t(players));
    for (int32_t f = 0; f < frames; ++f) {
        uint32_t words[8] = {};
        for (uint32_t p = 0; p < players; ++p) words[p] = WordOf(p, f);
        watch::UploadRecordFrame(words, f);
    }
}

}  // namespace

TEST(WatchUpload, SegmentsAreCutFromTheRingWindows) {
    ASSERT_EQ(watch::UploadStreamStart(nullptr, 0), 0u);
    Record(3, 58);
    uint32_t length = 0;
    uint8_t packed[watch::kSegmentPackedMax];
    EXPECT_FALSE(watch::UploadedSegment(0, &length, packed));
    uint32_t none[8] = {};
    watch::UploadRecordFrame(none, -1);
    EXPECT_FALSE(watch::UploadedSegment(0, &length, packed));
    Record(3, 180);
    for (uint32_t s : {0u, 2u}) {
        ASSERT_TRUE(watch::UploadedSegment(s, &length, packed)) << s;
        uint32_t words[8][60];
        ASSERT_EQ(watch::UnpackSegment(packed, length, words), 3u);
        for (uint32_t p = 0; p < 3; ++p) {
            EXPECT_EQ(words[p][0], WordOf(p, int32_t(s * 60))) << s;
            EXPECT_EQ(words[p][59], WordOf(p, int32_t(s * 60 + 59))) << s;
        }
    }
    watch::SetUploadPlayerSpan(-1);
}

TEST(WatchReport, BytesAndSpeeds) {
    uint8_t report[watch::kWatchReportMax];
    ASSERT_EQ(watch::BuildWatchReport(report), 1u);
    EXPECT_EQ(report[0], 0);

    watch::SetWatchSpeed(20);
    EXPECT_EQ(watch::WatchSpeed(), 15);
    watch::SetWatchSpeed(1);
    watch::MarkSegmentRequested(5, 1);
    watch::CountPlayedSegment(5);
    watch::MarkSegmentRequested(6, 2);
    watch::MarkSegmentRequested(6, 1);
    watch::CountPlayedSegment(6);
    watch::SetWatchSpeed(3);
    watch::CountPlayedSegment(7);
    // A flag is cleared once its segment is counted.
    watch::SetWatchSpeed(1);
    watch::CountPlayedSegment(5);
    const uint8_t expected[] = {2, 1, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(watch::BuildWatchReport(report), sizeof expected);
    EXPECT_EQ(0, std::memcmp(report, expected, sizeof expected));
    ASSERT_EQ(watch::BuildWatchReport(report), 1u);
}

namespace {

using namespace nettest;

stub::StreamKey KeyOf(const std::vector<uint8_t>& id) {
    stub::StreamKey k;
    std::copy(id.begin(), id.end(), k.begin());
    return k;
}

class Watch : public LayerFixture {
protected:
    void SetUp() override {
        LayerFixture::SetUp();
        peertest::ClearPeerState();
        service = stub::RegisterStreamHandlers(server);
        EnableServerSlot(SlotChannel, 1);
    }
    void TearDown() override {
        watch::WatchStreamClose();
        peertest::ClearPeerState();
        watch::SetUploadPlayerSpan(-1);
        LayerFixture::TearDown();
    }

    // A stream as the upload side cuts it, placed at the stand-in.
    void PlaceStream(const std::vector<uint8_t>& state, uint32_t players, int32_t frames, uint8_t streamState) {
        stub::StubStream s;
        std::vector<uint8_t> file(8 + compressBound(uLong(state.size())));
        uLongf packed = file.size() - 8;
        ASSERT_EQ(compress2(file.data() + 8, &packed, state.data(), uLong(state.size()), 9), Z_OK);
        file.resize(8 + packed);
        for (int i = 0; i < 4; ++i) {
            file[i] = uint8_t(state.size() >> (8 * i));
            file[4 + i] = uint8_t(packed >> (8 * i));
        }
        for (size_t at = 0, b = 0; at < file.size(); at += 512, ++b)
            s.blocks[uint32_t(b)] = stub::Bytes(file.begin() + long(at), file.begin() + long(std::min(file.size(), at + 512)));
        ASSERT_EQ(watch::UploadStreamStart(nullptr, 0), 0u);
        Record(players, frames);
        for (uint32_t seg = 0; seg < uint32_t(frames) / 60; ++seg) {
            uint8_t data[watch::kSegmentPackedMax];
            uint32_t length = 0;
            ASSERT_TRUE(watch::UploadedSegment(seg, &length, data));
            s.segments[seg] = stub::Bytes(data, data + length);
        }
        s.broadcastPosition = uint32_t(frames);
        s.state = streamState;
        service->AddStream(KeyOf(id), s);
    }

    void Open(uint32_t participants = 2, uint32_t players = 2) {
        std::string host;
        uint32_t port = 0;
        ASSERT_TRUE(GetServerEndpoint(SlotData, host, &port));
        const uint32_t ids[8] = {11, 12, 13, 14, 15, 16, 17, 18};
        ASSERT_EQ(watch::WatchStreamOpen(id.data(), peertest::Loopback(), uint16_t(port), int32_t(players),
                                         int32_t(participants), ids),
                  0u);
    }

    // Fetches on the stepped clock until the file is complete.
    bool FetchAll() {
        uint32_t progress = 0, done = 0;
        const bool ended = steps.Ahead(
            [&] {
                watch::WatchStreamFetch(&progress, &done, nullptr);
                return done != 0;
            },
            60);
        return ended && progress == 100;
    }

    // Pumps until `frame`'s words are there; false when 48 s of the clock pass first (the
    // clock runs ahead between the watch's requests).
    bool WaitFor(int32_t frame, uint32_t* words) {
        const uint64_t until = moved + 48000;
        bool got = false;
        steps.Ahead(
            [&] {
                int32_t ready, available;
                uint8_t state;
                uint32_t result;
                watch::WatchStreamPump(frame, &ready, &available, &state, &result, 0);
                got = watch::WatchStreamGetInputs(words, frame) == 0;
                return got || moved >= until;
            },
            120);
        return got;
    }

    std::vector<uint8_t> id = peertest::StreamIdOf(40);
    std::shared_ptr<stub::StreamService> service;
    platform::FakeClock clock{50000};
    uint64_t moved = 0;  // ms the steps below moved the clock
    // Real time while a request awaits its reply: the stand-in's thread answers it in time.
    testsupport::StepClock steps{[this](uint32_t ms) {
                                     clock.Advance(ms);
                                     moved += ms;
                                 },
                                 &WakeNetThread, [] { return NetRequestsOutstanding() != 0; }};
};

}  // namespace

TEST_F(Watch, FileAndPlaybackMatchTheRecordedMatch) {
    const auto state = StateOf(3000, 1);
    PlaceStream(state, 2, 300, 1);
    Open();
    ASSERT_TRUE(FetchAll());
    std::vector<uint8_t> out(state.size());
    uint32_t size = uint32_t(out.size());
    ASSERT_EQ(watch::WatchStreamGetFile(out.data(), &size), 0u);
    EXPECT_EQ(out, state);
    uint32_t wrong = size - 1;
    EXPECT_EQ(watch::WatchStreamGetFile(out.data(), &wrong), 1u);

    for (int32_t f = 0; f < 300; ++f) {
        uint32_t words[8] = {};
        ASSERT_TRUE(WaitFor(f, words)) << f;
        ASSERT_EQ(words[0], WordOf(0, f));
        ASSERT_EQ(words[1], WordOf(1, f));
        uint8_t map[8];
        watch::WatchStreamGetSlotMap(map, f);
        ASSERT_EQ(map[0], 0);
        ASSERT_EQ(map[1], 1);
        ASSERT_EQ(map[2], 255);
    }
    // The newest segment's index is 4: five segments, all 300 frames, are available.
    int32_t ready = 0, available = 0;
    uint8_t streamState = 0;
    watch::WatchStreamPump(299, &ready, &available, &streamState, nullptr, 1);
    EXPECT_EQ(available, 300);
    EXPECT_EQ(streamState, 1);
    EXPECT_EQ(ready, 240);
    uint32_t words[8];
    EXPECT_EQ(watch::WatchStreamGetInputs(words, 300), 1u);
}

TEST_F(Watch, StreamFileOfWholeBlocksHasNoShortLastBlock) {
    // Incompressible bytes pack to their length plus a fixed overhead: find a state whose
    // file (packed + 8 bytes) is exactly two blocks.
    std::vector<uint8_t> random(1100);
    std::mt19937 r(11);
    for (uint8_t& b : random) b = uint8_t(r());
    uint32_t size = 0;
    for (uint32_t s = 900; s < 1100 && !size; ++s) {
        uLongf packed = compressBound(s);
        std::vector<uint8_t> out(packed);
        compress2(out.data(), &packed, random.data(), s, 9);
        if (packed + 8 == 1024) size = s;
    }
    ASSERT_NE(size, 0u);
    for (const auto& [stateSize, blocks] : {std::pair{size, 2u}, std::pair{size + 1, 3u}}) {
        const std::vector<uint8_t> state(random.begin(), random.begin() + stateSize);
        ASSERT_EQ(watch::UploadStreamStart(state.data(), stateSize), 0u);
        EXPECT_EQ(watch::UploadFileBlockCount(), blocks);
        EXPECT_EQ(watch::UploadFileBlockLength(1), 512u);
        {
            std::lock_guard<std::mutex> g(service->lock);
            service->streams.clear();
        }
        PlaceStream(state, 2, 60, 0);
        Open();
        ASSERT_TRUE(FetchAll());
        EXPECT_EQ(watch::FileBlockCount(), blocks);
        std::vector<uint8_t> out(stateSize);
        uint32_t got = stateSize;
        ASSERT_EQ(watch::WatchStreamGetFile(out.data(), &got), 0u);
        EXPECT_EQ(out, state);
        watch::WatchStreamClose();
    }
}

TEST_F(Watch, HandOversMoveSeatsToObserversWithAnId) {
    // Four participants, two players; participant 2 has no id (an empty seat), so player 1's
    // code 1 at frame 30 goes past it to participant 3. A match of two keeps its map.
    const auto state = StateOf(500, 6);
    PlaceStream(state, 2, 60, 0);
    {
        std::lock_guard<std::mutex> g(service->lock);
        watch::SetUploadPlayerSpan(2);
        ASSERT_EQ(watch::UploadStreamStart(nullptr, 0), 0u);
        for (int32_t f = 0; f < 60; ++f) {
            uint32_t words[2] = {WordOf(0, f), WordOf(1, f) | (f == 30 ? 1u << 28 : 0)};
            watch::UploadRecordFrame(words, f);
        }
        uint8_t data[watch::kSegmentPackedMax];
        uint32_t length = 0;
        ASSERT_TRUE(watch::UploadedSegment(0, &length, data));
        service->streams[KeyOf(id)].segments[0] = stub::Bytes(data, data + length);
    }
    for (const auto& [participants, ids, seatAfter] :
         {std::tuple{4u, std::vector<uint32_t>{11, 12, 0xFFFFFFFFu, 14}, std::vector<uint8_t>{0, 255, 255, 1}},
          std::tuple{2u, std::vector<uint32_t>{11, 12}, std::vector<uint8_t>{0, 1}}}) {
        std::string host;
        uint32_t port = 0;
        ASSERT_TRUE(GetServerEndpoint(SlotData, host, &port));
        ASSERT_EQ(watch::WatchStreamOpen(id.data(), peertest::Loopback(), uint16_t(port), 2, int32_t(participants),
                                         ids.data()),
                  0u);
        ASSERT_TRUE(FetchAll());
        uint8_t map[8];
        for (int32_t f = 0; f < 60; ++f) {
            uint32_t words[8];
            ASSERT_TRUE(WaitFor(f, words));
            watch::WatchStreamGetSlotMap(map, f);
            for (uint32_t i = 0; i < participants; ++i) {
                const uint8_t before = i < 2 ? uint8_t(i) : 255;
                ASSERT_EQ(map[i], f < 30 ? before : seatAfter[i]) << "frame " << f << " participant " << i;
            }
        }
        watch::WatchStreamClose();
    }
}

TEST_F(Watch, WithheldSegmentBuffersUntilItComes) {
    const auto state = StateOf(1000, 2);
    PlaceStream(state, 2, 240, 0);
    service->Withhold(KeyOf(id), 2);
    Open();
    ASSERT_TRUE(FetchAll());
    uint32_t words[8];
    ASSERT_TRUE(WaitFor(119, words));
    EXPECT_EQ(words[1], WordOf(1, 119));
    EXPECT_FALSE(WaitFor(120, words));
    {
        std::lock_guard<std::mutex> g(service->lock);
        service->streams[KeyOf(id)].withheld.clear();
    }
    ASSERT_TRUE(WaitFor(120, words));
    EXPECT_EQ(words[0], WordOf(0, 120));
}

TEST_F(Watch, BadFileHeaderIsAskedAgain) {
    const auto state = StateOf(1000, 3);
    PlaceStream(state, 2, 60, 0);
    struct Case {
        const char* what;
        size_t length;
        uint32_t packed;
        uint32_t raw;
    } cases[] = {
        {"block 0 under 8 bytes", 5, 0, 1000},
        {"packed size whose file length wraps", 512, 0xFFFFFFF8u, 1000},
        // Sizes set the number of blocks the watch takes: 8,388,601 for this one.
        {"a 4 GB packed state", 512, 0xFFFFF000u, 1000},
        {"a packed size zlib cannot make of the largest state", 512, watch::kWatchStateMax + 0x10000, 1000},
        {"a state above the largest", 512, 1000, watch::kWatchStateMax + 1},
        {"block 0 longer than a file block", 513, 1000, 1000},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(service->lock);
            auto& block = service->streams[KeyOf(id)].blocks[0];
            block.resize(c.length);
            if (c.length >= 8)
                for (int i = 0; i < 4; ++i) {
                    block[size_t(i)] = uint8_t(c.raw >> (8 * i));
                    block[4 + size_t(i)] = uint8_t(c.packed >> (8 * i));
                }
        }
        Open();
        // 12 s of the clock, ahead of real time only between the watch's requests.
        const uint64_t until = moved + 12000;
        steps.Ahead(
            [&] {
                uint32_t progress = 7, done = 7;
                watch::WatchStreamFetch(&progress, &done, nullptr);
                EXPECT_EQ(done, 0u) << c.what;
                return moved >= until;
            },
            200);
        EXPECT_EQ(watch::FileBlockCount(), 0u) << c.what;
        EXPECT_EQ(watch::StreamStateByte(), watch::kStateUnknown) << c.what;
        // The stream was opened (and its header asked for) at the stand-in.
        EXPECT_TRUE(WaitUntil([&] { return service->Stream(KeyOf(id)).watchers.size() >= 1; })) << c.what;
        watch::WatchStreamClose();
    }
}

// Segments from the server or another watcher at indexes the watch never asked for (past
// the announced newest segment and the request window, or past any match) are not kept;
// nor does a server's newest segment of 2^32 - 2 make the available frames overflow.
TEST_F(Watch, SegmentsBeyondTheStreamAreNotKept) {
    const auto state = StateOf(1000, 6);
    PlaceStream(state, 2, 120, 0);  // newest segment 1
    Open();
    ASSERT_TRUE(FetchAll());
    uint32_t words[8];
    ASSERT_TRUE(WaitFor(0, words));
    ASSERT_TRUE(WaitFor(60, words));  // both segments are in: nothing else is asked for
    ASSERT_EQ(watch::AvailableSegments(), 2);
    const uint32_t before = watch::StoredSegmentCount();
    ASSERT_EQ(before, 2u);
    std::vector<uint8_t> bytes(kStreamBlockBytes, 0x5A);
    const auto ctx = peertest::ExchangeContext(peertest::Loopback(), 3000, id);
    auto hostileReply = [&](uint32_t index) {
        WireBytes w;
        w.fill(9, 0).u32(index).u32(uint32_t(bytes.size()));
        for (uint8_t b : bytes) w.u8(b);
        w.u32(0);
        LockNet();
        OnPeerExchangeReply(w.data(), uint32_t(w.size()), ctx.data());
        UnlockNet();
    };
    for (uint32_t i = 0; i < 100; ++i) {
        hostileReply(5 + i * 101);
        watch::WatchStreamPump(0, nullptr, nullptr, nullptr, nullptr, 1);
    }
    EXPECT_EQ(watch::StoredSegmentCount(), before);
    hostileReply(2 + watch::kSegmentLead);  // the first index past the window
    watch::WatchStreamPump(0, nullptr, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(watch::StoredSegmentCount(), before);
    hostileReply(1 + watch::kSegmentLead);  // the last one inside it
    watch::WatchStreamPump(0, nullptr, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(watch::StoredSegmentCount(), before + 1);

    // A status reply still on its way may put the stand-in's newest segment back: set again.
    int32_t available = 0;
    for (int i = 0; i < 50 && available != int32_t(kStreamMaxSegments * watch::kSegmentFrames); ++i) {
        LockNet();
        g_streamStatus.newestSegment = 0xFFFFFFFEu;
        UnlockNet();
        watch::WatchStreamPump(0, nullptr, &available, nullptr, nullptr, 1);
    }
    EXPECT_EQ(watch::AvailableSegments(), int32_t(kStreamMaxSegments));
    EXPECT_EQ(available, int32_t(kStreamMaxSegments * watch::kSegmentFrames));
    hostileReply(0xFFFFFFFDu);
    hostileReply(kStreamMaxSegments + 1);
    watch::WatchStreamPump(0, nullptr, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(watch::StoredSegmentCount(), before + 1);
}

TEST_F(Watch, SegmentsAreAskedOfWatchersThatHoldThem) {
    const auto state = StateOf(1000, 5);
    PlaceStream(state, 2, 60, 0);
    Open();
    // The watcher list's reply names the stream the rows belong to.
    ASSERT_TRUE(steps.Until(
        [&] {
            LockNet();
            const bool known = std::memcmp(g_currentStreamId, id.data(), 16) == 0;
            UnlockNet();
            return known;
        },
        20));
    constexpr uint32_t s = 10;
    struct Case {
        const char* what;
        std::vector<int32_t> tops;  // of watchers 0, 1, ...
        int asked;                  // the watcher that must be asked
    } cases[] = {
        {"a watcher 60 segments ahead is taken when no nearer one holds it", {s + 60}, 0},
        {"one holding it within 60 segments comes first", {s + 60, s + 30}, 1},
        {"holding exactly the segment is not enough: any row is asked", {s}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<RawPeer>> peers;
        LockNet();
        g_peerCount = 0;
        UnlockNet();
        for (int32_t top : c.tops) {
            peers.push_back(std::make_unique<RawPeer>());
            peertest::AddPeer(peertest::Loopback(), peers.back()->port, top);
        }
        for (int round = 0; round < 3; ++round) {
            watch::RequestSegmentFromPeers(s);
            for (size_t p = 0; p < peers.size(); ++p) {
                clock.Advance(5);
                const bool got = !peers[p]->Receive(int(p) == c.asked ? 2000 : 100).empty();
                EXPECT_EQ(got, int(p) == c.asked) << c.what << " watcher " << p;
            }
            // Drain the repeats of a request nobody answers.
            for (auto& peer : peers)
                while (!peer->Receive(20).empty()) {
                }
        }
    }
}

TEST_F(Watch, UploadReachesTheDataServer) {
    service->SetUploader(5000, 3);
    g_ownUserId = 5000;
    const auto state = StateOf(5000, 4);
    ASSERT_EQ(watch::UploadStreamStart(state.data(), uint32_t(state.size())), 0u);
    watch::SetUploadPlayerSpan(2);
    auto open = [] {
        LockNet();
        const bool is = g_uploadState.uploadOpen;
        UnlockNet();
        return is;
    };
    ASSERT_TRUE(steps.Ahead(
        [&] {
            watch::UploadStreamPump(-1, 2);
            return open();
        },
        150));
    // A second's worth of frames a pass until the stand-in holds the whole file and all
    // four segments and no upload awaits its reply (the stop's end mark and close then
    // follow no earlier upload).
    stub::StreamKey key;
    {
        std::lock_guard<std::mutex> g(service->lock);
        key = service->uploadStream;
    }
    auto uploaded = [&] {
        const stub::StubStream s = service->Stream(key);
        return s.blocks.size() == watch::UploadFileBlockCount() && s.segments.size() == 4;
    };
    int32_t frame = -1;
    ASSERT_TRUE(steps.Ahead(
        [&] {
            for (int k = 0; k < 10 && frame < 239; ++k) {
                ++frame;
                uint32_t words[8] = {WordOf(0, frame), WordOf(1, frame)};
                watch::UploadRecordFrame(words, frame);
            }
            watch::UploadStreamPump(frame, 0);
            return frame == 239 && uploaded() && NetRequestsOutstanding() == 0;
        },
        1100));
    watch::UploadStreamStop();
    // The last sends reach the stand-in on its own thread: wait for the end mark and a whole file.
    stub::StubStream up;
    std::vector<uint8_t> file;
    std::vector<uint8_t> out(state.size());
    uLongf raw = 0;
    int unpacked = Z_DATA_ERROR;
    steps.Until([&] {
        up = service->Stream(key);
        if (up.uploadedSegments.empty() || up.uploadedSegments.back() != 0xFFFFFFFFu) return false;
        // The blocks make the file of the state, the segments the words, then the end mark.
        file.clear();
        for (const auto& [index, data] : up.blocks) file.insert(file.end(), data.begin(), data.end());
        if (file.size() < 8) return false;
        raw = out.size();
        unpacked = uncompress(out.data(), &raw, file.data() + 8, uLong(file.size() - 8));
        return unpacked == Z_OK;
    }, 10);
    ASSERT_GE(file.size(), 8u);
    ASSERT_EQ(unpacked, Z_OK);
    EXPECT_EQ(out, state);
    ASSERT_EQ(up.segments.size(), 4u);
    uint32_t words[8][60];
    ASSERT_EQ(watch::UnpackSegment(up.segments.at(3).data(), uint32_t(up.segments.at(3).size()), words), 2u);
    EXPECT_EQ(words[1][59], WordOf(1, 239));
    ASSERT_FALSE(up.uploadedSegments.empty());
    EXPECT_EQ(up.uploadedSegments.back(), 0xFFFFFFFFu);
    EXPECT_EQ(up.lastUploadState, 1);
    g_ownUserId = -1;
}
