// The local stores of the lobby: the IP-location table read from a file the test builds,
// the block list file, and the two chat stores as pure tables with a fixed base number.
// The readers of outside bytes also meet mutated inputs (run under AddressSanitizer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/BlackList.h"
#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/IpLocation.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"
#include "net/RoomMessages.h"
#include "platform/Files.h"
#include "tests/support/WireBytes.h"

namespace fs = std::filesystem;

namespace {

// Files go into a directory named after the process id under TOLVEX_TEST_TMP. Test processes
// running in parallel therefore never share a file. The directory is created on every call.
fs::path TempFile(const std::string& name) {
    fs::path dir = fs::path(TOLVEX_TEST_TMP) / ("net_lobby_store_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // The file is truncated, so a shorter image fully replaces a longer one written earlier under
    // the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::vector<uint8_t> bytes;
    // Reads at most 1 MiB. For an absent file the vector stays as ReadWholeFile leaves it.
    platform::ReadWholeFile(path, &bytes, 1 << 20);
    return bytes;
}

// Packs the first octet into the top byte, for example Ip(10, 0, 1, 255) is 0x0A0001FF.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// ---- IP-location table

// An ipdata file laid out as the reader expects: header, texts and records, then the index.
struct IpFile {
    // The first eight bytes are kept as zeros for the header that Finish writes. Here gives the
    // offset the next appended byte will have, which the rows and mode pointers use.
    std::vector<uint8_t> b = std::vector<uint8_t>(8, 0);
    uint32_t Here() const { return uint32_t(b.size()); }
    IpFile& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    // Numbers are little-endian, lowest byte first. u32 is u24 plus the top byte.
    IpFile& u24(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16); }
    IpFile& u32(uint32_t v) { return u24(v).u8(v >> 24); }
    // Appends the bytes as they are, then a terminating zero.
    IpFile& str(const std::string& gbk) {
        b.insert(b.end(), gbk.begin(), gbk.end());
        return u8(0);
    }
    // An index row is a u32 start address followed by a 24-bit record offset, seven bytes in all.
    struct Row { uint32_t start, record; };
    std::vector<Row> rows;
    // The header's second word is the offset of the last index row. With the default it is Here()
    // - 7 after the rows, for example first + 42 for seven rows. Passing a difference lets a test
    // write a header that does not match the rows.
    std::vector<uint8_t> Finish(uint32_t headerDifference = 0xFFFFFFFF) {
        const uint32_t first = Here();
        for (const Row& r : rows) u32(r.start).u24(r.record);
        const uint32_t last = headerDifference == 0xFFFFFFFF ? Here() - 7 : first + headerDifference;
        PutU32(b.data(), int32_t(first));
        PutU32(b.data() + 4, int32_t(last));
        return b;
    }
};

const std::string kBeijing = "\xB1\xB1\xBE\xA9";  // 北京 in GBK
const std::string kUnicom = "\xC1\xAA\xCD\xA8";   // 联通

// Each record is a u32 end address followed by a region and a detail. A mode byte of 2 is followed
// by the 24-bit offset of a text. Mode 1 sends both fields to a separate part of the file.
std::vector<uint8_t> SampleIpFile() {
    IpFile f;
    // The texts are laid down first, so the mode-2 pointers below can name their offsets.
    const uint32_t regionText = f.Here();
    f.str(kBeijing);
    const uint32_t detailText = f.Here();
    f.str(kUnicom);
    // Row 0: region and detail in place.
    const uint32_t r0 = f.Here();
    f.u32(Ip(10, 0, 0, 255)).str("RegionA").str("DetailA");
    // Row 1: region by mode 2, detail by mode 2.
    const uint32_t r1 = f.Here();
    f.u32(Ip(10, 0, 1, 255)).u8(2).u24(regionText).u8(2).u24(detailText);
    // Row 2: mode 1 to a part whose region is in mode 2 and whose detail is in place.
    const uint32_t part = f.Here();
    f.u8(2).u24(regionText).str("DetailC");
    // Row 2's record is only a mode-1 pointer to the part written just above it.
    const uint32_t r2 = f.Here();
    f.u32(Ip(10, 0, 2, 255)).u8(1).u24(part);
    // Row 3: a detail that begins with byte 1 is a plain text.
    const uint32_t r3 = f.Here();
    f.u32(Ip(10, 0, 3, 255)).str("RegionD").str("\x01" "d");
    // Row 4: the record lies past the end of the file.
    // Row 5: a mode-2 region whose text would be past the end.
    const uint32_t r5 = f.Here();
    // 0xFFFFF0 is far past the end of this small file, so following the pointer must fail.
    f.u32(Ip(10, 0, 5, 255)).u8(2).u24(0xFFFFF0).str("x");
    // Row 6: a region text that runs to the end of the file without its terminator is
    // made by the last record below: its text is the index, which ends the file unterminated.
    f.rows = {{Ip(10, 0, 0, 0), r0}, {Ip(10, 0, 1, 0), r1}, {Ip(10, 0, 2, 0), r2},
              {Ip(10, 0, 3, 0), r3}, {Ip(10, 0, 4, 0), 0xFFFFF0}, {Ip(10, 0, 5, 0), r5},
              {Ip(10, 0, 8, 0), r0}};
    // The default header: seven rows ending at the last one written.
    return f.Finish();
}

// Frees the table when the test leaves by any path, including an assertion that returns early.
struct IpDatabaseGuard {
    ~IpDatabaseGuard() { FreeIpDatabase(); }
};

TEST(IpLocation, LookupsOverEveryMode) {
    IpDatabaseGuard guard;
    const fs::path file = TempFile("ipdata");
    WriteBytes(file, SampleIpFile());
    ASSERT_TRUE(LoadIpDatabaseFrom(file));
    EXPECT_EQ(g_ipDatabase.rowCount, 7u);
    EXPECT_EQ(g_ipDatabase.data.size(), g_ipDatabase.fileSize + 9);

    // The region every failed lookup returns, with an empty detail.
    const std::string unknown = "\xCE\xB4\xD6\xAA";
    struct Case {
        uint32_t address;
        std::string region, detail;
    } cases[] = {
        {Ip(10, 0, 0, 7), "RegionA", "DetailA"},
        {Ip(10, 0, 1, 0), kBeijing, kUnicom},        // modes 2 and 2
        {Ip(10, 0, 2, 255), kBeijing, "DetailC"},    // mode 1 reaching mode 2
        {Ip(10, 0, 3, 9), "RegionD", "\x01" "d"},    // detail starting with 1
        {Ip(10, 0, 4, 1), unknown, ""},              // record outside the file
        {Ip(10, 0, 5, 1), unknown, ""},              // region text outside the file
        {Ip(10, 0, 6, 1), unknown, ""},              // above row 5's end
        {Ip(9, 255, 255, 255), unknown, ""},         // below row 0
        {Ip(0, 0, 0, 0), unknown, ""},
        {Ip(10, 0, 8, 100), unknown, ""},            // above the end its record names
        {Ip(255, 255, 255, 255), unknown, ""},
    };
    for (const Case& c : cases) {
        // Every case gets a non-null location and compares its texts, including the default ones.
        const IpLocation* loc = LookupIpLocation(c.address);
        EXPECT_EQ(loc->region, c.region) << std::hex << c.address;
        EXPECT_EQ(loc->detail, c.detail) << std::hex << c.address;
    }

    char16_t region[8], detail[3];
    // GetIpLocationText takes the address in wire byte order. 0x0001000A swapped is 0x0A000100,
    // that is 10.0.1.0. The GBK texts come back as UTF-16.
    GetIpLocationText(ByteSwap32(0x0001000A), region, 8, detail, 3);  // 10.0.1.0 off the wire
    EXPECT_EQ(std::u16string(region), u"北京");
    EXPECT_EQ(std::u16string(detail), u"联通");
    char16_t tiny[2];
    // A two-unit buffer holds one character and the terminator. A null detail with size 0 is
    // accepted.
    GetIpLocationText(Ip(10, 0, 0, 1), tiny, 2, nullptr, 0);  // cut to the buffer
    EXPECT_EQ(std::u16string(tiny), u"R");
}

TEST(IpLocation, RefusedOrMissingTablesGiveTheDefaults) {
    IpDatabaseGuard guard;
    const fs::path file = TempFile("ipdata-bad");
    IpFile f;
    f.u32(Ip(1, 0, 0, 255)).str("R").str("D");
    f.rows = {{Ip(1, 0, 0, 0), 8}, {Ip(2, 0, 0, 0), 8}, {Ip(3, 0, 0, 0), 8}, {Ip(4, 0, 0, 0), 8}};
    // Rows are seven bytes, so 20 cannot span a whole number of rows and the load is refused.
    WriteBytes(file, f.Finish(20));  // a difference that is not a multiple of 7
    EXPECT_FALSE(LoadIpDatabaseFrom(file));
    EXPECT_FALSE(LoadIpDatabaseFrom(TempFile("no-such-ipdata")));
    WriteBytes(file, {1, 2, 3});
    EXPECT_FALSE(LoadIpDatabaseFrom(file));
    // An index that claims rows past the end of the file.
    IpFile g;
    g.u32(Ip(1, 0, 0, 255)).str("R").str("D");
    // The header claims 1000 rows past a single real one. The load still succeeds, and lookups in
    // or beyond the claimed range get an empty detail.
    std::vector<uint8_t> bytes = g.Finish(7 * 1000);
    WriteBytes(file, bytes);
    ASSERT_TRUE(LoadIpDatabaseFrom(file));
    for (uint32_t a : {Ip(1, 0, 0, 1), Ip(200, 0, 0, 0)}) EXPECT_STREQ(LookupIpLocation(a)->detail, "");

    // With no table loaded, the text call falls back to the unknown region and an empty detail.
    FreeIpDatabase();
    char16_t region[10], detail[10];
    GetIpLocationText(Ip(1, 2, 3, 4), region, 10, detail, 10);
    EXPECT_EQ(std::u16string(region), u"未知");
    EXPECT_EQ(std::u16string(detail), u"");
    EXPECT_EQ(ByteSwap32(0x11223344u), 0x44332211u);
    const uint8_t three[] = {0x01, 0x02, 0x03, 0xFF};
    // ReadU24 reads three bytes little-endian and ignores the fourth.
    EXPECT_EQ(ReadU24(three), 0x030201u);
}

TEST(IpLocation, MutatedTablesNeverReadOutside) {
    IpDatabaseGuard guard;
    const std::vector<uint8_t> base = SampleIpFile();
    const fs::path file = TempFile("ipdata-mut");
    // The fixed seed makes the 300 rounds the same on every run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = base;
        const int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = uint8_t(rng());
        // Every third round also cuts the image to a random length below its size, so the header
        // and index may be lost.
        if (round % 3 == 0) bytes.resize(rng() % bytes.size());
        WriteBytes(file, bytes);
        if (!LoadIpDatabaseFrom(file)) continue;
        for (int k = 0; k < 40; ++k) {
            // The first 20 lookups hit the 10.0.0.x to 10.0.9.x ranges the sample rows cover; the
            // rest use random addresses.
            const IpLocation* loc = LookupIpLocation(k < 20 ? Ip(10, 0, uint32_t(k % 10), rng() % 256) : uint32_t(rng()));
            ASSERT_NE(loc->region, nullptr);
            ASSERT_NE(loc->detail, nullptr);
            // strlen walks each text to its terminator, so AddressSanitizer reports any text that
            // runs out of the buffer. The volatile keeps the reads from being dropped.
            volatile size_t n = std::strlen(loc->region) + std::strlen(loc->detail);
            (void)n;
        }
    }
}

// ---- Block list

struct BlackListFile : ::testing::Test {
    // Loading a file that does not exist leaves an empty list, as ForeignFilesLoadAsAnEmptyList
    // shows, so each test starts and ends with no entries.
    void SetUp() override { LoadBlackListFrom(TempFile("none-BlackList.dat")); }
    void TearDown() override { LoadBlackListFrom(TempFile("none-BlackList.dat")); }
};

TEST_F(BlackListFile, SavedImageIsByteExactAndLoadsBack) {
    ASSERT_EQ(AddToBlackList(5, u"五号"), 0u);
    // The name field holds 40 bytes, so 45 characters are stored as 39 plus the terminator.
    ASSERT_EQ(AddToBlackList(77, std::u16string(45, u'n').c_str()), 0u);  // cut to 39
    const fs::path file = TempFile("BlackList.dat");
    ASSERT_EQ(SaveBlackListTo(file), 0u);

    // The image is a u32 version of 1 followed by kBlackListRows rows. Each row is a u32 id and a
    // 40-byte name. Free rows carry 0xFFFFFFFF and an empty name.
    WireBytes want;
    want.u32(1);
    want.u32(5).field(u"五号", 40);
    want.u32(77).field(std::u16string(39, u'n'), 40);
    for (size_t i = 2; i < kBlackListRows; ++i) want.u32(0xFFFFFFFF).field(u"", 40);
    EXPECT_EQ(ReadBytes(file), want.b);

    ASSERT_EQ(RemoveFromBlackList(5), 0u);
    EXPECT_FALSE(IsBlackListed(5));
    // Loading the saved image back brings back id 5, which was removed only in memory.
    EXPECT_EQ(LoadBlackListFrom(file), 0u);
    EXPECT_TRUE(IsBlackListed(5));
    EXPECT_TRUE(IsBlackListed(77));
    EXPECT_EQ(std::u16string(CopyBlackList().rows[1].name), std::u16string(39, u'n'));
    EXPECT_FALSE(IsBlackListed(kBlackListFree));
}

TEST_F(BlackListFile, ForeignFilesLoadAsAnEmptyList) {
    WireBytes v2;
    // A version of 2, a file one byte short or long, and an empty file are all refused with 1.
    // Each time, the list left in memory is emptied and its version is 1.
    v2.u32(2).u32(5).fill(kBlackListFileBytes - 8, 0);
    std::vector<uint8_t> full(kBlackListFileBytes, 0);
    // The right size with version 1 and id 5 in the first row loads, and the zero ids of the other
    // rows do not matter to the check on 5.
    PutU32(full.data(), 1);
    PutU32(full.data() + 4, 5);
    std::vector<uint8_t> shortFile(full.begin(), full.end() - 1), longFile = full;
    longFile.push_back(0);
    const fs::path file = TempFile("BlackList-foreign.dat");
    for (const auto& bytes : {v2.b, shortFile, longFile, std::vector<uint8_t>{}}) {
        AddToBlackList(9, u"x");
        WriteBytes(file, bytes);
        EXPECT_EQ(LoadBlackListFrom(file), 1u) << bytes.size();
        EXPECT_FALSE(IsBlackListed(5));
        EXPECT_FALSE(IsBlackListed(9));
        EXPECT_EQ(CopyBlackList().version, 1u);
    }
    EXPECT_EQ(LoadBlackListFrom(TempFile("absent-BlackList.dat")), 1u);
    WriteBytes(file, full);
    EXPECT_EQ(LoadBlackListFrom(file), 0u);
    EXPECT_TRUE(IsBlackListed(5));
    // A directory that does not exist makes the save return 1.
    EXPECT_EQ(SaveBlackListTo(TempFile("no-dir") / "sub" / "BlackList.dat"), 1u);
}

TEST_F(BlackListFile, AddTwiceFullListAndAbsentRemoval) {
    ASSERT_EQ(AddToBlackList(5, u"old"), 0u);
    ASSERT_EQ(AddToBlackList(6, u"six"), 0u);
    // Adding an id that is already listed only replaces its name in its own row; no second row is
    // used.
    ASSERT_EQ(AddToBlackList(5, u"new"), 0u);  // one row, in the first free place
    BlackList list = CopyBlackList();
    EXPECT_EQ(list.rows[0].userId, 5u);
    EXPECT_EQ(std::u16string(list.rows[0].name), u"new");
    EXPECT_EQ(list.rows[1].userId, 6u);
    EXPECT_EQ(list.rows[2].userId, kBlackListFree);
    EXPECT_EQ(RemoveFromBlackList(1234), 1u);

    // Ids 100 to 197 with 5 and 6 make 100 rows. The 101st distinct id is refused.
    for (uint32_t id = 100; id < 198; ++id) ASSERT_EQ(AddToBlackList(id, u"u"), 0u);
    EXPECT_EQ(AddToBlackList(999, u"late"), 1u);
    EXPECT_FALSE(IsBlackListed(999));
    EXPECT_EQ(AddToBlackList(150, u"again"), 0u);  // its own row is reused
    // Removing 6 frees row 1, which the next add takes as the first free row.
    EXPECT_EQ(RemoveFromBlackList(6), 0u);
    EXPECT_EQ(AddToBlackList(999, u"late"), 0u);
    EXPECT_EQ(CopyBlackList().rows[1].userId, 999u);
}

// ---- Chat stores

constexpr uint32_t kBase = 0x11234;
// A fixed base number, so entry and line numbers in these tests can be written as kBase plus an
// index.
uint32_t FixedBase() { return kBase; }

// Each test gets a fresh store rendering into page, an empty block list and an empty g_imBlocked.
// Tests that need several fresh stores call SetUp again.
struct Chat : ::testing::Test {
    ChatStore store;
    char16_t page[kChatPageUnits];
    void SetUp() override {
        SetChatBaseSource(&FixedBase);
        LoadBlackListFrom(TempFile("none-BlackList.dat"));
        g_imBlocked.clear();
        ResetChatStore(page, kChatPageBytes, kChatLinesPerPage, &store);
    }
    void TearDown() override {
        SetChatBaseSource(nullptr);
        LoadBlackListFrom(TempFile("none-BlackList.dat"));
        g_imBlocked.clear();
    }
    // A sync reply of received lines {id, user, text} and acknowledgements.
    static WireBytes Reply(const std::vector<std::tuple<uint32_t, uint32_t, std::u16string>>& lines,
                           const std::vector<std::pair<uint32_t, uint32_t>>& acks = {}) {
        // A sync reply is a u32 count of {id, user, text} rows followed by a u32 count of {entry,
        // line} acknowledgements.
        WireBytes w;
        w.u32(uint32_t(lines.size()));
        for (const auto& [id, user, text] : lines) w.u32(id).u32(user).text(text);
        w.u32(uint32_t(acks.size()));
        for (const auto& [e, l] : acks) w.u32(e).u32(l);
        return w;
    }
    void Merge(const WireBytes& w) { MergeChatReply(w.data(), uint32_t(w.size()), nullptr, &store); }
    // Lines from..to are sent as "m<id>" padded with '.' to chars units. For example chars 199
    // gives 199 units, 400 bytes with the newline.
    void Receive(uint32_t from, uint32_t to, size_t chars = 2, uint32_t user = 7) {
        std::vector<std::tuple<uint32_t, uint32_t, std::u16string>> lines;
        for (uint32_t id = from; id <= to; ++id) {
            const std::string n = std::to_string(id);
            std::u16string t = u"m" + std::u16string(n.begin(), n.end());
            t.resize(std::max(chars, t.size()), u'.');
            lines.emplace_back(id, user, t);
        }
        Merge(Reply(lines));
    }
    uint32_t Pages() {
        uint32_t n = 0;
        GetChatPageCount(&n, &store);
        return n;
    }
    // A failed read is reported by the EXPECT, and the page is then returned up to its terminator.
    std::u16string Render(int32_t index) {
        EXPECT_EQ(ReadChatPage(index, &store), 0u);
        return page;
    }
    // The rendering expected for Receive lines whose "m<id>" text is already at least chars long,
    // so no padding appears.
    static std::u16string Lines(uint32_t from, uint32_t to) {
        std::u16string s;
        for (uint32_t id = from; id <= to; ++id) {
            std::string n = std::to_string(id);
            s += u"m" + std::u16string(n.begin(), n.end()) + u"\n";
        }
        return s;
    }
    std::pair<uint32_t, uint32_t> SendOwn(const std::u16string& text) {
        uint8_t body[kChatBodyMaxBytes];
        uint32_t length = 0, entry = 0, line = 0;
        // The own line is sent as user 42. Its entry and line numbers are returned for later
        // acknowledgements and failures.
        EXPECT_EQ(AddOutgoingChatLine(body, &length, &entry, &line, text.c_str(), 42, &store), 0u);
        return {entry, line};
    }
};

TEST_F(Chat, ResetGivesOneEmptyPage) {
    EXPECT_EQ(Pages(), 1u);
    EXPECT_EQ(Render(-1), u"");
    EXPECT_EQ(Render(0), u"");
    EXPECT_EQ(store.baseNumber, kBase);
    EXPECT_EQ(store.lastLineId, 0);
    // After clearing, the store has no pages and no buffer, so reads fail with 1. A null store
    // fails the same way, in reading and in adding an own line.
    ClearChatStore(&store);
    EXPECT_EQ(Pages(), 0u);
    EXPECT_EQ(ReadChatPage(-1, &store), 1u);  // no buffer
    EXPECT_EQ(ReadChatPage(-1, nullptr), 1u);
    uint8_t body[kChatBodyMaxBytes];
    uint32_t length = 0;
    EXPECT_EQ(AddOutgoingChatLine(body, &length, nullptr, nullptr, u"x", 1, nullptr), 1u);
}

TEST_F(Chat, SixteenLinesMakeTwoPagesAndTheNewestIsBackFilled) {
    Receive(1, 16);
    EXPECT_EQ(Pages(), 2u);
    EXPECT_EQ(store.lastLineId, 16);
    EXPECT_EQ(Render(0), Lines(1, 15));
    EXPECT_EQ(Render(-1), Lines(2, 16));
    EXPECT_EQ(Render(1), Lines(2, 16));   // the last page is the newest
    EXPECT_EQ(Render(-7), Lines(2, 16));  // any index past it too
    // Repeated ids add nothing.
    Receive(10, 16);
    // Seventeen entries: the first page's anchor and the 16 lines. Ids 10 to 16 that arrive again
    // are ignored.
    EXPECT_EQ(store.entries.size(), 17u);
    EXPECT_EQ(Render(-1), Lines(2, 16));
}

TEST_F(Chat, ALineThatPassesTheByteBudgetBeginsAPage) {
    Receive(1, 11, 199);  // 400 bytes each: ten fit, the eleventh does not
    ASSERT_EQ(Pages(), 2u);
    EXPECT_EQ(store.pageStarts[1], 11u);
    EXPECT_EQ(store.lineCount, 1);
    EXPECT_EQ(store.usedBytes, 400);
}

TEST_F(Chat, LongLinesAreCutAndPagesFitTheirBuffer) {
    Receive(1, 1, 250);
    // Received text is cut to 199 units, and system lines added through AddChatLine are cut the
    // same way.
    EXPECT_EQ(std::u16string(store.entries[1].text).size(), 199u);
    AddChatLine(std::u16string(250, u'l').c_str(), 0, ChatSystem, &store);
    EXPECT_EQ(std::u16string(store.entries.back().lines.back().text).size(), 199u);

    Chat::SetUp();
    Receive(1, 15, 199);  // 400 bytes a line: pages of 10 and 5
    EXPECT_EQ(Pages(), 2u);
    // Ten lines of 199 characters and their newlines leave no room for the terminator:
    // the earlier page loses its last line, the newest its oldest.
    const std::u16string first = Render(0);
    EXPECT_LT(first.size(), kChatPageUnits);
    EXPECT_EQ(std::count(first.begin(), first.end(), u'\n'), 9);
    EXPECT_EQ(first.substr(0, 3), u"m1.");
    const std::u16string newest = Render(-1);
    EXPECT_EQ(std::count(newest.begin(), newest.end(), u'\n'), 9);
    EXPECT_EQ(newest.substr(0, 3), u"m7.");
    EXPECT_EQ(newest.substr(newest.size() - 200, 4), u"m15.");
}

TEST_F(Chat, OwnLineBodyAndNumbers) {
    Receive(1, 2);
    uint8_t body[kChatBodyMaxBytes];
    uint32_t length = 0, entry = 0, line = 0;
    ASSERT_EQ(AddOutgoingChatLine(body, &length, &entry, &line, u"你好", 42, &store), 0u);
    // The body is the entry number, the line number, and then the text as WireBytes::text encodes
    // it, 14 bytes here.
    EXPECT_EQ(entry, kBase + 2);  // entry index 2
    EXPECT_EQ(line, kBase + 0);
    WireBytes want;
    want.u32(kBase + 2).u32(kBase).text(u"你好");
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(std::vector<uint8_t>(body, body + length), want.b);
    EXPECT_EQ(Render(-1), u"m1\nm2\n你好\n");
    // A second own line joins the same entry as its second line.
    SendOwn(u"again");
    EXPECT_EQ(store.entries[2].lines.size(), 2u);
}

TEST_F(Chat, TimedOutLineBecomesANoteThatALateAcknowledgementRemoves) {
    // The own line is sent before the received line, yet its note is appended after m1 at the end
    // of the history.
    const auto [entry, line] = SendOwn(u"hello");
    Receive(1, 1);
    StoreResultCode(ResNetTimeout);
    const std::u16string reason = GetResultText();
    // The note carries user 0 and quotes the line after the result text. The own line is marked
    // ChatMoved and no longer rendered.
    MarkChatLineResult(entry, line, ChatTimedOut, &store);
    const ChatLine& note = store.entries.back().lines.back();
    EXPECT_EQ(note.status, ChatTimedOut);
    EXPECT_EQ(note.userId, 0u);
    EXPECT_EQ(std::u16string(note.text), u"[" + reason + u"] \" hello");
    EXPECT_EQ(store.entries[0].lines[0].status, ChatMoved);
    EXPECT_EQ(Render(-1), u"m1\n[" + reason + u"] \" hello\n");
    // A second failure of a line already replaced changes nothing.
    MarkChatLineResult(entry, line, ChatFailed, &store);
    EXPECT_EQ(store.entries.back().lines.size(), 1u);

    // The server's copy arrives with the acknowledgement of the own line, which clears the note,
    // so only the copy is shown.
    Merge(Reply({{2, 42, u"hello"}}, {{entry, line}}));
    EXPECT_EQ(Render(-1), u"m1\nhello\n");
    EXPECT_EQ(store.entries[1].lines[0].status, ChatCleared);
}

TEST_F(Chat, FailedLongLineIsQuotedShort) {
    const std::u16string text = u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI";  // 45
    const auto [entry, line] = SendOwn(text);
    StoreResultCode(0x2105);
    const std::u16string reason = GetResultText();
    MarkChatLineResult(entry, line, ChatFailed, &store);
    // The quote keeps the first 30 characters and adds "..." when the text is longer than that.
    EXPECT_EQ(std::u16string(store.entries.back().lines.back().text),
              u"[" + reason + u"] \" " + text.substr(0, 30) + u"...");
}

TEST_F(Chat, AcknowledgementsOutOfRangeChangeNothing) {
    const auto [entry, line] = SendOwn(u"mine");
    for (auto [e, l] : std::vector<std::pair<uint32_t, uint32_t>>{
             {kBase - 1, line}, {entry, kBase - 1}, {entry + 1, line}, {entry, line + 1}, {0, 0}}) {
        MarkChatLineResult(e, l, ChatCleared, &store);
        EXPECT_EQ(store.entries[0].lines[0].status, ChatPending);
    }
    MarkChatLineResult(entry, line, -5, &store);  // below -4
    MarkChatLineResult(entry, line, 3, &store);   // not an outcome
    EXPECT_EQ(store.entries[0].lines[0].status, ChatPending);
    EXPECT_EQ(Render(-1), u"mine\n");
}

// A server that sends lines without end cannot grow the history past 20,000 entries: the
// oldest pages go, own lines keep their numbers, and one whose page went is forgotten.
TEST_F(Chat, HistoryKeepsTheNewestTwentyThousandEntries) {
    // The early own line sits in the first page, which is among the pages dropped below.
    const auto [oldEntry, oldLine] = SendOwn(u"early");
    Receive(1, uint32_t(kChatMaxEntries) - 1);  // with the first page's anchor: the cap exactly
    EXPECT_EQ(store.entries.size(), kChatMaxEntries);
    EXPECT_EQ(store.droppedEntries, 0u);
    const uint32_t pages = Pages();
    // 41 more lines push the history past the cap. Whole pages of 15 go from the oldest end: three
    // pages, 45 entries. The page starts are renumbered from 0.
    Receive(uint32_t(kChatMaxEntries), uint32_t(kChatMaxEntries) + 40);
    EXPECT_EQ(store.droppedEntries, 45u);  // three pages of 15
    EXPECT_EQ(store.entries.size(), kChatMaxEntries + 41 - 45);
    EXPECT_EQ(Pages(), pages);  // three pages in, three out
    EXPECT_EQ(store.pageStarts[0], 0u);
    EXPECT_EQ(store.entries.back().lineId, int32_t(kChatMaxEntries) + 40);
    EXPECT_EQ(Render(-1), Lines(uint32_t(kChatMaxEntries) + 26, uint32_t(kChatMaxEntries) + 40));

    const auto [entry, line] = SendOwn(u"late");
    // Own numbers keep counting across the dropped entries: kBase plus 20,040.
    EXPECT_EQ(entry, kBase + kChatMaxEntries + 40);  // entry index 20,040 of the visit
    // The acknowledgement of the late line clears it. The one for the early line finds no entry
    // and changes nothing.
    Merge(Reply({}, {{entry, line}, {oldEntry, oldLine}}));
    EXPECT_EQ(store.entries.back().lines.back().status, ChatCleared);
    StoreResultCode(ResNetTimeout);
    MarkChatLineResult(oldEntry, oldLine, ChatTimedOut, &store);  // its page is gone: nothing
    EXPECT_EQ(store.entries.back().lines.size(), 1u);
}

TEST_F(Chat, BlockedUsersKeepTheirPlaceButAreNotShown) {
    // User 9 is in the block list and user 11 is in g_imBlocked. Their lines stay in the history
    // and in lineCount but are not rendered.
    AddToBlackList(9, u"pest");
    g_imBlocked[11];
    Merge(Reply({{1, 7, u"a"}, {2, 9, u"blocked"}, {3, 11, u"im-blocked"}, {4, 7, u"b"}}));
    EXPECT_EQ(store.entries.size(), 5u);
    EXPECT_EQ(store.lineCount, 4);
    EXPECT_EQ(Render(-1), u"a\nb\n");
    EXPECT_EQ(Render(0), u"a\nb\n");
}

TEST_F(Chat, BackFillStopsAfterFourPagesOfHiddenLines) {
    for (uint32_t hidden : {50u, 75u}) {
        // Each round restarts with a fresh store, then blocks user 9 again, because SetUp empties
        // the block list.
        Chat::SetUp();
        AddToBlackList(9, u"pest");
        std::vector<std::tuple<uint32_t, uint32_t, std::u16string>> lines = {{1, 7, u"old"}};
        for (uint32_t id = 2; id < 2 + hidden; ++id) lines.emplace_back(id, 9, u"hidden");
        lines.emplace_back(2 + hidden, 7, u"new");
        Merge(Reply(lines));
        // 50 hidden lines are walked over (fewer than 60 skipped); 75 are not.
        EXPECT_EQ(Render(-1), hidden == 50 ? u"old\nnew\n" : u"new\n") << hidden;
    }
}

TEST_F(Chat, SystemLine) {
    // System lines are marked ChatSystem with user 0, and their text is prefixed "[SYS] \" ".
    AddSystemChatLine(u"x", &store);
    const ChatLine& l = store.entries.back().lines.back();
    EXPECT_EQ(std::u16string(l.text), u"[SYS] \" x");
    EXPECT_EQ(l.status, ChatSystem);
    EXPECT_EQ(l.userId, 0u);
}

TEST_F(Chat, CutRepliesMergeTheWholeRowsBefore) {
    const WireBytes full = Reply({{1, 7, u"ab"}, {2, 7, u"cd"}}, {{kBase, kBase}});
    SendOwn(u"own");
    // Every length short of the whole reply is merged into a fresh store holding one own line.
    // Only rows that lie wholly inside the cut are added.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        ChatStore s;
        char16_t buffer[kChatPageUnits];
        ResetChatStore(buffer, kChatPageBytes, kChatLinesPerPage, &s);
        uint8_t body[kChatBodyMaxBytes];
        uint32_t length = 0;
        AddOutgoingChatLine(body, &length, nullptr, nullptr, u"own", 42, &s);
        uint32_t n = 99;
        MergeChatReply(full.data(), uint32_t(cut), &n, &s);
        // Four bytes of count, then 14 bytes per row (u32 id, u32 user and the text "ab" as
        // encoded). For example, cut 20 holds one row.
        const size_t rows = cut < 4 + 14 ? 0 : cut < 4 + 28 ? 1 : 2;
        EXPECT_EQ(s.entries.size(), 1 + rows) << cut;
        // The acknowledgement comes last in the reply, so no cut shorter than the whole reply
        // reaches it and the own line stays pending.
        EXPECT_EQ(s.entries[0].lines[0].status, ChatPending) << cut;
        // The count out is 0 until the four count bytes are present, and after that it is the
        // announced 2, however many rows were merged.
        EXPECT_EQ(n, cut < 4 ? 0u : 2u);
    }
}

TEST_F(Chat, MutatedRepliesAreMergedSafely) {
    const WireBytes base = Reply({{1, 7, u"ab"}, {2, 9, u"cd"}, {3, 7, u"ef"}}, {{kBase, kBase}, {kBase + 1, kBase}});
    std::mt19937 rng(99);
    // Each round mutates and may truncate the reply, adds an own line, marks a random line with a
    // status from -5 to 0, and renders page -1 to 3. The rendering must succeed and end inside the
    // page buffer.
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> bytes = base.b;
        for (int i = 0; i < 1 + int(rng() % 6); ++i) bytes[rng() % bytes.size()] = uint8_t(rng());
        bytes.resize(rng() % (bytes.size() + 1));
        SendOwn(u"x");
        MergeChatReply(bytes.data(), uint32_t(bytes.size()), nullptr, &store);
        MarkChatLineResult(uint32_t(rng()) % 8 + kBase, kBase, int32_t(rng() % 6) - 5, &store);
        ASSERT_EQ(ReadChatPage(int32_t(rng() % 5) - 1, &store), 0u);
        ASSERT_LT(std::u16string(page).size(), kChatPageUnits);
    }
}

// ---- Seat lists

WireBytes SeatRow(uint8_t index, const std::u16string& name, uint32_t user, uint8_t flags) {
    // A seat row is an index, a 20-unit name, a u32 user, flags, two u16 characters, an address,
    // port 7000 and a u32 15.
    WireBytes w;
    w.u8(index).field(name, 20).u32(user).u8(flags).u16('v').u16('1').ip(127, 0, 0, 1).u16(7000).u32(15);
    return w;
}

TEST(SeatListMutations, NeverReadOutsideAndKeepEightSeats) {
    // Nine seat rows, then nine index and flag pairs, then 77. That is one seat more than the
    // eight the decoder may keep.
    WireBytes list;
    list.u32(9);
    for (uint8_t i = 0; i < 9; ++i) list.append(SeatRow(i, u"p", 100 + i, SeatOpen | SeatReady));
    list.u32(9);
    for (uint8_t i = 0; i < 9; ++i) list.u8(i).u8(SeatOpen);
    list.u32(77);
    std::mt19937 rng(7);
    for (int round = 0; round < 1000; ++round) {
        std::vector<uint8_t> bytes = list.b;
        for (int i = 0; i < 1 + int(rng() % 6); ++i) bytes[rng() % bytes.size()] = uint8_t(rng());
        // Odd rounds also cut the list to a random length, down to empty.
        if (round % 2) bytes.resize(rng() % (bytes.size() + 1));
        size_t used = 0;
        // When decoding succeeds it may not claim more bytes than it was given. The seat counts
        // must stay within 0 to 8 whether decoding succeeds or fails.
        if (DecodeRoomSeats(bytes.data(), bytes.size(), &used) == 0) {
            ASSERT_LE(used, bytes.size());
        }
        ASSERT_LE(g_roomSeatCount, 8);
        ASSERT_GE(g_roomSeatCount, 0);
        ASSERT_LE(g_openSeats, 8);
    }
}

}  // namespace
