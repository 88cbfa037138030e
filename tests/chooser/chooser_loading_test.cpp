// OK of the game chooser on the Null renderer, against the stand-in platform and web
// servers and the stand-in cores: the ROM check, the channel's patch files, the channel
// entry with each verification kind, the core test and scan of custom games, the archive
// downloads, and the loader of a replay launch.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "matchstate/ScorewireCalls.h"
#include "net/AccountMessages.h"
#include "net/MessageTable.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "base/LaunchCommandLine.h"
#include "stubs/platform-server/StubBody.h"
#include "stubs/web-server/GameFiles.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/EntryWindowTest.h"
#include "tests/support/PendingWindow.h"
#include "ui/entry/ChsGameInternal.h"
#include "ui/entry/CustomGameList.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/GameLoading.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/TeamInfo.h"
#include "ui/game/PlayModeDispatch.h"
#include "web/DlDlg.h"

namespace {

using entrytest::Text;
namespace fs = std::filesystem;

// Game ids as the stub catalogue lists them; kCustomId is the id under which the custom-games
// channel 901 appears.
constexpr int32_t kKof97 = 0;
constexpr int32_t kKof98 = 1;
constexpr uint32_t kCustomId = 0x80000000u;
// Build output folder, given at compile time, that holds the core libraries and the initial-state
// files the tests link or copy.
const fs::path kBin = TOLVEX_BIN_DIR;

// Fields not set here keep the StubChannel defaults; the verification kinds are set per channel in
// SetUp.
stub::StubChannel Channel(uint32_t game, uint32_t id, const std::u16string& name) {
    stub::StubChannel c;
    c.gameId = game;
    c.channelId = id;
    c.name = name;
    c.counter2 = 10;
    return c;
}

// Widens each byte on its own, so it is only right for ASCII text such as the pid-based patch
// name.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Utf8Of(const std::u16string& s) {
    return platform::Utf16ToBytes(s.data(), s.size(), platform::kCodePageUtf8);
}

// A missing file reads as an empty string.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class Loading : public entrytest::EntryWindowTest {
protected:
    void SetUp() override {
        EntryWindowTest::SetUp();
        // Each test runs in a folder of its own, and the loader reads the core libraries and Init
        // files from this working folder.
        folder_ = entrytest::EnterTestFolder("loading");
        roms_ = platform::ProgramFolder() / "ROMs";
        fs::create_directories(roms_);
        fs::create_directories(platform::ProgramFolder() / "Init");
        // The cores and initial states the loader reads from the working folder.
        for (const char* family : {"kormain", "korlead", "korfoll"})
            fs::create_symlink(kBin / (std::string("lib") + family + ".so"),
                               folder_ / (std::string("lib") + family + ".so"));
        fs::create_directories(folder_ / "Init");
        fs::copy_file(kBin / "Init" / "kof98.int", folder_ / "Init" / "kof98.int");
        // Archive names unique to this process: tests of the folder run side by side.
        patch_ = "p" + std::to_string(getpid());
        Spit(roms_ / "kof98.zip", webstub::GameArchive("kof98"));
        // The BIOS archive carries the checksum the web side knows, so the loader takes it as
        // current and never fetches it.
        Spit(roms_ / "neogeo.zip", webstub::ForgedArchive(webstub::kNeogeoBiosChecksum));

        ASSERT_TRUE(web.Start());
        // The loader builds every web address from g_config.webHostUrl.
        std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", web.BaseUrl().c_str());
        // GetUrls answers with the base folder for the custom-game files or the ROM archives,
        // depending on the version query; any other key gets 404.
        web.Handle("/tvxplat/scrips/GetUrls.aspx", [this](const webstub::Request& r) {
            const std::string key = r.Query("version");
            if (key == "CUSTOMGAME") return webstub::Answer(200, web.BaseUrl() + "customgame/");
            if (key == "ROMSDIR") return webstub::Answer(200, web.BaseUrl() + "roms/");
            return webstub::Answer(404, "");
        });
        webstub::GameFiles files;
        files.patches = {patch_};
        files.initStateFile = kBin / "Init" / "kof98.int";
        webstub::ServeGameFiles(web, files);

        script = stub::DefaultAccountScript();
        // Channels by verification kind: 501 enters directly, 502 is given code 4321 by the
        // server, 503 asks for picture code 2468, and 504 is sent code 1 but never accepts it.
        // Channel 505 carries the patch name between '#' marks, and 506 carries "../x", which is
        // not a plain file name.
        script.channels = {Channel(kKof98, 501, u"直入"),
                           Channel(kKof98, 502, u"代码"),
                           Channel(kKof98, 503, u"图片"),
                           Channel(kKof98, 504, u"无尽"),
                           Channel(kKof98, 505, u"补丁#" + Wide(patch_) + u"#"),
                           Channel(kKof98, 506, u"坏#../x#"),
                           Channel(kCustomId, 901, u"自定义")};
        script.channels[1].namedCode = 4321;
        script.channels[2].pictureCode = 2468;
        script.channels[3].namedCode = 1;
        script.channels[3].codeNeverPasses = true;
        StartPlatform(script);
        // Blocking runs the login and returns its result; 0 means the login succeeded.
        ASSERT_EQ(Blocking([] { return NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
        // -1 means no channel entered and no load animation running; later checks rely on these
        // starting values.
        g_currentChannelId = -1;
        g_loadAnimTick = -1;
        g_verifyCode = 0;
    }
    void TearDown() override {
        // A box left open by a failed test would stop the loading from finishing, and the wait
        // below would never end.
        if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultExit);
        // The cores are unloaded only after both animations have stopped, so no loading step is
        // still using them.
        StepUntil([] { return g_loadAnimTick == -1 && g_testAnimTick == -1; });
        UnloadEmulatorCores();
        g_coresLoaded = 0;
        g_currentChannelId = -1;
        CloseChannelWindow();
        web.Stop();
        for (const char* f : {"kof98.zip", "neogeo.zip", "kof97.zip", "plainonly.zip", "desync.zip"})
            fs::remove(roms_ / f);
        fs::remove(roms_ / (patch_ + ".dat"));
        fs::remove(platform::ProgramFolder() / "Init" / (patch_ + ".int"));
        EntryWindowTest::TearDown();
        entrytest::LeaveTestFolder(folder_);
    }

    void Open() {
        CreateChannelWindow();
        ASSERT_TRUE(IsChsGameWindowOpen());
    }
    CEGUI::Listbox* Servers() { return static_cast<CEGUI::Listbox*>(FindWindow(kChsServerListPath)); }
    void Choose(int32_t game, uint32_t channel) {
        ASSERT_TRUE(ChsGameDlg::SelectGameById(game));
        // The server list fills in over several steps, so selection is retried for up to 100
        // steps.
        ASSERT_TRUE(StepUntil([&] { return ChsGameDlg::SelectServerByChannel(channel); }, 100));
    }
    // OK's click as the window's own steps fire it: the test presses OK many times on one
    // spot, which injected mouse clicks would turn into double clicks.
    void PressOk() { FireClick(kChsOkPath); }
    // Steps until the loading is over and its result shown.
    bool Loaded() {
        // Loading is over when both animation ticks are back at -1 and the chooser has closed,
        // been enabled again, or opened a box that waits for an answer.
        return StepUntil([] {
            return g_loadAnimTick == -1 && g_testAnimTick == -1 &&
                   (!IsChsGameWindowOpen() || !FindWindow(kChsGameRoot)->isDisabled() || IsMsgBoxOpen());
        });
    }
    // Collects the code sent with each channel entry request: the first u32 of the body is skipped
    // and the second is the code.
    std::vector<uint32_t> EntryCodes() {
        std::vector<uint32_t> codes;
        for (const stub::ReceivedRequest& r : server.Received())
            if (r.header.id == MsgEnterChannel) {
                stub::BodyIn in(r.body);
                in.u32();
                codes.push_back(in.u32());
            }
        return codes;
    }
    bool Entered(uint32_t channel) {
        return !IsChsGameWindowOpen() && g_currentChannelId == int32_t(channel) && IsChannelWindowOpen();
    }
    void AnswerBox(const char* answer) {
        ASSERT_TRUE(StepUntil([] { return IsMsgBoxOpen() && FindWindow("TLMsgBox/MsgBox/OK"); }));
        // A null answer presses Exit, an empty one presses OK without typing, and any other text
        // is typed into the box before OK is pressed.
        if (answer && *answer) FindWindow("TLMsgBox/MsgBox/Text")->setText(CeguiText(answer));
        gui.Click(FindWindow(answer ? "TLMsgBox/MsgBox/OK" : "TLMsgBox/MsgBox/Exit"));
        ASSERT_TRUE(StepUntil([] { return !IsMsgBoxOpen(); }));
    }

    // Ends a download that holds the progress window, and lets the window close.
    void StopBlocker(CDlDlg& blocker) {
        // The test's progress window is cancelled and the test waits until it is idle and closed,
        // so the next case can download again.
        blocker.Cancel();
        ASSERT_TRUE(StepUntil([&] { return !blocker.IsBusy() && blocker.State() == kDlWindowClosed; }));
    }

    stub::AccountScript script;
    webstub::WebServer web;
    fs::path folder_, roms_;
    std::string patch_;
};

TEST_F(Loading, EntersAtOnceOrWithTheCodeTheServerNames) {
    struct Case {
        uint32_t channel;
        std::vector<uint32_t> codes;
    };
    // Channel 501 is entered with one request carrying code 0; 502 first sends 0, is given 4321 by
    // the server and sends the entry again with it.
    for (const Case& c : {Case{501, {0}}, Case{502, {0, 4321}}}) {
        SCOPED_TRACE(c.channel);
        server.ClearLog();
        g_verifyCode = 0;
        Open();
        Choose(kKof98, c.channel);
        PressOk();
        ASSERT_TRUE(Loaded());
        EXPECT_TRUE(Entered(c.channel)) << Text(kChsErrorPath);
        EXPECT_EQ(EntryCodes(), c.codes);
        EXPECT_EQ(std::u16string(g_currentRomName), u"kof98");
        EXPECT_EQ(std::u16string(g_currentServerName), c.channel == 501 ? u"直入" : u"代码");
        EXPECT_TRUE(AreEmulatorCoresLoaded());
        EXPECT_EQ(g_currentCustomGameValue, 0u);
        UnloadEmulatorCores();
        g_currentChannelId = -1;
        // The window is destroyed so that the next case's Open builds it fresh.
        DestroyChannelWindow();  // the next case enters again in the same session
    }
}

TEST_F(Loading, ThreeCodesThatNeverPassEndInAWrongCode) {
    Open();
    Choose(kKof98, 504);
    PressOk();
    ASSERT_TRUE(Loaded());
    // Three attempts are made before the wrong-code error is shown, and the cores are not kept
    // after the failure.
    EXPECT_EQ(EntryCodes().size(), 3u);
    EXPECT_EQ(Text(kChsErrorPath), u8"验证码错误");
    EXPECT_TRUE(IsChsGameWindowOpen());
    EXPECT_EQ(g_currentChannelId, -1);
    EXPECT_FALSE(AreEmulatorCoresLoaded());
}

TEST_F(Loading, PictureAnswersSendMinusOneForALetterAndKeepTheCores) {
    Open();
    Choose(kKof98, 503);
    PressOk();
    ASSERT_TRUE(Loaded());
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_TRUE(AreEmulatorCoresLoaded());
    // "24a8" holds a letter, so the answer goes out as 0xFFFFFFFF and the box is shown again; the
    // cores stay loaded while it waits.
    AnswerBox("24a8");
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(EntryCodes().back(), 0xFFFFFFFFu);
    AnswerBox("2468");
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(Entered(503)) << Text(kChsErrorPath);
    EXPECT_EQ(EntryCodes(), (std::vector<uint32_t>{0, 0xFFFFFFFFu, 2468}));
}

TEST_F(Loading, ARefusedCaptchaUnloadsTheCores) {
    Open();
    Choose(kKof98, 503);
    PressOk();
    ASSERT_TRUE(Loaded());
    // Exit on the picture box ends the entry: the error is shown, the dialog is enabled again and
    // the cores are unloaded.
    AnswerBox(nullptr);
    EXPECT_EQ(Text(kChsErrorPath), u8"验证码错误");
    EXPECT_FALSE(FindWindow(kChsGameRoot)->isDisabled());
    EXPECT_FALSE(AreEmulatorCoresLoaded());
    EXPECT_EQ(g_coresLoaded.load(), 0);
}

TEST_F(Loading, AnArchiveGoneSinceTheListShowsWhereToGetIt) {
    Open();
    Choose(kKof98, 501);
    // The archive is removed after the list was built but before OK, so the loader's own check is
    // the one that finds it missing.
    fs::remove(roms_ / "neogeo.zip");
    PressOk();
    ASSERT_TRUE(Loaded());
    // The message names the web host and the missing archive, and no entry request is sent.
    EXPECT_EQ(Text(kChsErrorPath),
              std::string(u8"您还没有该游戏，请去") + web.BaseUrl() + u8"下载该游戏ROMSneogeo.zip");
    EXPECT_EQ(server.CountReceived(MsgEnterChannel), 0);
}

TEST_F(Loading, PatchFilesAreFetchedCheckedAndMarkTheRooms) {
    Open();
    Choose(kKof98, 505);
    // The loader reads the initial state from the working folder, the patch check writes
    // beside the program: the test folder holds the same file the site hands out.
    fs::copy_file(kBin / "Init" / "kof98.int", folder_ / "Init" / (patch_ + ".int"));
    PressOk();
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(Entered(505)) << Text(kChsErrorPath);
    // The patch file and its initial state are fetched, kept where the loader expects them, and
    // the rooms are flagged as patched.
    EXPECT_EQ(Slurp(roms_ / (patch_ + ".dat")), webstub::PatchFile(patch_));
    EXPECT_EQ(Slurp(platform::ProgramFolder() / "Init" / (patch_ + ".int")), Slurp(kBin / "Init" / "kof98.int"));
    EXPECT_EQ(g_patchRoomFlag.load(), 1);
    // The BIOS archive at its checksum is never fetched.
    EXPECT_TRUE(web.RequestsTo("/roms/neogeo.zip").empty());
    const std::u16string patchPath = g_corePatchPath;
    // The core patch path ends with the patch's file name; with patch "p1234" the last 5 + 4 = 9
    // characters are "p1234.dat".
    EXPECT_EQ(patchPath.substr(patchPath.size() - patch_.size() - 4), Wide(patch_ + ".dat"));
    // The channel's matches are filed with the game's replays, where the replay list looks
    // whichever way the game was loaded.
    EXPECT_EQ(std::u16string(g_sessionGameName), u"kof98");

    // Files already right are not fetched again.
    UnloadEmulatorCores();
    g_currentChannelId = -1;
    DestroyChannelWindow();  // entered again in the same session
    web.ClearRequests();
    Open();
    Choose(kKof98, 505);
    PressOk();
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(Entered(505)) << Text(kChsErrorPath);
    // On the second entry the patch's check text is not requested again, because the files already
    // on disk pass their check.
    EXPECT_TRUE(web.RequestsTo("/customgame/ips/" + patch_ + ".txt").empty());
}

TEST_F(Loading, PatchFailuresEndInACoreFailure) {
    struct Case {
        const char* what;
        uint32_t channel;
        std::function<void()> prepare;
        bool webAsked;
        bool downloaded;
    };
    // The test's hanging download gives up after 5 seconds instead of holding the progress window
    // for the default time.
    DownloadLimits quick;
    quick.timeoutWithWindowSec = 5;
    CDlDlg blocker;
    bool blocking = false;
    const Case cases[] = {
        {"check texts unreachable", 505,
         [&] {
             // Both check texts answer 404; the patch file is still downloaded once, fails its
             // check and never becomes ready.
             web.Script("/customgame/ips/" + patch_ + ".html", webstub::Answer(404, ""));
             web.Script("/customgame/init/" + patch_ + ".html", webstub::Answer(404, ""));
         },
         true, true},
        {"a name that is no plain file name", 506, [] {}, false, false},
        {"the download refused: a progress window is open", 505,
         [&] {
             web.Script("/customgame/ips/" + patch_ + ".html", webstub::Answer(404, ""));
             // The hanging request keeps the test's progress window busy, so the loader's own
             // download is refused.
             web.Script("/hang", webstub::Hang());
             DownloadItem item;
             ASSERT_TRUE(MakeDownloadItem(item, web.BaseUrl() + "hang", folder_.string(), "hang.bin"));
             blocker.SetLimits(quick);
             ASSERT_TRUE(blocker.Download({item}, nullptr, "background_wnd", kDlAsync));
             blocking = true;
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        web.ClearRequests();
        server.ClearLog();
        c.prepare();
        Open();
        Choose(kKof98, c.channel);
        PressOk();
        ASSERT_TRUE(Loaded());
        EXPECT_TRUE(IsChsGameWindowOpen());
        EXPECT_FALSE(FindWindow(kChsGameRoot)->isDisabled());
        // Every case ends in patch state 2 with no channel entered and no entry request sent.
        EXPECT_EQ(g_patchState.load(), 2);
        EXPECT_EQ(g_currentChannelId, -1);
        EXPECT_EQ(server.CountReceived(MsgEnterChannel), 0);
        // Channel 506 fails on its name alone, before any web address is asked for.
        EXPECT_EQ(!web.RequestsTo("/tvxplat/scrips/GetUrls.aspx").empty(), c.webAsked);
        // Fetched files that fail their check are kept but never make the patch ready.
        EXPECT_EQ(web.RequestsTo("/customgame/ips/" + patch_ + ".txt").size(), c.downloaded ? 1u : 0u);
        // A name of "../x" used as a path would resolve beside the program folder; neither file
        // may appear there.
        EXPECT_FALSE(fs::exists(platform::ProgramFolder() / "x.dat"));
        EXPECT_FALSE(fs::exists(platform::ProgramFolder() / "x.int"));
        // blocking stays true once it is set, so the third case, which is the last, also shuts
        // down the test's download window.
        if (blocking) StopBlocker(blocker);
        CloseChannelWindow();
    }
}

TEST_F(Loading, ABiosArchiveOfAnotherChecksumIsFetchedAgain) {
    // A BIOS archive whose checksum is not the known one is downloaded once and replaced by the
    // published archive.
    Spit(roms_ / "neogeo.zip", "old bios");
    Open();
    Choose(kKof98, 505);
    fs::copy_file(kBin / "Init" / "kof98.int", folder_ / "Init" / (patch_ + ".int"));
    PressOk();
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(Entered(505)) << Text(kChsErrorPath);
    EXPECT_EQ(web.RequestsTo("/roms/neogeo.zip").size(), 1u);
    EXPECT_EQ(Slurp(roms_ / "neogeo.zip"), webstub::ForgedArchive(webstub::kNeogeoBiosChecksum));
}

TEST_F(Loading, ReplayLaunchLoadsTheGameWithoutAChannel) {
    const CatalogueRow kof98 = GameRow(kKof98);
    // A replay launch loads the game without entering a channel and returns 0; with the archive
    // gone it returns 3 and names the missing archive.
    EXPECT_EQ(LaunchFileThread(kof98), 0u);
    EXPECT_EQ(std::u16string(g_currentRomName), u"kof98");
    EXPECT_TRUE(AreEmulatorCoresLoaded());
    EXPECT_EQ(server.CountReceived(MsgEnterChannel), 0);
    UnloadEmulatorCores();
    // Unloading alone does not reset the load counter, and the second launch must start from 0.
    g_coresLoaded = 0;
    fs::remove(roms_ / "kof98.zip");
    EXPECT_EQ(LaunchFileThread(kof98), 3u);
    EXPECT_EQ(std::u16string(g_missingRomName), u"kof98.zip");
    EXPECT_EQ(g_currentChannelId, -1);
}

// The match-service launch of the second player: the team's server, named by the API
// server once it answers (it is asked again on every fifth tick), is entered by itself.
TEST_F(Loading, SecondPlayerEntersTheTeamsServer) {
    fs::copy_file(SCOREWIRE_LIBRARY, folder_ / "libscorewire.so");
    // The API server's address points at the test web server, so the team lookups below are
    // answered by the scripted replies.
    std::ofstream(folder_ / "config.ini") << "[APISERVER]\r\nURL=" << web.BaseUrl() << "\r\nTIMEOUT=5000\r\n";
    SetScorewireLibraryPath((folder_ / "libscorewire.so").string());
    // The first reply carries code 1 and no team; the second names server 502, so exactly two
    // requests are made before the chooser selects it by itself.
    web.Script("/api/getTeamInfo",
               {webstub::Answer(200, R"({"code":1,"data":""})"),
                webstub::Answer(200, R"({"code":0,"data":"{\"room_id\":7,\"room_pwd\":1234,\"channel_svr_id\":502}"})")});
    ResetTeamInfoCalls();
    g_teamMatchInfo = TeamMatchInfo();
    g_launchMode = kLaunchMatchService;
    g_launchPlayerIndex = 1;
    g_apiGameInfo.gameId = kKof98;
    Open();
    ASSERT_TRUE(StepUntil([] { return is_auto_selected() == 1; }, 100));
    EXPECT_EQ(web.RequestsTo("/api/getTeamInfo").size(), 2u);
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(Entered(502)) << Text(kChsErrorPath);
    EXPECT_EQ(g_teamMatchInfo.roomId, 7);
    // The launch globals go back to an ordinary launch, so later tests are not treated as
    // match-service launches.
    g_launchMode = kLaunchOrdinary;
    g_launchPlayerIndex = 0;
    g_teamMatchInfo = TeamMatchInfo();
    SetScorewireLibraryPath("");
}

// ---- custom games: the core scan and test, with the plain and the second core set.

class CustomGames : public Loading {
protected:
    void SetUp() override {
        Loading::SetUp();
        // Adds the second core set, whose libraries carry a "2" suffix, beside the plain set
        // linked by Loading.
        for (const char* family : {"kormain", "korlead", "korfoll"})
            fs::create_symlink(kBin / (std::string("lib") + family + "2.so"),
                               folder_ / (std::string("lib") + family + "2.so"));
        // plainonly is run by the plain set only, and desync is run by the second set only.
        Spit(roms_ / "plainonly.zip", webstub::GameArchive("plainonly"));
        Spit(roms_ / "desync.zip", webstub::GameArchive("desync"));
    }
    CEGUI::Listbox* Files() { return static_cast<CEGUI::Listbox*>(FindWindow(kChsFileListPath)); }
    // Picks "<name>.zip" in the file list.
    void PickArchive(const std::u16string& name) {
        CEGUI::TreeItem* series = static_cast<CEGUI::Tree*>(FindWindow(kChsGameTreePath))
                                      ->findFirstItemWithText(CeguiText(std::u16string(kCustomGamesTitle)));
        ASSERT_NE(series, nullptr);
        auto* tree = static_cast<CEGUI::Tree*>(FindWindow(kChsGameTreePath));
        tree->clearAllSelections();
        tree->setItemSelectState(series, true);
        CEGUI::MouseEventArgs args(tree);
        // The file list is filled from the tree's click event, so selecting the series alone would
        // leave it empty.
        tree->fireEvent(CEGUI::Window::EventMouseClick, args, "");
        CEGUI::ListboxItem* item = Files()->findItemWithText(CeguiText(name + u".zip"), nullptr);
        ASSERT_NE(item, nullptr);
        Files()->clearAllSelections();
        Files()->setItemSelectState(item, true);
    }
    // Returns the first line of CustomGame.csv that starts with "<rom>,", or an empty string when
    // there is none.
    std::string CsvLine(const std::string& rom) {
        std::ifstream csv("CustomGame.csv");
        std::string line;
        while (std::getline(csv, line))
            if (line.rfind(rom + ",", 0) == 0) return line;
        return "";
    }
};

TEST_F(CustomGames, ScanStoresTheSuffixOfTheSetThatRunsTheGame) {
    struct Case {
        const char16_t* archive;
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {u"plainonly", "Plain", "plainonly,Plain,,1,0,0,"},
        {u"desync", "Second", "desync,Second,2,1,0,0,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        PickArchive(c.archive);
        PressOk();
        ASSERT_TRUE(StepUntil([] { return IsMsgBoxOpen(); }, 50));
        EXPECT_EQ(Text("TLMsgBox/MsgBox/Caption"), u8"请输入游戏显示名");
        AnswerBox(c.name);
        EXPECT_EQ(Text(kChsErrorPath), u8"添加成功");
        EXPECT_FALSE(FindWindow(kChsGameRoot)->isDisabled());
        ChsGameDlg::RebuildGameLists(nullptr);  // saves the table
        EXPECT_EQ(CsvLine(Utf8Of(c.archive)), c.line);
        CloseChannelWindow();
    }
}

TEST_F(CustomGames, ScanFailuresAndAnUnnamedGameAddNothing) {
    struct Case {
        const char* what;
        std::u16string archive;
        std::function<void()> prepare;
        const char* text;
    };
    // A 32-character archive name is rejected before any core is tried.
    const std::u16string longName(32, u'l');
    const Case cases[] = {
        {"a name of 32 characters", longName,
         [&] { Spit(roms_ / (Utf8Of(longName) + ".zip"), "zip"); }, u8"游戏文件名过长"},
        {"no core library", u"plainonly",
         [&] {
             // With both main libraries removed, neither core set can be loaded.
             for (const char* f : {"libkormain.so", "libkormain2.so"}) fs::remove(folder_ / f);
         },
         u8"未找到有效内核"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        Open();
        PickArchive(c.archive);
        PressOk();
        ASSERT_TRUE(Loaded());
        EXPECT_EQ(Text(kChsErrorPath), c.text);
        EXPECT_FALSE(FindWindow(kChsGameRoot)->isDisabled());
        // Escape works again once the result has given the dialog back.
        FindWindow(kChsGameRoot)->activate();
        // Escape closes the chooser only once the result has enabled the dialog again.
        gui.KeyPress(CEGUI::Key::Escape);
        EXPECT_FALSE(IsChsGameWindowOpen());
        CloseLoginWindow();
        CloseChannelWindow();
    }
    fs::remove(roms_ / (Utf8Of(longName) + ".zip"));

    // A scan that passes, then the name box cancelled.
    for (const char* f : {"libkormain.so"})
        fs::create_symlink(kBin / f, folder_ / f);
    Open();
    PickArchive(u"plainonly");
    PressOk();
    ASSERT_TRUE(StepUntil([] { return IsMsgBoxOpen(); }, 50));
    AnswerBox(nullptr);
    EXPECT_EQ(Text(kChsErrorPath), u8"未输入游戏名，添加失败");
    EXPECT_EQ(CsvLine("plainonly"), "");
}

TEST_F(CustomGames, UntestedGameIsTestedFirstAndAFailedOneAsksToRetry) {
    // Both games start with test state 0 in the fourth field, so the first OK runs the core test
    // before entering.
    std::ofstream("CustomGame.csv") << "plainonly,Plain,,0,0,0\ndesync,Drift,,0,0,0\n";
    // Passed: OK is pressed again and the channel entered.
    Open();
    ChsGameDlg::RebuildGameLists(u"plainonly");
    ASSERT_NE(ChsGameDlg::GetSelectedGame(), nullptr);
    ASSERT_TRUE(StepUntil([&] { return ChsGameDlg::SelectServerByChannel(901); }, 100));
    PressOk();
    ASSERT_TRUE(Loaded());
    EXPECT_TRUE(Entered(901)) << Text(kChsErrorPath);
    EXPECT_TRUE(fs::exists(folder_ / "Init" / "plainonly.int"));
    EXPECT_NE(g_currentCustomGameValue, 0u);
    UnloadEmulatorCores();
    g_currentChannelId = -1;
    CloseChannelWindow();
    // Passing the test writes 1 into the fourth field.
    EXPECT_EQ(CsvLine("plainonly").substr(0, 19), "plainonly,Plain,,1,");

    // Failed: recorded; the next OK asks, and OK on the question tests again.
    Open();
    ChsGameDlg::RebuildGameLists(u"desync");
    ASSERT_TRUE(StepUntil([&] { return ChsGameDlg::SelectServerByChannel(901); }, 100));
    PressOk();
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(Text(kChsErrorPath), u8"同步测试失败");
    // A failed test is recorded as state -1, so the next OK asks whether to retry; answering OK
    // with no text runs the test again.
    EXPECT_EQ(CustomRecordOf(*ChsGameDlg::GetSelectedGame())->testState, -1);
    // A list that arrived meanwhile has refreshed the servers.
    ASSERT_TRUE(ChsGameDlg::SelectServerByChannel(901));
    PressOk();
    ASSERT_TRUE(StepUntil([] { return IsMsgBoxOpen(); })) << Text(kChsErrorPath);
    EXPECT_EQ(Text("TLMsgBox/MsgBox/Text"), u8"游戏测试失败，重试？\n");
    AnswerBox("");
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(Text(kChsErrorPath), u8"同步测试失败");
    EXPECT_EQ(g_currentChannelId, -1);
}

TEST_F(CustomGames, ALongDisplayNameIsKeptCutTo63Characters) {
    const std::string title(70, 'T');
    // The 70-character display name must be cut to 63 characters when the game is loaded.
    std::ofstream("CustomGame.csv") << "plainonly," << title << ",,1,0,0\n";
    fs::copy_file(kBin / "Init" / "kof98.int", folder_ / "Init" / "plainonly.int");
    Open();
    ChsGameDlg::RebuildGameLists(u"plainonly");
    ASSERT_TRUE(StepUntil([&] { return ChsGameDlg::SelectServerByChannel(901); }, 100));
    PressOk();
    ASSERT_TRUE(Loaded());
    ASSERT_TRUE(Entered(901)) << Text(kChsErrorPath);
    EXPECT_EQ(std::u16string(g_currentGameTitle), std::u16string(63, u'T'));
    // A custom game's entry names the game and carries the cores' check value.
    const auto requests = server.Received();
    auto entry = std::find_if(requests.rbegin(), requests.rend(),
                              [](const stub::ReceivedRequest& r) { return r.header.id == MsgEnterChannel; });
    ASSERT_NE(entry, requests.rend());
    // In a custom game's entry the third u32 is the cores' check value, followed by the archive
    // name.
    stub::BodyIn in(entry->body);
    in.u32();
    in.u32();
    EXPECT_EQ(in.u32(), GetRomCheckValue());
    EXPECT_NE(GetRomCheckValue(), 0u);
    EXPECT_EQ(in.text(), u"plainonly");
}

// ---- the download of missing archives.

TEST_F(Loading, DownloadButtonFetchesTheMissingArchives) {
    Open();
    // There is no archive for this game, so the file information and the download button are
    // shown.
    ASSERT_TRUE(ChsGameDlg::SelectGameById(kKof97));
    EXPECT_TRUE(FindWindow(kChsFileInfoPath)->isVisible());
    gui.Click(FindWindow(kChsDownloadPath));
    ASSERT_TRUE(StepUntil([] { return IsMsgBoxOpen(); }));
    EXPECT_EQ(Text("TLMsgBox/MsgBox/Text"), u8"缺少游戏文件是否下载？\n");
    AnswerBox("");
    // Done once the archive exists and the dialog is enabled again; the BIOS archive with the
    // known checksum is not fetched.
    ASSERT_TRUE(StepUntil([&] { return fs::exists(roms_ / "kof97.zip") && !FindWindow(kChsGameRoot)->isDisabled(); }));
    EXPECT_EQ(Slurp(roms_ / "kof97.zip"), webstub::GameArchive("kof97"));
    EXPECT_TRUE(web.RequestsTo("/roms/neogeo.zip").empty());
    // The periodic update finds the archive: the servers are listed.
    EXPECT_TRUE(StepUntil([&] { return FindWindow(kChsServerListPath)->isVisible(); }, 100));
}

TEST_F(Loading, ARefusedArchiveDownloadGivesTheDialogBack) {
    web.Script("/hang", webstub::Hang());
    CDlDlg blocker;
    DownloadItem item;
    ASSERT_TRUE(MakeDownloadItem(item, web.BaseUrl() + "hang", folder_.string(), "hang.bin"));
    ASSERT_TRUE(blocker.Download({item}, nullptr, "background_wnd", kDlAsync));
    Open();
    ASSERT_TRUE(ChsGameDlg::SelectGameById(kKof97));
    // The answer handler is called directly, with the selected game as its value, while the test's
    // progress window is busy: the download is refused, the dialog is enabled again and no archive
    // appears.
    ChsGameDlg::OnDownloadAnswer(kMsgBoxResultOk, reinterpret_cast<uintptr_t>(ChsGameDlg::GetSelectedGame()));
    EXPECT_FALSE(FindWindow(kChsGameRoot)->isDisabled());
    EXPECT_FALSE(fs::exists(roms_ / "kof97.zip"));
    StopBlocker(blocker);
}

}  // namespace
