/*
 * Records input frames through a ring into replay files and reads them back frame by frame,
 * covering the block-based version 4 and the older versions 1 to 3. A file is a 16-byte header
 * followed by 32 UTF-16 units of game name and a body. The header holds the check value over bytes
 * 4 to the end, then version, frame count and flags, each little-endian. The helpers build bodies
 * by hand with zlib so the reader can be tested against known layouts. The fixture gives each test
 * its own folder as working directory. A recording must start with BeginReplayRecord, then
 * RecordReplayFrame per frame and SaveReplayFile. ReadReplayFrame works only after a successful
 * load.
 */
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreTestFolder.h"
#include "emuvs/Replay.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "base/Checksums.h"
#include "base/TextConv.h"

namespace {

using coretest::ProgramFolder;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Ring geometry shared by most tests: 8,192 frames of 32 bytes, or eight words each. With version
// 4 the ring's frame count also becomes the file's frames per block.
constexpr uint32_t kRingFrames = 8192;
constexpr uint32_t kStride = 32;

// A deterministic input word for participant slot w of frame f.
uint32_t Word(uint32_t f, uint32_t w) { return (f * 2654435761u) ^ (w * 0x9E3779B9u) ^ (f >> 3); }

// The shift by 9 keeps the bytes from repeating with a short period. A state that is compressed
// whole or in pieces therefore still differs from block to block.
Bytes TestState(size_t size, uint8_t seed) {
    Bytes state(size);
    for (size_t i = 0; i < size; ++i) state[i] = uint8_t((i * 7 + seed) ^ (i >> 9));
    return state;
}

// Writes a 32-bit value low byte first, the order used for every word in the file.
void PutU32(Bytes* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
uint32_t GetU32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Compresses the bytes with zlib into a buffer of compressBound size, then trims the buffer to the
// packed length that zlib reports.
Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    compress(out.data(), &size, raw.data(), raw.size());
    out.resize(size);
    return out;
}
void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }
// The check value covers everything after its own four bytes and is stored little-endian at offset
// 0. Tests that alter a field call this again, so that the parser behind the check is reached.
void FixCheckValue(Bytes* file) {
    uint32_t crc = Crc32(file->data() + 4, int32_t(file->size() - 4));
    for (int i = 0; i < 4; ++i) (*file)[size_t(i)] = uint8_t(crc >> (8 * i));
}
// Header + body, with the check value computed over bytes 4 to the end.
Bytes Finish(uint32_t version, uint32_t frames, uint32_t flags, const std::u16string& name, const Bytes& body) {
    Bytes file(16, 0);
    for (int i = 0; i < 4; ++i) file[4 + i] = uint8_t(version >> (8 * i));
    for (int i = 0; i < 4; ++i) file[8 + i] = uint8_t(frames >> (8 * i));
    for (int i = 0; i < 4; ++i) file[12 + i] = uint8_t(flags >> (8 * i));
    for (size_t i = 0; i < 32; ++i) {
        char16_t c = i < name.size() ? name[i] : 0;
        file.push_back(uint8_t(c));
        file.push_back(uint8_t(c >> 8));
    }
    Append(&file, body);
    FixCheckValue(&file);
    return file;
}

// The flat input table of versions 1 and 2 with `frames` frames of two words.
Bytes FlatTable(uint32_t frames) {
    Bytes table(kReplayFlatBytes, 0);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t w = 0; w < 2; ++w) {
            uint32_t v = Word(f, w);
            std::memcpy(&table[size_t(f) * 8 + 4 * w], &v, 4);
        }
    return table;
}

// A block body (versions 3 and 4) with the state in `pieces` pieces.
Bytes BlockBody(uint32_t version, const Bytes& state, uint32_t frames, uint32_t frameSize, uint32_t perBlock,
                int pieces = 1) {
    Bytes body;
    PutU32(&body, uint32_t(pieces));
    size_t at = 0;
    for (int p = 0; p < pieces; ++p) {
        // The last piece takes the remainder: 5,000 bytes in three pieces give 1,666, 1,666 and
        // 1,668.
        size_t n = p + 1 == pieces ? state.size() - at : state.size() / size_t(pieces);
        Bytes piece(state.begin() + long(at), state.begin() + long(at + n));
        at += n;
        Bytes packed = Deflate(piece);
        PutU32(&body, uint32_t(n));
        PutU32(&body, 0);
        PutU32(&body, uint32_t(packed.size()));
        Append(&body, packed);
    }
    // Rounds up: 9,000 frames in blocks of 8,192 give 2 blocks, and the second holds 808 frames
    // followed by zero frames.
    uint32_t blocks = (frames + perBlock - 1) / perBlock;
    PutU32(&body, blocks);
    if (version == 4) {
        PutU32(&body, frameSize);
        PutU32(&body, perBlock);
    }
    for (uint32_t b = 0; b < blocks; ++b) {
        // Each block is unpacked to frameSize × perBlock bytes, so the unused frames of the last
        // block are zeros.
        Bytes raw(size_t(frameSize) * perBlock, 0);
        for (uint32_t i = 0; i < perBlock && b * perBlock + i < frames; ++i)
            for (uint32_t w = 0; w < frameSize / 4; ++w) {
                uint32_t v = Word(b * perBlock + i, w);
                std::memcpy(&raw[size_t(i) * frameSize + 4 * w], &v, 4);
            }
        Bytes packed = Deflate(raw);
        PutU32(&body, uint32_t(raw.size()));
        PutU32(&body, b);
        PutU32(&body, uint32_t(packed.size()));
        Append(&body, packed);
    }
    return body;
}

class ReplayTest : public ::testing::Test {
protected:
    // Names the folder after the running test. Each test then writes its Replay files in its own
    // directory, which is the working directory while the test runs.
    ReplayTest() : folder_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    // The replay reader and recorder keep their state between calls. Closing and resetting them
    // here means the next test starts with no open file and no recording.
    ~ReplayTest() override {
        CloseReplayFile();
        ResetReplayRecorder();
    }

    // Records `frames` frames of eight words through the ring and saves them.
    uint32_t RecordAndSave(const char16_t* game, const char16_t* file, uint32_t frames, const Bytes& state,
                           uint32_t version = 4, uint32_t frameBytes = kStride, uint32_t ringFrames = kRingFrames) {
        // Fills the ring with 0xEE first. Any byte of a saved frame that was not written during
        // the recording would then show up in the file.
        ring_.assign(size_t(frameBytes) * ringFrames, 0xEE);
        EXPECT_EQ(BeginReplayRecord(version, ring_.data(), uint32_t(ring_.size()), frameBytes, ringFrames), 0u);
        for (uint32_t f = 0; f < frames; ++f) {
            // Frame f takes slot f mod ringFrames. This follows the loop's own order, so each
            // frame is recorded just after it is written.
            uint8_t* slot = &ring_[size_t(f % ringFrames) * frameBytes];
            for (uint32_t w = 0; w < frameBytes / 4; ++w) {
                uint32_t v = Word(f, w);
                std::memcpy(slot + 4 * w, &v, 4);
            }
            EXPECT_EQ(RecordReplayFrame(int32_t(f)), 0u);
        }
        return SaveReplayFile(game, file, frames, state.data(), uint32_t(state.size()), 1);
    }

    uint32_t Load(const Bytes& file, const char16_t* game, Bytes* state, uint32_t stride = kStride,
                  uint32_t* version = nullptr, uint32_t* frames = nullptr, uint32_t* flags = nullptr) {
        // The read ring always uses kRingFrames slots of `stride` bytes. The stride may be larger
        // than the file's frame size, as in the 8- and 16-byte cases.
        readRing_.assign(size_t(stride) * kRingFrames, 0);
        uint32_t size = uint32_t(state->size());
        return LoadReplayBytes(file, version, game, readRing_.data(), uint32_t(readRing_.size()), stride, kRingFrames,
                               frames, state->data(), &size, flags);
    }

    // Reads frame f and checks its `words` words against the recording.
    void ExpectFrame(uint32_t f, uint32_t words, uint32_t stride = kStride) {
        ASSERT_EQ(ReadReplayFrame(int32_t(f)), 0u) << "frame " << f;
        const uint8_t* slot = &readRing_[size_t(f % kRingFrames) * stride];
        for (uint32_t w = 0; w < words; ++w) {
            uint32_t v;
            std::memcpy(&v, slot + 4 * w, 4);
            ASSERT_EQ(v, Word(f, w)) << "frame " << f << " word " << w;
        }
    }
    // Returns false also when the read itself fails. This lets a test tell "zero frame inside the
    // last block" from "nothing past the blocks".
    bool FrameIsZero(uint32_t f) {
        if (ReadReplayFrame(int32_t(f)) != 0) return false;
        const uint8_t* slot = &readRing_[size_t(f % kRingFrames) * kStride];
        for (uint32_t i = 0; i < kStride; ++i)
            if (slot[i]) return false;
        return true;
    }

    ProgramFolder folder_;
    Bytes ring_, readRing_;
};

// 20,000 frames in blocks of 8,192 give 3 blocks or 24,576 frames. So frames 20,000 to 24,575 read
// as zeros, frame 24,576 fails, and frame −1 fails as well.
TEST_F(ReplayTest, Version4RoundTripFrameForFrame) {
    const Bytes state = TestState(213248, 3);
    const uint32_t kFrames = 20000;
    ASSERT_EQ(RecordAndSave(u"kof98", u"match.evp", kFrames, state), 0u);
    std::string path = (folder_.Dir() / "Replay/kof98/match.evp").string();
    // After a version 4 save, the global name holds the full path of the written file.
    EXPECT_EQ(std::string(g_szRplayFileName), path);

    uint32_t version = 0, flags = 0;
    ASSERT_EQ(ReadReplayHeader(&version, &flags, u"kof98", u"match.evp"), 0u);
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(flags, 1u);

    Bytes loaded(state.size());
    uint32_t frames = 0;
    readRing_.assign(size_t(kStride) * kRingFrames, 0);
    uint32_t size = uint32_t(loaded.size());
    ASSERT_EQ(LoadReplayFile(&version, u"kof98", u"match.evp", readRing_.data(), uint32_t(readRing_.size()), kStride,
                             kRingFrames, &frames, loaded.data(), &size, &flags),
              0u);
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(frames, kFrames);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(loaded, state);
    for (uint32_t f = 0; f < kFrames; ++f) ExpectFrame(f, 8);
    // The last block is filled up with zero frames; past it there is nothing.
    EXPECT_TRUE(FrameIsZero(kFrames));
    EXPECT_TRUE(FrameIsZero(3 * kRingFrames - 1));
    EXPECT_EQ(ReadReplayFrame(int32_t(3 * kRingFrames)), 1u);
    EXPECT_EQ(ReadReplayFrame(-1), 1u);
    CloseReplayFile();
    EXPECT_EQ(ReadReplayFrame(0), 1u);
}

// 8,193 frames need (8,193 + 8,191) / 8,192 = 2 blocks. The offsets below follow the layout from
// BlockBody: piece count at 80, piece size at 84, reserved at 88, packed size at 92 and the stream
// at 96.
TEST_F(ReplayTest, OneFramePastABlockMakesTwoBlocks) {
    const Bytes state = TestState(4096, 1);
    ASSERT_EQ(RecordAndSave(u"kof98", u"two.evp", 8193, state), 0u);
    Bytes file = folder_.ReadFile("Replay/kof98/two.evp");
    EXPECT_EQ(GetU32(file, 8), 8193u);
    size_t at = 80 + 4 + 8;                      // piece count, piece size and reserved
    // Skips the packed-size word and the state stream it measures, landing on the block count.
    at += 4 + GetU32(file, at);                  // packed size and the state stream
    EXPECT_EQ(GetU32(file, at), 2u);             // block count
    EXPECT_EQ(GetU32(file, at + 4), kStride);    // frame size
    EXPECT_EQ(GetU32(file, at + 8), kRingFrames);// frames per block

    Bytes loaded(state.size());
    ASSERT_EQ(Load(file, u"kof98", &loaded), 0u);
    ExpectFrame(8191, 8);
    ExpectFrame(8192, 8);
    // Steps through the rest of the second block 509 frames at a time, and then checks its last
    // frame, 16,383.
    for (uint32_t f = 8193; f < 2 * kRingFrames; f += 509) EXPECT_TRUE(FrameIsZero(f)) << f;
    EXPECT_TRUE(FrameIsZero(2 * kRingFrames - 1));
}

TEST_F(ReplayTest, FramesAreReadInAnyOrder) {
    // Blocks are indexed when the file loads, so going back gives the asked frame, not
    // the next unread block's.
    const Bytes state = TestState(1024, 2);
    ASSERT_EQ(RecordAndSave(u"kof98", u"seek.evp", 20000, state), 0u);
    Bytes loaded(state.size());
    ASSERT_EQ(Load(folder_.ReadFile("Replay/kof98/seek.evp"), u"kof98", &loaded), 0u);
    ExpectFrame(9000, 8);
    ExpectFrame(0, 8);
    ExpectFrame(19999, 8);
    ExpectFrame(8192, 8);
}

// A ring of 16 frames of 8 bytes, recorded as version 2. Frame 5 is recorded twice and then frame
// 4 after it. The checks below show that the first recording of a frame is kept, and that a frame
// recorded after a later one is dropped.
TEST_F(ReplayTest, LaterOrRepeatedRecordingsOfAFrameChangeNothing) {
    const Bytes state = TestState(256, 9);
    ring_.assign(size_t(8) * 16, 0);
    ASSERT_EQ(BeginReplayRecord(2, ring_.data(), uint32_t(ring_.size()), 8, 16), 0u);
    auto put = [&](uint32_t f, uint32_t v) { std::memcpy(&ring_[(f % 16) * 8], &v, 4); };
    put(5, 0xAAAA);
    EXPECT_EQ(RecordReplayFrame(5), 0u);
    put(5, 0xBBBB);
    EXPECT_EQ(RecordReplayFrame(5), 0u);
    put(4, 0xCCCC);
    EXPECT_EQ(RecordReplayFrame(4), 0u);
    ASSERT_EQ(SaveReplayFile(u"g", u"v2.evp", 6, state.data(), uint32_t(state.size()), 1), 0u);
    // Only version 4 files are named in g_szRplayFileName.
    EXPECT_EQ(std::string(g_szRplayFileName).find("v2.evp"), std::string::npos);

    Bytes loaded(state.size());
    // flags starts at 7, so the 0 read back shows that the load wrote the field; the save had
    // passed 1.
    uint32_t version = 0, flags = 7;
    ASSERT_EQ(Load(folder_.ReadFile("Replay/g/v2.evp"), u"g", &loaded, kStride, &version, nullptr, &flags), 0u);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(loaded, state);
    uint32_t v;
    ASSERT_EQ(ReadReplayFrame(5), 0u);
    // The read ring has a stride of 32, so frame 5 sits at byte 160 even though the file's frames
    // are 8 bytes.
    std::memcpy(&v, &readRing_[5 * kStride], 4);
    EXPECT_EQ(v, 0xAAAAu);
    ASSERT_EQ(ReadReplayFrame(4), 0u);
    std::memcpy(&v, &readRing_[4 * kStride], 4);
    EXPECT_EQ(v, 0u);
}

// Builds one file per older layout from the same state and input. Version 1 is the flat table
// alone and carries no state, so the state buffer keeps its 0x11 fill. Version 2 is the packed
// table with its size, then the packed state with its size.
TEST_F(ReplayTest, HandBuiltOlderVersionsLoad) {
    const Bytes state = TestState(5000, 4);
    const uint32_t kFrames = 9000;
    Bytes v2body;
    Bytes table = Deflate(FlatTable(kFrames));
    PutU32(&v2body, uint32_t(table.size()));
    Append(&v2body, table);
    Bytes packedState = Deflate(state);
    PutU32(&v2body, uint32_t(packedState.size()));
    Append(&v2body, packedState);

    struct Case {
        const char* label;
        uint32_t version;
        Bytes file;
        bool hasState;
    } cases[] = {
        {"version 1", 1, Finish(1, kFrames, 0, u"sf2ce", table), false},
        {"version 2", 2, Finish(2, kFrames, 0, u"sf2ce", v2body), true},
        {"version 3", 3, Finish(3, kFrames, 1, u"sf2ce", BlockBody(3, state, kFrames, 8, kReplayBlockFrames)), true},
        {"version 3, state in three pieces", 3,
         Finish(3, kFrames, 1, u"sf2ce", BlockBody(3, state, kFrames, 8, kReplayBlockFrames, 3)), true},
        {"version 4, other geometry", 4, Finish(4, kFrames, 1, u"sf2ce", BlockBody(4, state, kFrames, 16, 100)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes loaded(state.size(), 0x11);
        uint32_t version = 0, frames = 0;
        ASSERT_EQ(Load(c.file, u"sf2ce", &loaded, kStride, &version, &frames), 0u);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(frames, kFrames);
        EXPECT_EQ(loaded, c.hasState ? state : Bytes(state.size(), 0x11));
        // Checks every seventh frame and then the last frame, 8,999, which sits in the second
        // block of the version 3 files.
        for (uint32_t f = 0; f < kFrames; f += 7) ExpectFrame(f, 2);
        ExpectFrame(kFrames - 1, 2);
    }
}

TEST_F(ReplayTest, CorruptFilesAreRefused) {
    const Bytes state = TestState(2048, 5);
    // Records 300 frames with a ring of 64 frames, making 5 blocks of 64. It then confirms that
    // the untouched file loads before any mutated copy is tried.
    ASSERT_EQ(RecordAndSave(u"kof98", u"good.evp", 300, state, 4, kStride, 64), 0u);
    const Bytes good = folder_.ReadFile("Replay/kof98/good.evp");
    Bytes loaded(state.size());
    ASSERT_EQ(Load(good, u"kof98", &loaded), 0u);

    auto refused = [&](const Bytes& file, const char16_t* game = u"kof98", uint32_t stride = kStride,
                       size_t stateSize = 2048) {
        Bytes out(stateSize);
        // A load that fails must also leave nothing readable. Frame 0 is tried after each refusal
        // to show that no earlier successful load is still open.
        bool refused = Load(file, game, &out, stride) == 1;
        // A refused file leaves nothing to read.
        return refused && ReadReplayFrame(0) == 1;
    };
    // 79 bytes is one short of the 80-byte header and name.
    EXPECT_TRUE(refused(Bytes(good.begin(), good.begin() + 79)));
    EXPECT_TRUE(refused(Bytes()));
    for (size_t at = 0; at < good.size(); at += 13) {
        Bytes flipped = good;
        // Every 13th byte is flipped, the check-value bytes among them. The check value is not
        // recomputed, so each flip must be caught.
        flipped[at] ^= 0x40;
        EXPECT_TRUE(refused(flipped)) << "byte " << at;
    }
    EXPECT_TRUE(refused(Bytes(good.begin(), good.end() - 1)));
    // The game name must match exactly: a different case or a one-unit prefix is refused.
    EXPECT_TRUE(refused(good, u"KOF98"));
    EXPECT_TRUE(refused(good, u"kof9"));
    // A stride of 16 is narrower than the file's 32-byte frames, and the state buffer must be
    // exactly 2,048 bytes, not one more or one less.
    EXPECT_TRUE(refused(good, u"kof98", 16));
    EXPECT_TRUE(refused(good, u"kof98", kStride, 2047));
    EXPECT_TRUE(refused(good, u"kof98", kStride, 2049));

    // Files whose check value is right but whose fields are not.
    size_t blockWords = 96 + GetU32(good, 92) + 4;  // frame size and block length
    struct Field {
        const char* label;
        size_t at;
        uint32_t value;
    } fields[] = {
        {"version 0", 4, 0},
        {"version 5", 4, 5},
        {"frame size 0", blockWords, 0},
        {"frames per block 0", blockWords + 4, 0},
        {"frame size above the stride", blockWords, 64},
        {"huge block", blockWords + 4, 0x40000000},
        {"piece count 0", 80, 0},
        {"piece count 2", 80, 2},
        {"piece larger than the state", 84, 4096},
        {"piece packed size past the end", 92, 0xFFFFFFF0},
    };
    for (const Field& f : fields) {
        Bytes bad = good;
        for (int i = 0; i < 4; ++i) bad[f.at + size_t(i)] = uint8_t(f.value >> (8 * i));
        FixCheckValue(&bad);
        EXPECT_TRUE(refused(bad)) << f.label;
    }
    // The ring must be exactly stride × frames: 16 bytes is not 32 × 1, and a null ring with zero
    // frames is refused as well.
    Bytes out(2048);
    readRing_.assign(16, 0);
    uint32_t size = 2048;
    EXPECT_EQ(LoadReplayBytes(good, nullptr, u"kof98", readRing_.data(), 16, kStride, 1, nullptr, out.data(), &size,
                              nullptr),
              1u)
        << "a ring of 16 bytes is not 32 x 1";
    EXPECT_EQ(LoadReplayBytes(good, nullptr, u"kof98", nullptr, 0, kStride, 0, nullptr, out.data(), &size, nullptr), 1u);
}

// Three blocks of 64 frames. Cutting 5 bytes damages only the last block, and the check value is
// recomputed so the load itself succeeds. Frames 0 to 127 still read and frame 128 fails.
TEST_F(ReplayTest, CutFilePlaysUpToItsCut) {
    // A block header that reaches past the end is found when that block is asked for.
    const Bytes state = TestState(512, 6);
    ASSERT_EQ(RecordAndSave(u"g", u"cut.evp", 64 * 3, state, 4, kStride, 64), 0u);
    Bytes file = folder_.ReadFile("Replay/g/cut.evp");
    file.resize(file.size() - 5);
    FixCheckValue(&file);
    Bytes loaded(state.size());
    ASSERT_EQ(Load(file, u"g", &loaded), 0u);
    ExpectFrame(0, 8);
    ExpectFrame(127, 8);
    EXPECT_EQ(ReadReplayFrame(128), 1u);
}

// The header name is cut to 31 units and a terminator, so the 40-unit name and its first 31 units
// both match. Thirty units do not.
TEST_F(ReplayTest, LongGameNameStillLoads) {
    std::u16string name(40, u'n');
    const Bytes state = TestState(300, 7);
    ASSERT_EQ(RecordAndSave(name.c_str(), u"long.evp", 10, state, 4, kStride, 64), 0u);
    Bytes file = folder_.ReadFile(U16ToUtf8(u"Replay/" + name + u"/long.evp"));
    // Byte 16 + 2 × 31 is the low byte of unit 31, the terminator.
    EXPECT_EQ(file[16 + 2 * 31], 0) << "the header keeps 31 characters and a terminator";
    Bytes loaded(state.size());
    EXPECT_EQ(Load(file, name.c_str(), &loaded), 0u);
    EXPECT_EQ(Load(file, name.substr(0, 31).c_str(), &loaded), 0u);
    EXPECT_EQ(Load(file, name.substr(0, 30).c_str(), &loaded), 1u);
}

// The first save writes a good file that the failing saves below must leave byte for byte as it
// was.
TEST_F(ReplayTest, FailedSaveKeepsTheOldFileAndSaysSo) {
    const Bytes state = TestState(700, 8);
    ASSERT_EQ(RecordAndSave(u"kof98", u"LastReplay.evp", 100, state), 0u);
    const Bytes before = folder_.ReadFile("Replay/kof98/LastReplay.evp");

    // Fewer blocks than the frame count needs: frames 0 to 9 recorded, 20,000 claimed.
    ring_.assign(size_t(kStride) * kRingFrames, 0);
    ASSERT_EQ(BeginReplayRecord(4, ring_.data(), uint32_t(ring_.size()), kStride, kRingFrames), 0u);
    for (int f = 0; f < 10; ++f) RecordReplayFrame(f);
    // Claiming 20,000 frames needs three blocks of 8,192, but only block 0 was recorded. The save
    // fails and clears the saved path.
    EXPECT_EQ(SaveReplayFile(u"kof98", u"LastReplay.evp", 20000, state.data(), uint32_t(state.size()), 1), 1u);
    EXPECT_EQ(std::string(g_szRplayFileName), "");
    EXPECT_EQ(folder_.ReadFile("Replay/kof98/LastReplay.evp"), before);

    // A block missed in the middle (frames jumped past a block's end) is not papered over.
    ASSERT_EQ(BeginReplayRecord(4, ring_.data(), uint32_t(ring_.size()), kStride, 16), 1u) << "ring size mismatch";
    ring_.assign(size_t(kStride) * 16, 0);
    ASSERT_EQ(BeginReplayRecord(4, ring_.data(), uint32_t(ring_.size()), kStride, 16), 0u);
    // With 16-frame blocks, frames 0 and 15 fill block 0 and frames 40 and 47 fall in block 2.
    // Block 1 is never recorded, so saving 32 frames must fail.
    for (int f : {0, 15, 40, 47}) RecordReplayFrame(f);
    EXPECT_EQ(SaveReplayFile(u"kof98", u"LastReplay.evp", 32, state.data(), uint32_t(state.size()), 1), 1u);
    EXPECT_EQ(folder_.ReadFile("Replay/kof98/LastReplay.evp"), before);

    // The recorder is reset after every save, so a save without a new recording fails.
    EXPECT_EQ(SaveReplayFile(u"kof98", u"other.evp", 0, state.data(), uint32_t(state.size()), 1), 1u);
    // Names that are not plain file names are not written anywhere.
    ring_.assign(size_t(kStride) * kRingFrames, 0);
    ASSERT_EQ(BeginReplayRecord(4, ring_.data(), uint32_t(ring_.size()), kStride, kRingFrames), 0u);
    // A file name that climbs out of the game folder is refused even with a fresh recording.
    EXPECT_EQ(SaveReplayFile(u"kof98", u"../escape.evp", 0, state.data(), uint32_t(state.size()), 1), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder_.Dir() / "Replay/escape.evp"));
}

TEST_F(ReplayTest, RecorderRefusesBadRings) {
    ring_.assign(256, 0);
    // Refused: a null ring, versions 0 and 5, 255 bytes for 32 × 8 = 256, and a geometry of zero.
    EXPECT_EQ(BeginReplayRecord(4, nullptr, 256, 32, 8), 1u);
    EXPECT_EQ(BeginReplayRecord(0, ring_.data(), 256, 32, 8), 1u);
    EXPECT_EQ(BeginReplayRecord(5, ring_.data(), 256, 32, 8), 1u);
    EXPECT_EQ(BeginReplayRecord(4, ring_.data(), 255, 32, 8), 1u);
    EXPECT_EQ(BeginReplayRecord(4, ring_.data(), 0, 0, 0), 1u);
    // Every Begin above failed, and the fixture reset the recorder before this test, so no
    // recording is active.
    EXPECT_EQ(RecordReplayFrame(0), 1u) << "not recording";
}

TEST_F(ReplayTest, Version3WriterAndItsFallback) {
    const Bytes state = TestState(900, 10);
    // Version 3 with 8-byte frames and kReplayBlockFrames-frame blocks keeps version 3.
    ASSERT_EQ(RecordAndSave(u"g", u"v3.evp", 9000, state, 3, 8, kReplayBlockFrames), 0u);
    Bytes loaded(state.size());
    uint32_t version = 0;
    ASSERT_EQ(Load(folder_.ReadFile("Replay/g/v3.evp"), u"g", &loaded, kStride, &version), 0u);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(loaded, state);
    ExpectFrame(8999, 2);

    // Version 3 holds only 8-byte frames in blocks of 8,192: other rings are written as 1.
    ASSERT_EQ(RecordAndSave(u"g", u"v1.evp", 100, state, 3, 16, 32), 0u);
    Bytes untouched(state.size(), 0x22);
    ASSERT_EQ(Load(folder_.ReadFile("Replay/g/v1.evp"), u"g", &untouched, kStride, &version), 0u);
    EXPECT_EQ(version, 1u);
    for (uint32_t f = 0; f < 100; ++f) ExpectFrame(f, 2);
}

TEST_F(ReplayTest, PathsAndMatchFileNames) {
    char16_t out[512];
    std::u16string cwd = Utf8ToU16(folder_.Dir().string());
    ASSERT_EQ(BuildReplayFolderPath(u"kof98", out, 512), 0u);
    EXPECT_EQ(std::u16string(out), cwd + u"/Replay/kof98");
    ASSERT_EQ(BuildReplayFilePath(u"kof98", u"a.evp", out, 512), 0u);
    EXPECT_EQ(std::u16string(out), cwd + u"/Replay/kof98/a.evp");
    // cwd.size() + 10 units cannot hold cwd, "/Replay/kof98/a.evp" (19 units) and a terminator.
    EXPECT_EQ(BuildReplayFilePath(u"kof98", u"a.evp", out, cwd.size() + 10), 1u);
    EXPECT_EQ(BuildReplayFilePath(u"..", u"a.evp", out, 512), 1u);
    EXPECT_EQ(BuildReplayFilePath(u"kof98", u"x/../../a.evp", out, 512), 1u);

    // The empty third name ends the list, so "ignored" never appears. The number is written as
    // upper-case hex before ".evp".
    const char16_t* two[8] = {u"PlayerA", u"PlayerB", u"", u"ignored"};
    EXPECT_EQ(BuildMatchReplayFileName(two, 0x4BA1E2C59200ull), u"PlayerA_VS_PlayerB_4BA1E2C59200.evp");
    // Slashes, backslashes, colons and line feeds each become '_', dots stay, and the null fourth
    // entry ends the list.
    const char16_t* hostile[8] = {u"../../etc", u"a\\b:c", u"玩家\n1", nullptr};
    std::u16string name = BuildMatchReplayFileName(hostile, 0xAB);
    EXPECT_EQ(name, u".._.._etc_VS_a_b_c_VS_玩家_1_AB.evp");
}

TEST_F(ReplayTest, MatchFileNamesFitTheNameLimitWithTheTemporarySuffix) {
    // The bound is in UTF-8 bytes, with room for the temporary name of the write, and the
    // cut never splits a character.
    const size_t budget = platform::kMaxFileNameBytes - platform::kReplacingSuffixBytes;
    // '长' takes 3 UTF-8 bytes and U+1F600 takes a surrogate pair and 4 bytes, so the byte budget
    // and the unit count differ. The eight names get distinct first characters '甲' onward.
    const std::u16string longName(300, u'长');
    const std::u16string nineteen(19, u'赛');
    std::u16string astral = u"a";
    for (int i = 0; i < 70; ++i) astral += u"\U0001F600";
    std::u16string eight[8];
    for (int i = 0; i < 8; ++i) eight[i] = nineteen, eight[i][0] = char16_t(u'甲' + i);
    struct Case {
        const char* what;
        std::vector<std::u16string> names;
        size_t units;  // of the whole name, when known
    } cases[] = {
        {"one very long name", {longName, u"B"}, 78 + 9},
        {"eight names of 19 characters", {eight, eight + 8}, 0},
        {"four names of 19 characters", {eight, eight + 4}, 0},
        {"characters outside the basic plane", {astral}, 1 + 2 * 58 + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char16_t* names[8] = {};
        for (size_t i = 0; i < c.names.size(); ++i) names[i] = c.names[i].c_str();
        const std::u16string name = BuildMatchReplayFileName(names, 0x1234);
        EXPECT_LE(platform::Utf8Bytes(name), budget);
        EXPECT_EQ(name.substr(name.size() - 9), u"_1234.evp");
        if (c.units) {
            EXPECT_EQ(name.size(), c.units);
        }
        // A whole character before the tail: the UTF-8 form converts back unchanged.
        EXPECT_EQ(Utf8ToU16(U16ToUtf8(name)), name);
        // The name starts with the first ten units of the first player name, so cutting for length
        // happens later in the name.
        EXPECT_EQ(name.rfind(std::u16string(names[0]).substr(0, 10), 0), 0u);
        const Bytes state = TestState(64, 1);
        // Saving under the name shows that the file system accepts its full length, including the
        // temporary name used during the write.
        EXPECT_EQ(RecordAndSave(u"kof98", name.c_str(), 20, state), 0u);
        EXPECT_TRUE(fs::exists(folder_.Dir() / "Replay/kof98" / U16ToUtf8(name)));
    }
}

TEST_F(ReplayTest, MutatedFilesNeverReadOutOfBounds) {
    // Small blocks so that each mutation is cheap; the check value is fixed after every
    // change so that the parser behind it is what gets exercised.
    const Bytes state = TestState(600, 11);
    // 83 frames in 16-frame blocks make 6 blocks, the last holding 3 frames. Each mutated copy is
    // kept small, so a round is cheap.
    ASSERT_EQ(RecordAndSave(u"g", u"fuzz.evp", 16 * 5 + 3, state, 4, kStride, 16), 0u);
    const Bytes good = folder_.ReadFile("Replay/g/fuzz.evp");
    Bytes v2body;
    Bytes table = Deflate(FlatTable(50));
    PutU32(&v2body, uint32_t(table.size()));
    Append(&v2body, table);
    Bytes packedState = Deflate(state);
    PutU32(&v2body, uint32_t(packedState.size()));
    Append(&v2body, packedState);
    const Bytes v2 = Finish(2, 50, 0, u"g", v2body);
    const Bytes v3 = Finish(3, 50, 1, u"g", BlockBody(3, state, 50, 8, kReplayBlockFrames));

    // A fixed seed makes every run apply the same mutations, so a failure can be reproduced.
    std::mt19937 rng(12345);
    int loaded = 0;
    struct Seed {
        const Bytes* file;
        int rounds;
    } seeds[] = {{&good, 3000}, {&v3, 100}, {&v2, 10}};
    for (const Seed& seed : seeds) {
        for (int round = 0; round < seed.rounds; ++round) {
            Bytes file = *seed.file;
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // Edits start at byte 4 because the check value is recomputed afterwards anyway.
                // Cuts and the size check keep at least the 80-byte header and name.
                size_t at = 4 + rng() % (file.size() - 4);
                switch (rng() % 5) {
                case 0: file[at] ^= uint8_t(1u << (rng() % 8)); break;
                case 1: file[at] = uint8_t(rng()); break;
                case 2: file.resize(std::max<size_t>(80, at)); break;
                case 3: file.insert(file.begin() + long(at), uint8_t(rng())); break;
                default: {
                    // A length-like word set to an edge value.
                    static const uint32_t edges[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 8, 32};
                    uint32_t v = edges[rng() % 7];
                    // The edge word is written only where it fits, so an edit near the end can
                    // write fewer than 4 bytes.
                    for (int i = 0; i < 4 && at + size_t(i) < file.size(); ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
                }
                }
                if (file.size() < 80) file.resize(80);
            }
            FixCheckValue(&file);
            Bytes out(state.size()), ring(kStride * 64);
            uint32_t size = uint32_t(out.size());
            if (LoadReplayBytes(file, nullptr, u"g", ring.data(), uint32_t(ring.size()), kStride, 64, nullptr,
                                out.data(), &size, nullptr) == 0) {
                ++loaded;
                // Reads 130 frames of a file that has 83, so frames past the last block and past
                // any block the mutation damaged are asked for too.
                for (int f = 0; f < 130; ++f) ReadReplayFrame(f);
            }
        }
    }
    // Some mutations (inside the input blocks) leave a loadable file; most do not.
    EXPECT_GT(loaded, 0);
}

}  // namespace
