// The memory and file byte streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scorewire/MemFileOperation.h"

using MemFileOperation::CFileOperation;
using MemFileOperation::CMemOperation;
namespace fs = std::filesystem;

namespace {

// Same byte-preserving copy as in the request tests: NUL bytes stay in the result.
std::string Content(const CMemOperation& stream) {
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// mkdtemp replaces the X's in place in the string's own buffer and creates the folder. On failure
// it returns null, giving an empty path that callers assert against.
fs::path TempFolder() {
    std::string pattern = std::string(TOLVEX_TEST_TMP) + "/streams-XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

// Seeking past the end of an empty stream succeeds, but the write then lands at offset 0, not 10.
// The position afterwards is 5, the end of what was written.
TEST(MemStream, WriteBeyondTheEndLandsAtTheEnd) {
    CMemOperation s;
    ASSERT_EQ(s.Seek(10, 0), 0);
    EXPECT_EQ(s.Tell(), 10);
    EXPECT_EQ(s.Write("abcde", 1, 5), 5u);
    EXPECT_EQ(Content(s), "abcde");
    EXPECT_EQ(s.Tell(), 5);
    // Overwrite inside, then grow past the end.
    s.Seek(3, 0);
    // Positions 3 and 4 are overwritten and one byte is appended: "abcde" becomes "abcXYZ".
    EXPECT_EQ(s.Write("XYZ", 1, 3), 3u);
    EXPECT_EQ(Content(s), "abcXYZ");
    EXPECT_EQ(s.Write("", 1, 0), 0u);
}

// Bound of 8 bytes: "78" after seven bytes would make 9, so the whole write is refused, not cut. A
// single byte reaching exactly 8 is accepted.
TEST(MemStream, ABoundedStreamRefusesToGrowPastItsBound) {
    CMemOperation s(8);
    EXPECT_EQ(s.Write("0123456", 1, 7), 7u);
    EXPECT_EQ(s.Write("78", 1, 2), 0u);  // would make 9
    EXPECT_EQ(s.Write("7", 1, 1), 1u);
    EXPECT_EQ(s.Write("8", 1, 1), 0u);
    s.Seek(2, 0);
    // Overwriting inside the existing bytes does not grow the stream, so the bound does not apply.
    EXPECT_EQ(s.Write("ab", 1, 2), 2u);  // inside: no growth
    EXPECT_EQ(Content(s), "01ab4567");
}

TEST(MemStream, SeekRules) {
    CMemOperation s;
    s.Write("0123456789", 1, 10);
    struct Case {
        int64_t start;
        int64_t offset;
        int origin;
        int result;
        int64_t position;
    };
    const Case cases[] = {
        {0, -3, 2, 0, 7},    // back from the end
        {4, -10, 2, -1, 0},  // as far back as the size: fails at 0
        {4, -11, 2, -1, 0},
        {6, -2, 1, 0, 4},
        {6, -6, 1, -1, 6},   // to exactly the start from the current position fails
        {6, -1, 0, -1, 6},
        {6, 3, 0, 0, 3},
        {6, 3, 1, 0, 9},
        {6, 5, 2, 0, 15},    // past the end is allowed
        {6, 1, 3, -1, 6},    // unknown origin
    };
    // Each case first seeks to its start absolutely, so every row is independent of the one
    // before. Rows check both the result and where the position is left, failures included.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.offset << " " << c.origin);
        s.Seek(c.start, 0);
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.result);
        EXPECT_EQ(s.Tell(), c.position);
    }
}

TEST(MemStream, ReadGetCharAndEof) {
    CMemOperation s;
    // Eof is nonzero on an empty stream and again after writing, because the position sits at the
    // end.
    EXPECT_NE(s.Eof(), 0);
    s.Write("ab", 1, 2);
    EXPECT_NE(s.Eof(), 0);
    s.Open();  // back to the start, content kept
    EXPECT_EQ(s.Eof(), 0);
    EXPECT_EQ(s.GetChar(), 'a');
    char buffer[8] = {};
    EXPECT_EQ(s.Read(buffer, 4, 2), 1u);  // bytes, not items
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(s.GetChar(), -1);
    EXPECT_EQ(s.Read(buffer, 1, 8), 0u);
    EXPECT_NE(s.Eof(), 0);
    s.Seek(50, 0);  // past the end reads nothing and is the end
    EXPECT_EQ(s.Read(buffer, 1, 8), 0u);
    EXPECT_NE(s.Eof(), 0);
    // A null buffer reads nothing and returns 0.
    EXPECT_EQ(s.Read(nullptr, 1, 8), 0u);
}

TEST(MemStream, PutGetStringAndPositions) {
    CMemOperation s;
    EXPECT_EQ(s.PutString("ab\ncd"), 0);
    // PutChar stores only the low byte: 0x1FF becomes 0xFF, the sixth byte after the five of
    // "ab\ncd".
    EXPECT_EQ(s.PutChar(0x1FF), 0);  // the low byte only
    EXPECT_EQ(s.Size(), 6u);
    EXPECT_EQ(s.Bytes()[5], 0xFF);
    s.Rewind();
    char line[10];
    // GetString reads like fgets: up to and including a newline, at most n - 1 bytes, then a
    // terminator. A final line without a newline is still returned.
    ASSERT_NE(s.GetString(line, 10), nullptr);
    EXPECT_STREQ(line, "ab\n");
    ASSERT_NE(s.GetString(line, 3), nullptr);  // n - 1 bytes and the terminator
    EXPECT_STREQ(line, "cd");
    ASSERT_NE(s.GetString(line, 10), nullptr);
    EXPECT_STREQ(line, "\xff");
    // At the end, GetString returns null; a null buffer also gives null.
    EXPECT_EQ(s.GetString(line, 10), nullptr);
    EXPECT_EQ(s.GetString(nullptr, 10), nullptr);

    int64_t at = -1;
    s.Seek(2, 0);
    EXPECT_EQ(s.GetPos(&at), 0);
    EXPECT_EQ(at, 2);
    int64_t target = (int64_t(7) << 32) | 4;  // only the low half counts
    EXPECT_EQ(s.SetPos(&target), 0);
    EXPECT_EQ(s.Tell(), 4);
    EXPECT_EQ(s.GetPos(nullptr), -1);
    EXPECT_EQ(s.SetPos(nullptr), -1);
    // Closing a memory stream reports success.
    EXPECT_TRUE(s.Close());
    EXPECT_FALSE(s.IsFile());
}

// SIZE_MAX times 2 overflows size_t, so the write is refused whole and the stream stays empty.
TEST(MemStream, RefusesAWriteThatOverflowsItsPosition) {
    CMemOperation s;
    char byte = 1;
    EXPECT_EQ(s.Write(&byte, SIZE_MAX, 2), 0u);
    EXPECT_EQ(s.Size(), 0u);
}

TEST(FileStream, MissingPathIsCreatedEmptyAndExistingOneIsRead) {
    fs::path folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    fs::path missing = folder / "new.rep";
    {
        CFileOperation s(missing.string());
        EXPECT_TRUE(fs::exists(missing));
        EXPECT_EQ(s.Tell(), 0);
        EXPECT_TRUE(s.IsFile());
    }
    // Once the stream is destroyed, the created file is still there and still empty.
    EXPECT_EQ(fs::file_size(missing), 0u);

    fs::path existing = folder / "old.rep";
    std::ofstream(existing, std::ios::binary) << "line1\nline2";
    CFileOperation s(existing.string());
    EXPECT_EQ(s.Seek(0, 2), 0);
    // "line1\nline2" is 5 + 1 + 5 = 11 bytes, so the end offset is 11.
    EXPECT_EQ(s.Tell(), 11);
    s.Rewind();
    char line[16];
    ASSERT_NE(s.GetString(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "line1\n");
    EXPECT_EQ(s.GetChar(), 'l');
    int64_t at = 0;
    EXPECT_EQ(s.GetPos(&at), 0);
    // Six bytes read by GetString plus one by GetChar leave the position at 7.
    EXPECT_EQ(at, 7);
    int64_t back = 2;
    EXPECT_EQ(s.SetPos(&back), 0);
    char two[2];
    EXPECT_EQ(s.Read(two, 1, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "ne");

    // Opened for reading: the first write at the start begins the file over.
    s.Rewind();
    // Writing "new" at offset 0 leaves the file holding just "new", not "new1\nline2": the earlier
    // content is dropped, not overwritten in part.
    EXPECT_EQ(s.Write("new", 1, 3), 3u);
    EXPECT_EQ(s.Flush(), 0);
    s.Close();
    std::ifstream in(existing, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, "new");
    fs::remove_all(folder);
}

TEST(FileStream, WithoutAFileEveryOperationSaysSo) {
    // The folders above the file do not exist, so no file can be opened. Every call below must
    // report failure rather than act.
    CFileOperation s(std::string(TOLVEX_TEST_TMP) + "/no-such-folder/x/y.rep");
    char buffer[8];
    int64_t at = 0;
    // With no file, Eof and Error each return their own fixed nonzero value; Rewind has no result,
    // and Close still reports true.
    EXPECT_EQ(s.Eof(), 16);
    EXPECT_EQ(s.Error(), 32);
    EXPECT_EQ(s.Flush(), -1);
    EXPECT_EQ(s.GetChar(), -1);
    EXPECT_EQ(s.GetPos(&at), -1);
    EXPECT_EQ(s.GetString(buffer, 8), nullptr);
    EXPECT_FALSE(s.Open());
    EXPECT_EQ(s.PutChar('a'), -1);
    EXPECT_EQ(s.PutString("a"), -1);
    EXPECT_EQ(s.Read(buffer, 1, 8), 0u);
    EXPECT_EQ(s.Seek(0, 0), -1);
    EXPECT_EQ(s.SetPos(&at), -1);
    EXPECT_EQ(s.Tell(), -1);
    EXPECT_EQ(s.Write("a", 1, 1), 0u);
    s.Rewind();
    EXPECT_TRUE(s.Close());
}

}  // namespace
