// The store of watched streams' blocks.
#include <gtest/gtest.h>

#include "net/StreamDataStore.h"
#include "tests/support/PeerTestSupport.h"

namespace {

using peertest::StreamIdOf;

// Each test starts from an empty global store with id opened. A first open returns 1.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStreamData();
        ASSERT_EQ(OpenStreamData(id.data()), 1u);
    }
    void TearDown() override { ClearStreamData(); }
    std::vector<uint8_t> id = StreamIdOf(1);
};

TEST_F(Store, OpensOnceAndKnowsItsStreams) {
    // Reopening an open id, or passing null, returns 0 and leaves the existing entry alone.
    EXPECT_EQ(OpenStreamData(id.data()), 0u);
    EXPECT_EQ(OpenStreamData(nullptr), 0u);
    EXPECT_TRUE(StreamDataExists(id.data()));
    EXPECT_FALSE(StreamDataExists(nullptr));
    EXPECT_FALSE(StreamDataExists(StreamIdOf(2).data()));
    int32_t top = 99;
    EXPECT_TRUE(GetStreamDataTop(id.data(), &top));
    // A stream with no blocks reports top -1. A null out pointer or an unknown stream returns
    // false.
    EXPECT_EQ(top, -1);
    EXPECT_FALSE(GetStreamDataTop(id.data(), nullptr));
    EXPECT_FALSE(GetStreamDataTop(StreamIdOf(2).data(), &top));
}

TEST_F(Store, TopIsTheHighestIndexAndTheFirstBlockStays) {
    const uint8_t a[] = {1, 2, 3}, b[] = {9};
    EXPECT_TRUE(AppendStreamData(id.data(), 5, 3, a));
    // Top is the highest index stored, not the last one appended, so it stays 5 after appending 3.
    EXPECT_TRUE(AppendStreamData(id.data(), 3, 1, b));
    int32_t top = 0;
    ASSERT_TRUE(GetStreamDataTop(id.data(), &top));
    EXPECT_EQ(top, 5);
    EXPECT_TRUE(AppendStreamData(id.data(), 7, 3, a));
    // An index that is already stored refuses a second append and keeps the first data; the read
    // returns a's 3 bytes.
    EXPECT_FALSE(AppendStreamData(id.data(), 7, 1, b));
    uint8_t out[8] = {};
    uint32_t length = sizeof out;
    ASSERT_TRUE(ReadStreamData(id.data(), 7, &length, out));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[2], 3);
    // An empty block is a block.
    EXPECT_TRUE(AppendStreamData(id.data(), 8, 0, nullptr));
    ASSERT_TRUE(GetStreamDataTop(id.data(), &top));
    EXPECT_EQ(top, 8);
    // The last index a match can reach is kept; past it, or a block larger than a stream's,
    // nothing is.
    std::vector<uint8_t> large(kStreamBlockBytes + 1, 1);
    // kStreamMaxSegments - 1 and a block of exactly kStreamBlockBytes are accepted. Any index from
    // kStreamMaxSegments up, and any larger block, is refused.
    EXPECT_TRUE(AppendStreamData(id.data(), kStreamMaxSegments - 1, 1, b));
    EXPECT_TRUE(AppendStreamData(id.data(), 9, kStreamBlockBytes, large.data()));
    for (uint32_t index : {kStreamMaxSegments, 396942081u, 0x80000000u, 0xFFFFFFFEu})
        EXPECT_FALSE(AppendStreamData(id.data(), index, 1, b)) << index;
    EXPECT_FALSE(AppendStreamData(id.data(), 10, kStreamBlockBytes + 1, large.data()));
    ASSERT_TRUE(GetStreamDataTop(id.data(), &top));
    EXPECT_EQ(top, int32_t(kStreamMaxSegments - 1));
    // Six blocks are kept: indices 5, 3, 7, 8, kStreamMaxSegments - 1 and 9.
    EXPECT_EQ(g_streamDataStore.begin()->second.blocks.size(), 6u);
}

TEST_F(Store, RefusedAppends) {
    const uint8_t a[] = {1};
    // Null data is refused only when the length is nonzero, unlike the empty append above.
    EXPECT_FALSE(AppendStreamData(nullptr, 1, 1, a));
    EXPECT_FALSE(AppendStreamData(id.data(), 1, 1, nullptr));
    EXPECT_FALSE(AppendStreamData(StreamIdOf(2).data(), 1, 1, a));
    // Closing a stream that is not open, or null, still returns true.
    EXPECT_TRUE(CloseStreamData(StreamIdOf(2).data()));
    EXPECT_TRUE(CloseStreamData(nullptr));
}

TEST_F(Store, ReadsTellTheSizeTheBufferNeeds) {
    std::vector<uint8_t> block(300);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i);
    ASSERT_TRUE(AppendStreamData(id.data(), 4, 300, block.data()));
    std::vector<uint8_t> out(300);
    struct Case {
        uint32_t length;
        bool buffer;
        bool result;
        uint32_t lengthAfter;
    } cases[] = {
        {100, true, false, 300},           // too small: the needed length
        {300, true, true, 300},            // copies
        {0, true, false, 0},               // a zero length asks nothing
        {0, false, false, 0},
        {1, false, true, 300},             // size query
        {0x80000000u, true, false, 300},   // negative as a signed number: too small
    };
    for (const Case& c : cases) {
        uint32_t length = c.length;
        std::fill(out.begin(), out.end(), 0);
        EXPECT_EQ(ReadStreamData(id.data(), 4, &length, c.buffer ? out.data() : nullptr), c.result) << c.length;
        EXPECT_EQ(length, c.lengthAfter) << c.length;
        if (c.result && c.buffer) {
            EXPECT_EQ(out, block);
        }
    }
    uint32_t length = 300;
    // A missing index, an unknown stream, or a stream that has been closed all fail the read.
    EXPECT_FALSE(ReadStreamData(id.data(), 5, &length, out.data()));
    EXPECT_FALSE(ReadStreamData(StreamIdOf(2).data(), 4, &length, out.data()));
    EXPECT_TRUE(CloseStreamData(id.data()));
    EXPECT_FALSE(ReadStreamData(id.data(), 4, &length, out.data()));
}

TEST_F(Store, ClearClosesEveryStream) {
    ASSERT_EQ(OpenStreamData(StreamIdOf(0).data()), 1u);
    ASSERT_EQ(OpenStreamData(StreamIdOf(200).data()), 1u);
    ASSERT_TRUE(AppendStreamData(StreamIdOf(200).data(), 1, 1, id.data()));
    // Clearing removes every open stream, including one that holds data.
    ClearStreamData();
    EXPECT_TRUE(g_streamDataStore.empty());
    EXPECT_EQ(g_streamDataStore.begin(), g_streamDataStore.end());
}

}  // namespace
