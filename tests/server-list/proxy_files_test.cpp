// The proxy list files: the published list's edge cases, the record's reader, and the
// writer's output against a golden file and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/CodePage.h"
#include "tests/config/XmlBombs.h"
#include "ui/entry/ProxyList.h"
#include "ui/entry/ServerList.h"

namespace {

// Reads the whole file in binary mode, so the comparison with the golden file is byte for byte and
// no line endings are translated.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns a name held in the system code page back into UTF-8, so it can be compared with a UTF-8
// literal in this source; `bytes` must end with a NUL because its length comes from strlen.
std::string SystemText(const char* bytes) {
    const std::u16string w = platform::BytesToUtf16(bytes, strlen(bytes), platform::kCodePageAnsi);
    return platform::Utf16ToBytes(w.data(), w.size(), platform::kCodePageUtf8);
}

// Collects the ports from slot `from` on as a set, so the shuffled order does not matter; passing
// 1 leaves out an explicit port held in slot 0.
std::set<uint32_t> PortsOf(const ServerGroup& g, uint32_t from = 0) {
    std::set<uint32_t> out;
    for (uint32_t j = from; j < g.portCount; ++j) out.insert(g.ports[j].port);
    return out;
}

class ProxyFiles : public ::testing::Test {
protected:
    // Each test gets its own folder, named after the test and emptied first, so files left by an
    // earlier run are never read; the prober reads and writes its files there.
    void SetUp() override {
        folder = std::string(TOLVEX_TEST_TMP) + "/proxy-files-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        prober.SetFolder(folder);
        // The reader and writer use g_selectedServerGroup, so each test starts it at 0 under the
        // lock that guards the server list.
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_selectedServerGroup = 0;
    }
    void Write(const char* file, const std::string& text) { std::ofstream(folder + "/" + file) << text; }
    std::string folder;
    ServerProber prober;
};

TEST(PortList, ShuffledCandidatesAreAPermutationAndTheListStaysBounded) {
    ServerGroup g;
    // The candidates are base + k × step for k below count: 700, 700 + 2000 = 2700 and 700 + 4000
    // = 4700.
    BuildShuffledPortList(700, 2000, 3, g);
    EXPECT_EQ(PortsOf(g), (std::set<uint32_t>{700, 2700, 4700}));
    for (uint32_t j = 0; j < g.portCount; ++j) {
        EXPECT_EQ(g.ports[j].state, -1);
        EXPECT_EQ(g.ports[j].rtt, -2);
    }

    ServerGroup none;
    // A count of zero or below adds no candidate.
    BuildShuffledPortList(700, 1, 0, none);
    BuildShuffledPortList(700, 1, -5, none);
    EXPECT_EQ(none.portCount, 0u);

    ServerGroup full;
    full.AddPort(7000, 0);
    BuildShuffledPortList(100, 1, 50, full);  // at most 20 in all, the explicit port first
    EXPECT_EQ(full.portCount, kMaxProxyPorts);
    EXPECT_EQ(full.ports[0].port, 7000u);
    for (uint32_t p : PortsOf(full, 1)) EXPECT_TRUE(p >= 100 && p < 120) << p;
    // Nineteen distinct values in the nineteen slots after the explicit port mean that no
    // candidate was repeated.
    EXPECT_EQ(PortsOf(full, 1).size(), 19u);
}

TEST(PortList, GroupCopyAndEquality) {
    ServerGroup a;
    a.SetName("a");
    a.SetHost("1.2.3.4");
    a.AddPort(5, 0);
    a.ping = 40;
    a.inUse = 1;
    ServerGroup b;
    b.CopyFrom(a);
    // CopyFrom does not carry the ping over: the copy reads -2, not 40, yet Equals still holds, so
    // Equals ignores ping but does compare normalServer.
    EXPECT_EQ(b.ping, -2);
    EXPECT_EQ(b.portCount, 1u);
    EXPECT_TRUE(b.Equals(a));
    b.normalServer = 1;
    EXPECT_FALSE(b.Equals(a));

    ServerGroup pick;
    pick.AddPort(10, -2);
    pick.AddPort(11, 0);
    // Port 10 has state -2 and port 11 has state 0, and the pick returns 11.
    EXPECT_EQ(ServerProber::PickRandomPort(pick), 11);
    pick.port = 3;
    EXPECT_EQ(ServerProber::PickRandomPort(pick), 3);  // a chosen port is kept
}

TEST_F(ProxyFiles, PublishedListEdgeCases) {
    const std::string longName(300, 'n');
    // The name is written in UTF-8 but stored in the system code page. The three entries after the
    // first (a repeated ip, an empty name, no ip) take no slot, so the long-named entry lands in
    // slot 2.
    Write(kProxyConfigFile,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><proxyservercfg>"
          "<proxyserver><name>电信</name><ip>10.0.0.1</ip><port>7000</port><portbase>700</portbase>"
          "<scanstep>2000</scanstep><scancount>3</scancount></proxyserver>"
          "<proxyserver><name>dup</name><ip>10.0.0.1</ip><scancount>2</scancount></proxyserver>"
          "<proxyserver><name></name><ip>10.0.0.2</ip></proxyserver>"
          "<proxyserver><name>noip</name></proxyserver>"
          "<proxyserver><name>" + longName + "</name><ip>10.0.0.3</ip><port>junk</port></proxyserver>"
          "<server><name>direct</name><ip>10.0.0.1</ip></server>"
          "<server><name>direct2</name><ip>10.0.0.1</ip><port>8000</port></server>"
          "</proxyservercfg>");
    ServerGroup groups[kServerListSize];
    prober.LoadProxyConfig(groups);
    EXPECT_FALSE(groups[0].inUse);  // never filled
    ASSERT_TRUE(groups[1].inUse);
    EXPECT_EQ(SystemText(groups[1].name), "电信");
    // The explicit port 7000 goes first with state 0, followed by the three scanned candidates
    // 700, 2700 and 4700, making 4. A port of -1 means none is chosen yet.
    EXPECT_EQ(groups[1].portCount, 4u);
    EXPECT_EQ(groups[1].ports[0].port, 7000u);
    EXPECT_EQ(groups[1].ports[0].state, 0);
    EXPECT_EQ(PortsOf(groups[1], 1), (std::set<uint32_t>{700, 2700, 4700}));
    EXPECT_EQ(groups[1].port, -1);

    ASSERT_TRUE(groups[2].inUse);  // the long name is cut to its field
    EXPECT_EQ(strlen(groups[2].name), kServerNameSize - 1);
    // A port that is not a number adds no candidate.
    EXPECT_EQ(groups[2].portCount, 0u);

    ASSERT_TRUE(groups[3].inUse);
    EXPECT_STREQ(groups[3].name, "direct");
    EXPECT_EQ(groups[3].normalServer, 1);
    EXPECT_EQ(groups[3].port, -1);
    EXPECT_FALSE(groups[4].inUse);  // the same normal server again
}

// The first load finds no file at all, the second finds truncated XML, and the scanned file is not
// XML. None of them fills any slot from 1 on.
TEST_F(ProxyFiles, MissingOrBrokenFilesLeaveTheListAlone) {
    ServerGroup groups[kServerListSize];
    prober.LoadProxyConfig(groups);
    Write(kProxyConfigFile, "<proxyservercfg><proxyserver><name>x</name>");
    prober.LoadProxyConfig(groups);
    ServerGroup list[kServerListSize];
    list[0].SetName("zero");
    list[0].inUse = 1;
    Write(kScannedProxiesFile, "\x01\x02 not xml");
    prober.LoadScannedProxies(list);
    for (int i = 1; i < kServerListSize; ++i) {
        EXPECT_FALSE(groups[i].inUse);
        EXPECT_FALSE(list[i].inUse);
    }
}

// Lists that declare entities are refused as malformed, within a budget set by the file's
// size rather than by what the references stand for.
TEST_F(ProxyFiles, EntityFanOutsAreRefusedWithinASmallBudget) {
    // Both files are written from the same bomb, and each bomb is reported by its description.
    for (const xmlbomb::Bomb& bomb : xmlbomb::Bombs()) {
        SCOPED_TRACE(bomb.what);
        Write(kProxyConfigFile,
              xmlbomb::Document(bomb, "proxyservercfg",
                                "<proxyservercfg><proxyserver><name>{}</name><ip>10.0.0.1</ip></proxyserver>"
                                "<server><name>n</name><ip>10.0.0.2</ip><port>{}</port></server>"
                                "</proxyservercfg>"));
        Write(kScannedProxiesFile,
              xmlbomb::Document(bomb, "proxyscanned",
                                "<proxyscanned><defaultip>{}</defaultip><proxyserver><name>{}</name>"
                                "<ip>10.0.0.3</ip><portsel>1</portsel></proxyserver></proxyscanned>"));
        ServerGroup groups[kServerListSize];
        ServerGroup list[kServerListSize];
        list[0].SetName("zero");
        list[0].inUse = 1;
        // The budget starts after the files are written, so it counts only what the two loads
        // allocate.
        xmlbomb::AllocationBudget budget(xmlbomb::kReadBudget);
        prober.LoadProxyConfig(groups);
        prober.LoadScannedProxies(list);
        EXPECT_FALSE(budget.Exceeded()) << budget.Used() << " bytes for " << bomb.expanded << " expanded";
        for (int i = 1; i < kServerListSize; ++i) {
            EXPECT_FALSE(groups[i].inUse) << i;
            EXPECT_FALSE(list[i].inUse) << i;
        }
    }
}

TEST_F(ProxyFiles, RecordReaderSkipsRepeatsAndBoundsItsLists) {
    std::string pairs;
    for (int i = 0; i < 25; ++i)
        pairs += "<portpair><port>" + std::to_string(100 + i) + "</port><status>-2</status></portpair>";
    // The empty element is skipped. "again" has the same host as slot 0, so it is skipped too, and
    // "many" lands in slot 1. Its 27 pairs are 50 without a status, 51 with status 0 and 25 with
    // status -2. They are cut to kMaxProxyPorts, with 51 first.
    Write(kScannedProxiesFile,
          "<proxyscanned><defaultip>10.0.0.5</defaultip><normalserver>0</normalserver>"
          "<proxyserver/>"
          "<proxyserver><name>again</name><ip>10.0.0.9</ip><normalserver>0</normalserver></proxyserver>"
          "<proxyserver><name>many</name><ip>10.0.0.5</ip><portsel>-1</portsel><normalserver>0</normalserver>"
          "<portpair><port>50</port></portpair>"
          "<portpair><port>51</port><status>0</status></portpair>" + pairs +
          "</proxyserver></proxyscanned>");
    ServerGroup list[kServerListSize];
    // This host is what makes the "again" entry a repeat.
    list[0].SetHost("10.0.0.9");
    list[0].inUse = 1;
    prober.LoadScannedProxies(list);
    ASSERT_TRUE(list[1].inUse);
    EXPECT_FALSE(list[2].inUse);
    EXPECT_STREQ(list[1].name, "many");
    EXPECT_EQ(list[1].portCount, kMaxProxyPorts);
    EXPECT_EQ(list[1].ports[0].port, 51u);  // a pair without status is skipped
    EXPECT_EQ(list[1].port, 51);            // the only answered candidate
    // The reader works on g_serverList's selection; the default entry is not there.
    EXPECT_EQ(g_selectedServerGroup, 0);
}

TEST_F(ProxyFiles, WriterMatchesTheGoldenFileAndReadsBack) {
    ServerGroup list[kServerListSize];
    list[0].SetName("settings");
    list[0].SetHost("127.0.0.1");
    list[0].port = 7000;
    // Two candidates are set: one answered (0) and one failed (-2). Both are expected back in that
    // order.
    list[0].AddPort(7000, 0);
    list[0].AddPort(7100, -2);
    list[0].inUse = 1;
    // The name is encoded in the system code page and passed on raw, so the read-back test
    // compares bytes, not text.
    const std::string gbk = [] {
        const std::u16string w = u"网通";
        return platform::Utf16ToBytes(w.data(), w.size(), platform::kCodePageAnsi);
    }();
    list[2].SetName(gbk.c_str());
    list[2].SetHost("10.0.0.2");
    list[2].normalServer = 1;
    list[2].port = 8000;
    list[2].inUse = 1;
    list[3].SetName("dead");  // every candidate failed: not written
    list[3].SetHost("10.0.0.3");
    list[3].AddPort(1, -2);
    list[3].inUse = 1;
    list[4].SetHost("10.0.0.4");  // no name: an empty element
    list[4].inUse = 1;
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        // The selection the writer reads is set under the same lock that guards it.
        g_selectedServerGroup = 2;
    }
    ASSERT_TRUE(prober.SaveScannedProxies(list));
    const std::string written = ReadAll(folder + "/" + kScannedProxiesFile);
    // The golden file lies in the source tree, and any byte of difference fails the test.
    EXPECT_EQ(written, ReadAll(std::string(TOLVEX_SOURCE_DIR) + "/tests/server-list/data/proxyscanned.xml"));

    ServerGroup back[kServerListSize];
    // Slot 0 is left to the reader's default entry, so the settings entry comes back in slot 1 and
    // the code-page name in slot 2.
    back[0].SetHost("1.1.1.1");
    back[0].inUse = 1;
    prober.LoadScannedProxies(back);
    ASSERT_TRUE(back[1].inUse && back[2].inUse);
    // The failed entry is not written, and the nameless one is written but not read back, so slot
    // 3 stays empty.
    EXPECT_FALSE(back[3].inUse);
    EXPECT_STREQ(back[1].host, "127.0.0.1");
    EXPECT_EQ(back[1].port, 7000);
    ASSERT_EQ(back[1].portCount, 2u);
    EXPECT_EQ(back[1].ports[1].port, 7100u);
    EXPECT_EQ(back[1].ports[1].state, -2);
    EXPECT_EQ(std::string(back[2].name), gbk);
    EXPECT_EQ(back[2].normalServer, 1);
    EXPECT_EQ(back[2].port, 8000);
}

TEST(ProxyUrl, OneLineOfBoundedLength) {
    EXPECT_TRUE(IsUsableProxyUrl("http://www.tolvex.example/proxycfg.xml"));
    // Each of these is refused: an empty string, two lines joined by a newline, and a URL of 269
    // characters.
    EXPECT_FALSE(IsUsableProxyUrl(""));
    EXPECT_FALSE(IsUsableProxyUrl("http://a/\nhttp://b/"));
    EXPECT_FALSE(IsUsableProxyUrl("http://a/" + std::string(260, 'x')));
}

}  // namespace
