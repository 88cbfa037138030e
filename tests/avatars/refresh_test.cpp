// The avatar refresh against the stand-in site's avatar base, into a scratch image-set
// folder: the configuration reader, the picture synchronisation with its checksum rules, the
// names that may not leave the folder, the lookup during a refresh, a refreshed picture shown
// by the widget, and the refresh that Init schedules on the task queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "base/Config.h"
#include "base/TaskQueue.h"
#include "stubs/web-server/AvatarBase.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/NullGui.h"
#include "tests/support/TestThread.h"
#include "tests/web/DownloadTestUtil.h"
#include "web/AvatarSystem.h"

namespace {

namespace fs = std::filesystem;
using webstub::AvatarPicture;
using webstub::Picture;

// Reads the whole file as bytes; a missing file yields an empty string.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Real pictures, so that the widget can load one.
std::string Png(const char* name) { return ReadBytes(fs::path(TOLVEX_BIN_DIR) / "guidata/imagesets" / name); }

// Reads under g_avatarLock, the same lock the tests hold when they edit the map, so a check made
// while a refresh thread runs reads a consistent map.
bool HasRecord(const std::string& filename) {
    std::lock_guard<std::mutex> lock(g_avatarLock);
    return g_avatarImages.count(filename) != 0;
}

// at() throws std::out_of_range for an unknown name, so callers check HasRecord first wherever the
// record may be absent.
AvatarImageRecord RecordOf(const std::string& filename) {
    std::lock_guard<std::mutex> lock(g_avatarLock);
    return g_avatarImages.at(filename);
}

class AvatarRefresh : public testsupport::NullGuiTest {
protected:
    // Init runs before the map and configuration are cleared, so nothing left by an earlier test
    // survives. g_avatarConfigUrl is set after Init because Init also sets it from the configured
    // host (see the last test).
    void SetUp() override {
        NullGuiTest::SetUp();
        AvatarSystem::Init();
        {
            std::lock_guard<std::mutex> lock(g_avatarLock);
            g_avatarImages.clear();
        }
        g_avatarConfig.clear();
        folder_.Make();
        fs::create_directories(Pictures());
        SetAvatarImageFolder(Pictures().string());
        ASSERT_TRUE(server_.Start());
        webstub::ServeProductSite(server_, webstub::ProductSite());
        g_avatarConfigUrl = server_.BaseUrl() + "tvxplat/scrips/GetUrls.aspx?version=AVATAR";
    }
    // The server stops first, then the folder setting is cleared, and the scratch folder is
    // removed and told whether the test failed.
    void TearDown() override {
        server_.Stop();
        SetAvatarImageFolder("");
        folder_.Remove(HasFailure());
        NullGuiTest::TearDown();
    }
    // Plants a file in the picture folder, to stand for a picture the client already has.
    void Place(const std::string& name, const std::string& bytes) {
        std::ofstream(Pictures() / name, std::ios::binary) << bytes;
    }
    // Two levels below the test's own folder: a name that climbs out of the picture folder
    // (../, ../../) still lands in the test's own files, never another test's.
    fs::path Pictures() const { return folder_.dir / "outer" / "pictures"; }
    std::string Local(const std::string& name) const { return ReadBytes(Pictures() / name); }
    bool Exists(const std::string& name) const { return fs::exists(Pictures() / name); }
    // Counts the requests the server received for a path; the tests' URLs use a slash where the
    // listed name has a backslash, e.g. "pics\\ready.png" is fetched as "/avatar/pics/ready.png".
    size_t Fetches(const std::string& path) const { return server_.RequestsTo(path).size(); }

    webstub::WebServer server_;
    dltest::ScratchFolder folder_;
};

// An empty document parses successfully and reads nothing.
TEST_F(AvatarRefresh, ReaderTakesCompleteEntriesByPosition) {
    EXPECT_TRUE(ParseAvatarConfig(""));
    EXPECT_TRUE(g_avatarConfig.empty());
    const std::string text =
        "<AvatarCfg>"
        "<CharacterInfo Idx='53' type='3' desc='guide' filename='p\\a.png' url='u' crc='1A2b'/>"
        "<CharacterInfo Idx='54' type='3' filename='p\\b.png' url='u' crc='ff'/>"  // no desc: kept
        "<CharacterInfo Idx='55' filename='p\\c.png' url='u' crc='1'/>"            // no type
        "<CharacterInfo Idx='56' type='3' filename='p\\d.png' crc='1'/>"           // no url
        "<Group><CharacterInfo Idx='57' type='2' filename='e.png' url='u' crc='FFFFFFFF'/></Group>"
        "</AvatarCfg>";
    ASSERT_TRUE(ParseAvatarConfig(text));
    ASSERT_EQ(g_avatarConfig.count(0), 1u);
    EXPECT_EQ(g_avatarConfig[0].index, 53);
    // The crc attribute is read as hexadecimal in either case: '1A2b' gives 0x1a2b, and 'FFFFFFFF'
    // gives the full 32-bit maximum.
    EXPECT_EQ(g_avatarConfig[0].crc, 0x1a2bu);
    EXPECT_EQ(g_avatarConfig[0].desc, "guide");
    EXPECT_EQ(g_avatarConfig[0].filename, "p\\a.png");
    EXPECT_EQ(g_avatarConfig[1].desc, "");
    // The third and fourth entries lack type and url, so positions 2 and 3 stay empty, while the
    // nested fifth entry still lands at position 4: every entry element counts toward the
    // position, whether it is kept or not.
    EXPECT_EQ(g_avatarConfig.count(2) + g_avatarConfig.count(3), 0u);
    ASSERT_EQ(g_avatarConfig.count(4), 1u);  // at any depth below the root
    EXPECT_EQ(g_avatarConfig[4].type, 2);
    EXPECT_EQ(g_avatarConfig[4].crc, 0xFFFFFFFFu);

    // A later load overwrites by position and clears nothing.
    ASSERT_TRUE(ParseAvatarConfig("<AvatarCfg><CharacterInfo Idx='60' type='3' filename='z.png' url='u' "
                                  "crc='2'/></AvatarCfg>"));
    // The second document has one entry, so only position 0 is replaced; position 4 keeps index
    // 57, and the map still holds three positions (0, 1 and 4).
    EXPECT_EQ(g_avatarConfig[0].index, 60);
    EXPECT_EQ(g_avatarConfig[4].index, 57);

    // Refusals leave the entries alone; a document without the root or entries reads nothing.
    const struct {
        const char* what;
        const char* text;
        bool ok;
    } cases[] = {
        {"malformed", "<AvatarCfg><CharacterInfo Idx='1'", false},
        {"entity declaration",
         "<!DOCTYPE AvatarCfg [<!ENTITY x 'p\\q.png'>]><AvatarCfg><CharacterInfo Idx='1' type='3' "
         "filename='&x;' url='u' crc='1'/></AvatarCfg>",
         false},
        {"no root", "<Other><CharacterInfo Idx='1' type='3' filename='q.png' url='u' crc='1'/></Other>", true},
        {"no entries", "<AvatarCfg/>", true},
    };
    // Every case, accepted or not, must leave position 0 at index 60 and three entries in total:
    // refused documents change nothing, and documents without the root or without entries return
    // true but add nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseAvatarConfig(c.text), c.ok);
        EXPECT_EQ(g_avatarConfig[0].index, 60);
        EXPECT_EQ(g_avatarConfig.size(), 3u);
    }
}

TEST_F(AvatarRefresh, NewPicturesAreCheckedAndNamesStayInTheFolder) {
    // Three different shipped pictures, so their checksums differ from one another.
    const std::string ready = Png("guide.png"), fresh = Png("GmSetup.png"), other = Png("ChsGame.png");
    Place("ready.png", ready);
    Place("missing.png", "an older file");
    // bad is served with other's bytes but listed with fresh's checksum, so the downloaded file
    // fails the check; it sits at position 2, missing at 3, and noUrl at 4.
    AvatarPicture bad = Picture(55, "pics\\bad.png", other);
    bad.crc = webstub::PictureCrc(fresh);
    AvatarPicture missing = Picture(56, "pics\\missing.png", fresh);
    missing.reply = webstub::Answer(404, "");
    AvatarPicture noUrl = Picture(57, "pics\\nourl.png", fresh);
    noUrl.listUrl = false;
    std::vector<AvatarPicture> pictures = {
        Picture(53, "pics\\ready.png", ready), Picture(54, "pics\\fresh.png", fresh), bad, missing, noUrl};
    // Names whose local part is not a plain file name of the folder.
    // A matching file outside the folder must not be taken for the picture either.
    const fs::path outside = folder_.dir / "outer" / "outside.png";
    std::ofstream(outside, std::ios::binary) << fresh;
    pictures.push_back(Picture(59, "pics\\../" + outside.filename().string(), fresh));
    // An absolute name: a path of the test's own.
    const fs::path absolute = folder_.dir / "absolute.png";
    // Covers climbs written with slashes and with backslashes, an absolute path, a bare "..", an
    // empty file part and a subfolder, all listed under index 58.
    for (const std::string& name : {std::string("pics\\../../escape.png"), std::string("pics\\..\\..\\escape.png"),
                                    absolute.string(), std::string("pics\\.."), std::string("pics\\"),
                                    std::string("pics\\sub/escape.png")})
        pictures.push_back(Picture(58, name, fresh));
    webstub::ServeAvatarBase(server_, pictures);

    // Runs the whole refresh on this thread, so every effect can be checked as soon as it returns.
    AvatarRefreshTask(0);

    EXPECT_EQ(g_avatarSyncing.load(), 0);
    EXPECT_EQ(g_avatarConfig.count(4), 0u);  // no url: skipped while reading
    EXPECT_TRUE(HasRecord("pics\\ready.png"));
    EXPECT_EQ(Fetches("/avatar/pics/ready.png"), 0u);  // its checksum matched: no transfer
    ASSERT_TRUE(HasRecord("pics\\fresh.png"));
    EXPECT_EQ(Local("fresh.png"), fresh);
    // The record carries the listed index, type 3 as listed, the checksum of the downloaded bytes,
    // and an inUse count of zero because no widget shows it yet.
    const AvatarImageRecord record = RecordOf("pics\\fresh.png");
    EXPECT_EQ(record.index, 54);
    EXPECT_EQ(record.type, 3);
    EXPECT_EQ(record.crc, webstub::PictureCrc(fresh));
    EXPECT_EQ(record.inUse, 0u);
    EXPECT_FALSE(HasRecord("pics\\bad.png"));
    EXPECT_FALSE(Exists("bad.png"));  // downloaded with another checksum: deleted
    EXPECT_EQ(Fetches("/avatar/pics/bad.png"), 1u);
    EXPECT_FALSE(HasRecord("pics\\missing.png"));
    EXPECT_EQ(Local("missing.png"), "an older file");  // a failed transfer keeps the old file
    EXPECT_EQ(Fetches("/avatar/pics/nourl.png"), 0u);
    {
        std::lock_guard<std::mutex> lock(g_avatarLock);
        // bad, missing, noUrl and every escaping name leave no record behind.
        EXPECT_EQ(g_avatarImages.size(), 2u) << "only the two good pictures are known";
    }
    // None of the paths the escaping names point at were written, and the subfolder name was never
    // requested.
    EXPECT_FALSE(fs::exists(folder_.dir / "outer" / "escape.png"));
    EXPECT_FALSE(fs::exists(folder_.dir / "escape.png"));
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_EQ(Fetches("/avatar/pics/sub/escape.png"), 0u);
    fs::remove(outside);
}

TEST_F(AvatarRefresh, ChangedChecksumsReplaceOrForgetPicturesNotInUse) {
    const std::string a = Png("guide.png"), b = Png("GmSetup.png"), c = Png("ChsGame.png");
    webstub::ServeAvatarBase(server_, {Picture(53, "p\\kept.png", a), Picture(54, "p\\gone.png", a), Picture(55, "p\\used.png", a)});
    AvatarRefreshTask(0);
    ASSERT_TRUE(HasRecord("p\\kept.png") && HasRecord("p\\gone.png") && HasRecord("p\\used.png"));
    // The lookup by type 3 and index 55 stands for a widget showing used.png; in the second round
    // that picture is neither fetched nor replaced.
    ASSERT_NE(FindAvatarImage(3, 55), nullptr);  // a widget shows this one
    // Cleared so that the Fetches counts below cover only the second round.
    server_.ClearRequests();

    AvatarPicture gone = Picture(54, "p\\gone.png", c);
    gone.reply = webstub::Answer(404, "");
    // All three checksums change: kept.png downloads b, gone.png gets a 404, and used.png lists c.
    webstub::ServeAvatarBase(server_, {Picture(53, "p\\kept.png", b), gone, Picture(55, "p\\used.png", c)});
    AvatarRefreshTask(0);

    EXPECT_EQ(Local("kept.png"), b);
    EXPECT_EQ(RecordOf("p\\kept.png").crc, webstub::PictureCrc(b));
    EXPECT_FALSE(HasRecord("p\\gone.png"));
    EXPECT_FALSE(Exists("gone.png"));  // its download failed: deleted and forgotten
    EXPECT_EQ(Local("used.png"), a);   // in use: left alone
    EXPECT_EQ(RecordOf("p\\used.png").crc, webstub::PictureCrc(a));
    EXPECT_EQ(Fetches("/avatar/p/used.png"), 0u);
}

// Either the URL list lacks the AVATAR key or the configuration answers 404. In both cases
// FetchAvatarConfig fails, and the refresh reads no configuration and requests no picture.
TEST_F(AvatarRefresh, FailedFetchesEndTheRefresh) {
    const struct {
        const char* what;
        std::string listKey;   // the AVATAR key's reply, as ProductSite maps it
        int configStatus;
    } cases[] = {
        {"list query refused", "", 200},
        {"configuration missing", "/avatar/", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        webstub::ProductSite site;
        if (c.listKey.empty()) site.urlLists.erase("AVATAR");
        webstub::ServeProductSite(server_, site);
        webstub::ServeAvatarBase(server_, {Picture(53, "p\\x.png", "bytes")}, "/avatar/",
                                 webstub::Answer(c.configStatus, webstub::AvatarConfigXml({Picture(53, "p\\x.png", "bytes")})));
        server_.ClearRequests();
        std::string base, config;
        EXPECT_FALSE(FetchAvatarConfig(base, config));
        AvatarRefreshTask(0);
        EXPECT_TRUE(g_avatarConfig.empty());
        EXPECT_EQ(Fetches("/avatar/p/x.png"), 0u);
    }
    // A malformed configuration ends it after the fetch.
    webstub::ServeProductSite(server_, webstub::ProductSite());
    webstub::ServeAvatarBase(server_, {Picture(53, "p\\x.png", "bytes")}, "/avatar/",
                             webstub::Answer(200, "<AvatarCfg><CharacterInfo"));
    std::string base, config;
    // The fetch itself succeeds and reports the picture base as the server URL plus "avatar/";
    // only the parse that follows fails.
    ASSERT_TRUE(FetchAvatarConfig(base, config));
    EXPECT_EQ(base, server_.BaseUrl() + "avatar/");
    AvatarRefreshTask(0);
    EXPECT_TRUE(g_avatarConfig.empty());
    EXPECT_EQ(Fetches("/avatar/p/x.png"), 0u);
}

// A record already present, for index 60, must be hidden from FindAvatarImage only while a refresh
// runs, and must be found again after it, even though the new configuration does not list it.
TEST_F(AvatarRefresh, LookupGivesUpWhileARefreshRuns) {
    {
        std::lock_guard<std::mutex> lock(g_avatarLock);
        g_avatarImages["p\\old.png"] = AvatarImageRecord{60, 1, 3, 0, "p\\old.png"};
    }
    AvatarPicture slow = Picture(61, "p\\slow.png", "slow bytes");
    webstub::Reply reply = webstub::Answer(200, slow.body);
    // The 400 ms delay keeps the refresh inside the transfer; the loop below waits, up to
    // kWaitLimit, until the server has seen the request, so the lookup that follows happens
    // mid-refresh.
    reply.delayMs = 400;
    slow.reply = reply;
    webstub::ServeAvatarBase(server_, {slow});
    testsupport::TestThread refresh("the refresh fetching a slow picture", [] { AvatarRefreshTask(0); });
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (Fetches("/avatar/p/slow.png") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(FindAvatarImage(3, 60), nullptr);
    refresh.Join();
    EXPECT_NE(FindAvatarImage(3, 60), nullptr);
    EXPECT_TRUE(HasRecord("p\\slow.png"));
}

TEST_F(AvatarRefresh, ExitEndsARunningRefresh) {
    AvatarPicture slow = Picture(61, "p\\slow.png", "slow bytes");
    webstub::Reply reply = webstub::Answer(200, slow.body);
    // The 3000 ms delay keeps the transfer pending while Exit is called; once the thread is
    // joined, the syncing flag is back at zero, slow.png is unrecorded, and next.png was never
    // requested.
    reply.delayMs = 3000;
    slow.reply = reply;
    webstub::ServeAvatarBase(server_, {slow, Picture(62, "p\\next.png", "next bytes")});
    testsupport::TestThread refresh("the refresh running while the avatar system exits",
                                    [] { AvatarRefreshTask(0); });
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (Fetches("/avatar/p/slow.png") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    AvatarSystem::Exit();
    refresh.Join();
    EXPECT_EQ(g_avatarSyncing.load(), 0);
    EXPECT_FALSE(HasRecord("p\\slow.png"));
    EXPECT_EQ(Fetches("/avatar/p/next.png"), 0u);  // nothing more after the stop
    // Init runs again so that TearDown and later tests find the system started.
    AvatarSystem::Init();
}

TEST_F(AvatarRefresh, RefreshedPictureShowsInOneImageSet) {
    const std::string picture = Png("GmSetup.png");
    webstub::ServeAvatarBase(server_, {Picture(70, "faces\\hero.png", picture)});
    AvatarRefreshTask(0);
    ASSERT_TRUE(HasRecord("faces\\hero.png"));

    auto* resources = static_cast<CEGUI::DefaultResourceProvider*>(
        CEGUI::System::getSingleton().getResourceProvider());
    const CEGUI::String shipped = resources->getResourceGroupDirectory("imagesets");
    // The directory is switched only while the two windows are built, then restored.
    resources->setResourceGroupDirectory("imagesets", (Pictures().string() + "/").c_str());
    std::vector<std::string> shown;
    for (const char* seat : {"SeatA", "SeatB"}) {
        CEGUI::Window* parent = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", seat);
        gui.Root()->addChild(parent);
        // Index 70 matches the refreshed picture, so both windows should show it.
        CreateAvatarWindow(parent, 1, 70, 0, 0, 9);
        shown.push_back(parent->getChild("Avatar/Background/Frame/Character")->getProperty("Image").c_str());
    }
    resources->setResourceGroupDirectory("imagesets", shipped);
    EXPECT_EQ(shown, (std::vector<std::string>{"faces\\hero.png", "faces\\hero.png"}));
    // Two windows share one registered image set, and inUse ends at 1, not 2.
    EXPECT_EQ(g_customAvatarSets.count("faces\\hero.png"), 1u);
    EXPECT_TRUE(CEGUI::ImageManager::getSingleton().isDefined("faces\\hero.png"));
    EXPECT_EQ(RecordOf("faces\\hero.png").inUse, 1u);
}

// The site that local runs serve: its configuration lists its pictures with their checksums.
TEST_F(AvatarRefresh, LocalRunSiteListsItsPicturesRight) {
    webstub::ProductSite site;
    // Serves the site files kept in the source tree, so their listed checksums must match the
    // files shipped beside them.
    site.files = fs::path(TOLVEX_SOURCE_DIR) / "stubs/web-server/site";
    webstub::ServeProductSite(server_, site);
    AvatarRefreshTask(0);
    EXPECT_TRUE(HasRecord("faces\\hero.png"));
    EXPECT_TRUE(HasRecord("faces\\mage.png"));
    EXPECT_EQ(RecordOf("faces\\mage.png").index, 54);
}

TEST_F(AvatarRefresh, InitSchedulesTheFirstRefreshAtTheNextPass) {
    char saved[sizeof g_config.webHostUrl];
    // Init builds the configuration URL from webHostUrl, so the server's address is put there only
    // around Init and the saved value is restored straight after.
    std::memcpy(saved, g_config.webHostUrl, sizeof saved);
    // The "%s" format with the buffer size truncates a URL that is too long instead of overrunning
    // the buffer.
    std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", server_.BaseUrl().c_str());
    AvatarSystem::Init();
    std::memcpy(g_config.webHostUrl, saved, sizeof saved);
    EXPECT_EQ(g_avatarConfigUrl, server_.BaseUrl() + "tvxplat/scrips/GetUrls.aspx?version=AVATAR");
    webstub::ServeAvatarBase(server_, {Picture(53, "p\\first.png", "first")});

    StartTaskQueue();
    // One pass of the GUI loop lets the scheduled refresh start on the task queue; the loop then
    // waits up to kWaitLimit for its record, and the queue is stopped before the checks.
    gui.Step(1);
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!HasRecord("p\\first.png") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StopTaskQueue();
    EXPECT_TRUE(HasRecord("p\\first.png"));
    EXPECT_EQ(Local("first.png"), "first");
    // The first GetUrls request must carry version=AVATAR in its query.
    EXPECT_EQ(server_.RequestsTo("/tvxplat/scrips/GetUrls.aspx").at(0).Query("version"), "AVATAR");
}

}  // namespace
