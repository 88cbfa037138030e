// The game and server chooser on the Null renderer, against the stand-in platform server:
// the series in the tree, the server lists and when they are asked for, the texts of OK,
// the ways out (Exit, Escape, OK on the channel already entered) and the match-service
// selection.
#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <set>
#include <string>

#include "emuvs/CoreLoader.h"
#include "net/AccountMessages.h"
#include "net/MessageTable.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "shell/MsgBox.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/EntryWindowTest.h"
#include "ui/entry/ChsGameInternal.h"
#include "ui/entry/CustomGameList.h"
#include "ui/entry/GameLoading.h"
#include "tests/support/PendingWindow.h"

namespace {

using entrytest::Text;
namespace fs = std::filesystem;

constexpr int32_t kHook = 40;    // hook.zip only; present in these tests
constexpr int32_t kSf2ce = 3;    // absent
// Never picked before the description test (descriptions are kept for the run).
constexpr int32_t kSpf2t = 4;
constexpr int32_t kWof = 6;      // present in one test, without channels

stub::StubChannel Channel(uint32_t game, uint32_t id, const char16_t* name, uint16_t load) {
    stub::StubChannel c;
    c.gameId = game;
    c.channelId = id;
    c.name = name;
    c.counter2 = load;
    return c;
}

class Chooser : public entrytest::EntryWindowTest {
protected:
    void SetUp() override {
        EntryWindowTest::SetUp();
        folder_ = entrytest::EnterTestFolder("chooser");
        roms_ = platform::ProgramFolder() / "ROMs";
        fs::create_directories(roms_);
        std::ofstream(roms_ / "hook.zip") << "zip";
        std::ofstream(roms_ / "mygame.zip") << "zip";
        std::ofstream(roms_ / "upper.ZIP") << "zip";
        std::ofstream(roms_ / "twice.zip.zip") << "zip";
        // Description fetches go to a closed loopback port and fail at once.
        std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", "http://127.0.0.1:9/");
        stub::AccountScript script = stub::DefaultAccountScript();
        script.channels = {Channel(kHook, 401, u"甲服#hookfix", 300),
                           Channel(kHook, 402, u"乙服", 120),
                           Channel(kHook, 403, u"丙服", 200),
                           Channel(kHook, 404, u"丁服", 5)};
        StartPlatform(script);
        // Logged in, as the chooser always is; the request runs beside the stepped clock.
        ASSERT_EQ(Blocking([] { return NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
        g_currentChannelId = -1;
        g_loadAnimTick = -1;
    }
    void TearDown() override {
        g_currentChannelId = -1;
        CloseChannelWindow();
        fs::remove(roms_ / "hook.zip");
        fs::remove(roms_ / "mygame.zip");
        fs::remove(roms_ / "upper.ZIP");
        fs::remove(roms_ / "twice.zip.zip");
        fs::remove(roms_ / "wof.zip");
        EntryWindowTest::TearDown();
        entrytest::LeaveTestFolder(folder_);
    }

    void Open() {
        CreateChannelWindow();
        if (g_currentChannelId != -1) CreateChsGameWindow();  // as the lobby's Change Game does
        ASSERT_TRUE(IsChsGameWindowOpen());
    }
    CEGUI::Tree* Tree() { return static_cast<CEGUI::Tree*>(FindWindow(kChsGameTreePath)); }
    CEGUI::Listbox* Servers() { return static_cast<CEGUI::Listbox*>(FindWindow(kChsServerListPath)); }
    // The series item of that title.
    CEGUI::TreeItem* Series(const char16_t* title) {
        return Tree()->findFirstItemWithText(CeguiText(std::u16string(title)));
    }
    // Selects an item as a click does: selection change, then the click event.
    void Pick(CEGUI::TreeItem* item) {
        ASSERT_NE(item, nullptr);
        Tree()->clearAllSelections();
        Tree()->setItemSelectState(item, true);
        CEGUI::MouseEventArgs args(Tree());
        Tree()->fireEvent(CEGUI::Window::EventMouseClick, args, "");
    }
    void PickGame(int32_t id) { ASSERT_TRUE(ChsGameDlg::SelectGameById(id)); }
    void PressOk() { gui.Click(FindWindow(kChsOkPath)); }
    int ListRequests() { return server.CountReceived(MsgChannelList); }
    bool ServersListed(size_t n) {
        return StepUntil([&] { return Servers()->getItemCount() == n; }, 100);
    }

    fs::path folder_, roms_;
};

TEST_F(Chooser, OpeningASeriesClosesTheOthersAndSelectingItAgainClosesIt) {
    Open();
    EXPECT_FALSE(FindWindow("Channel")->isDisabled() == false);
    CEGUI::TreeItem* favourites = Series(u"我的最爱");
    CEGUI::TreeItem* fighting = Series(u"街霸系列");
    ASSERT_NE(favourites, nullptr);
    ASSERT_NE(fighting, nullptr);
    EXPECT_TRUE(favourites->getIsOpen());
    EXPECT_NE(Series(kCustomGamesTitle), nullptr);

    Pick(fighting);
    EXPECT_TRUE(fighting->getIsOpen());
    EXPECT_FALSE(favourites->getIsOpen());
    // A series shows neither servers nor the archive panel.
    EXPECT_FALSE(FindWindow(kChsServerListPath)->isVisible());
    EXPECT_FALSE(FindWindow(kChsFileInfoPath)->isVisible());
    Pick(fighting);
    EXPECT_FALSE(fighting->getIsOpen());
}

TEST_F(Chooser, ServersOfTheGameAreListedByTheirNamesBeforeTheHash) {
    Open();
    PickGame(kHook);
    EXPECT_TRUE(FindWindow(kChsServerListPath)->isVisible());
    ASSERT_TRUE(ServersListed(4));
    EXPECT_EQ(WideText(Servers()->getListboxItemFromIndex(0)->getText()), u"甲服");
    EXPECT_EQ(WideText(Servers()->getListboxItemFromIndex(1)->getText()), u"乙服");
}

TEST_F(Chooser, ListsAreAskedAfter5sWithoutChannelsAnd300sWithThem) {
    Open();
    PickGame(kHook);
    ASSERT_TRUE(ServersListed(4));
    const int withChannels = ListRequests();
    gui.Step(200000);
    for (int i = 0; i < 5; ++i) gui.Step(100);
    EXPECT_EQ(ListRequests(), withChannels);
    gui.Step(101000);
    EXPECT_TRUE(StepUntil([&] { return ListRequests() == withChannels + 1; }, 100));

    // A game without channels: asked again after 5 s, not before.
    std::ofstream(roms_ / "wof.zip") << "zip";
    PickGame(kWof);
    ASSERT_TRUE(StepUntil([&] {
        GameListState st = GameListStateOf(kWof);
        return st.lastListTick != 0 && !st.listPending;
    }));
    EXPECT_EQ(GameListStateOf(kWof).noChannels, 1);
    const int asked = ListRequests();
    for (int i = 0; i < 45; ++i) gui.Step(100);
    EXPECT_EQ(ListRequests(), asked);
    for (int i = 0; i < 10; ++i) gui.Step(100);
    EXPECT_TRUE(StepUntil([&] { return ListRequests() == asked + 1; }, 10));

    // Archives missing: the list is not asked for at all.
    PickGame(kSf2ce);
    const int missing = ListRequests();
    for (int i = 0; i < 100; ++i) gui.Step(100);
    EXPECT_EQ(ListRequests(), missing);
}

TEST_F(Chooser, EachTextOfOk) {
    Open();
    struct Case {
        const char* what;
        std::function<void()> select;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a series", [&] { Pick(Series(u"街霸系列")); }, u8"请选择一个游戏"},
        {"custom series without archive", [&] { Pick(Series(kCustomGamesTitle)); }, u8"请选择一个游戏"},
        {"no server", [&] { PickGame(kHook); Servers()->clearAllSelections(); }, u8"请选择一个服务器"},
        {"missing archives", [&] { PickGame(kSf2ce); },
         std::string(u8"您还没有该游戏，请去") + "http://127.0.0.1:9/" + u8"下载该游戏ROMSsf2ce.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.select();
        PressOk();
        EXPECT_EQ(Text(kChsErrorPath), c.text);
        EXPECT_TRUE(FindWindow(kChsGameRoot)->isDisabled() == false);
        EXPECT_TRUE(IsChsGameWindowOpen());
    }
}

TEST_F(Chooser, CustomSeriesListsTheUnknownArchivesByTheirWholeNames) {
    // A name that is not UTF-8 (GBK bytes) could be shown and opened only as another name.
    const fs::path gbk = roms_ / "\xB0\xA1.zip";
    std::ofstream(gbk) << "zip";
    std::ofstream(roms_ / u8"[拳皇] 2.zip") << "zip";
    Open();
    Pick(Series(kCustomGamesTitle));
    fs::remove(gbk);
    fs::remove(roms_ / u8"[拳皇] 2.zip");
    auto* files = static_cast<CEGUI::Listbox*>(FindWindow(kChsFileListPath));
    EXPECT_TRUE(files->isVisible());
    std::set<std::u16string> enabled;
    for (size_t i = 0; i < files->getItemCount(); ++i)
        if (!files->getListboxItemFromIndex(i)->isDisabled())
            enabled.insert(WideText(files->getListboxItemFromIndex(i)->getText()));
    // Catalogue archives (hook.zip), names whose ".zip" is not a lower-case ending, and
    // names that are not UTF-8 are left out.
    EXPECT_EQ(enabled, (std::set<std::u16string>{u"mygame.zip", u"[拳皇] 2.zip"}));

    // The selection names the archive without ".zip"; a help line names none.
    struct Case {
        const char16_t* item;
        bool enabledItem;
        std::u16string selected;
    };
    const Case cases[] = {{u"mygame.zip", true, u"mygame"},
                          {u"[拳皇] 2.zip", true, u"[拳皇] 2"},
                          {u"1. 将游戏文件(*.zip)不解压直接", false, u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToBytes(c.item, platform::U16Length(c.item), platform::kCodePageUtf8));
        CEGUI::ListboxItem* item = nullptr;
        for (size_t i = 0; i < files->getItemCount() && !item; ++i)
            if (WideText(files->getListboxItemFromIndex(i)->getText()) == c.item)
                item = files->getListboxItemFromIndex(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(!item->isDisabled(), c.enabledItem);
        files->clearAllSelections();
        files->setItemSelectState(item, true);
        EXPECT_EQ(GetSelectedRomFile(), c.selected);
    }
}

TEST_F(Chooser, AnAddedCustomGameIsSavedAndSelectedAfterTheRebuild) {
    Open();
    ASSERT_TRUE(AddCustomGame(u"mygame", u"2", u"My, game"));
    ChsGameDlg::RebuildGameLists(u"mygame");
    const CatalogueRow* game = ChsGameDlg::GetSelectedGame();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->gameId, kCustomCatalogueId);
    EXPECT_EQ(std::u16string(game->displayName), u"My  game");
    ASSERT_NE(Series(kCustomGamesTitle), nullptr);
    EXPECT_TRUE(Series(kCustomGamesTitle)->getIsOpen());
    std::ifstream csv("CustomGame.csv");
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "mygame,My  game,2,1,0,0,");
    // A custom game whose archive is present shows no archive panel and no description.
    EXPECT_FALSE(FindWindow(kChsFileInfoPath)->isVisible());
}

TEST_F(Chooser, OkOnTheEnteredChannelClosesAndKeepsTheChannel) {
    Open();
    PickGame(kHook);
    ASSERT_TRUE(ServersListed(4));
    g_currentChannelId = 402;
    ASSERT_TRUE(ChsGameDlg::SelectServerByChannel(402));
    const int before = server.CountReceived(MsgLeaveChannel);
    PressOk();
    EXPECT_FALSE(IsChsGameWindowOpen());
    EXPECT_TRUE(IsChannelWindowOpen());
    EXPECT_TRUE(FindWindow("Channel")->isDisabled() == false);
    EXPECT_FALSE(IsLoginWindowOpen());
    EXPECT_EQ(server.CountReceived(MsgLeaveChannel), before);
    EXPECT_EQ(g_currentChannelId, 402);
}

// The link buttons lie over the chooser's frame, beside its lists. A box that the frame
// owns (a core test to retry, a custom game's name, a verification code) gives the frame
// the input back when it closes; the buttons stay over it, to be clicked.
TEST_F(Chooser, LinkButtonsStayOnTopWhenABoxOfTheFrameCloses) {
    Open();
    // A link button as the link panel places one: a child of the dialog beside the frame.
    CEGUI::Window* link = FindWindow(kChsGameRoot)->createChild("TaharezLook/Button", "Links0");
    link->setArea(CEGUI::URect(CEGUI::UDim(0, 290), CEGUI::UDim(0, 2), CEGUI::UDim(0, 370), CEGUI::UDim(0, 24)));
    int clicks = 0;
    link->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber([&clicks](const CEGUI::EventArgs&) {
                             ++clicks;
                             return true;
                         }));
    auto onTop = [link] {
        const CEGUI::Rectf r = link->getUnclippedOuterRect().get();
        const CEGUI::Vector2f centre(r.left() + r.getWidth() / 2, r.top() + r.getHeight() / 2);
        return link->getGUIContext().getRootWindow()->getTargetChildAtPosition(centre, true) == link;
    };
    ASSERT_TRUE(onTop());
    struct Case {
        const char* box;
        uint32_t style;
        void (*close)(testsupport::NullGui&);
    } cases[] = {
        {"test retry", kMsgBoxOk | kMsgBoxExit,
         [](testsupport::NullGui& gui) { gui.Click(FindWindow("TLMsgBox/MsgBox/Exit")); }},
        {"custom game name", kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer | kMsgBoxFocus,
         [](testsupport::NullGui& gui) {
             gui.TypeText("mine");
             gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
         }},
        {"verification code", kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer | kMsgBoxCaptcha | kMsgBoxFocus,
         [](testsupport::NullGui& gui) {
             gui.TypeText("2468");
             gui.KeyPress(CEGUI::Key::Return);
         }},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        ShowMsgBox(FindWindow(kChsGameFrame), u"", u"", nullptr, 0, c.style);
        ASSERT_TRUE(IsMsgBoxOpen());
        gui.Step(100);
        c.close(gui);
        ASSERT_FALSE(IsMsgBoxOpen());
        EXPECT_TRUE(FindWindow(kChsGameFrame)->isActive()) << "the frame has the input back";
        EXPECT_TRUE(link->isEffectiveVisible());
        EXPECT_TRUE(onTop()) << "covered by the frame";
        gui.Click(link);
        EXPECT_EQ(clicks, ++expected);
    }
}

TEST_F(Chooser, ExitAndEscapeLeadBackToTheLoginWindowOrTheLobby) {
    struct Case {
        const char* what;
        int32_t mode;
        int32_t loadTick;
        int32_t channel;
        bool escape;
        bool closes;
        bool login;
    };
    const Case cases[] = {
        {"exit without a channel", kLaunchOrdinary, -1, -1, false, true, true},
        {"escape without a channel", kLaunchOrdinary, -1, -1, true, true, true},
        {"escape back to the lobby", kLaunchOrdinary, -1, 402, true, true, false},
        {"escape while loading", kLaunchOrdinary, 100, -1, true, false, false},
        {"escape in a match-service launch", kLaunchMatchService, -1, -1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_launchMode = c.mode;
        g_currentChannelId = c.channel;
        Open();
        g_loadAnimTick = c.loadTick;
        if (c.escape) {
            FindWindow(kChsGameRoot)->activate();
            gui.KeyPress(CEGUI::Key::Escape);
        } else {
            gui.Click(FindWindow(kChsExitPath));
        }
        EXPECT_EQ(IsChsGameWindowOpen(), !c.closes);
        EXPECT_EQ(IsLoginWindowOpen(), c.login);
        EXPECT_EQ(IsChannelWindowOpen(), !c.login);
        CloseLoginWindow();
        g_currentChannelId = -1;
        CloseChannelWindow();
        g_loadAnimTick = -1;
        g_launchMode = kLaunchOrdinary;
    }
}

TEST_F(Chooser, MatchServiceLaunchPicksTheLightestOfTheFirstThreeAndPressesOk) {
    g_launchMode = kLaunchMatchService;
    g_launchPlayerIndex = 0;
    g_apiGameInfo.gameId = kHook;
    g_teamMatchInfo = TeamMatchInfo();
    Open();
    EXPECT_FALSE(FindWindow(kChsGameRoot)->isVisible());
    EXPECT_FALSE(FindWindow(kChsOkPath)->isDisabled() == false);
    // The list arrives, then the tick selects 乙服 (120), not 丁服 (5, fourth).
    ASSERT_TRUE(StepUntil([] { return is_auto_selected() == 1; }, 100));
    EXPECT_EQ(g_teamMatchInfo.channelServerId, 402);
    ASSERT_NE(Servers()->getFirstSelectedItem(), nullptr);
    EXPECT_EQ(WideText(Servers()->getFirstSelectedItem()->getText()), u"乙服");
    // OK ran once: the loading began (and, without cores in the test's folder, handed the
    // dialog back with the loader's text).
    EXPECT_TRUE(StepUntil([] { return g_loadAnimTick == -1 && !FindWindow(kChsGameRoot)->isDisabled(); }));
    const std::u16string coreError = GetCoreErrorText();
    EXPECT_NE(coreError, u"");
    EXPECT_EQ(Text(kChsErrorPath), platform::Utf16ToBytes(coreError.data(), coreError.size(), platform::kCodePageUtf8));
    g_launchMode = kLaunchOrdinary;
}

// Descriptions of games whose archives are missing, from the stand-in web server.
class ChooserDescriptions : public Chooser {
protected:
    void SetUp() override {
        Chooser::SetUp();
        ASSERT_TRUE(web.Start());
        std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", web.BaseUrl().c_str());
        web.Script("/tvxplat/scrips/GetUrls.aspx", webstub::Answer(200, web.BaseUrl() + "dclm/"));
    }
    void TearDown() override {
        web.Stop();
        Chooser::TearDown();
    }
    std::string Description() { return Text(kChsFileInfoTextPath); }
    webstub::WebServer web;
};

TEST_F(ChooserDescriptions, FetchedOncePerGameAndRunFromGbk) {
    const std::u16string text = u"超级街霸方块：经典";
    web.Script("/dclm/spf2t.txt",
               webstub::Answer(200, platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageGbk)));
    web.Script("/dclm/samsho4.txt", webstub::Answer(404, "no"));
    Open();
    PickGame(kSpf2t);
    EXPECT_TRUE(FindWindow(kChsFileInfoPath)->isVisible());
    EXPECT_EQ(Description().substr(0, Description().find('\n')), u8"超级街霸方块：经典");
    EXPECT_EQ(web.RequestsTo("/tvxplat/scrips/GetUrls.aspx").back().Query("version"), "DCLM");
    PickGame(5);  // samsho4: no text on the server, the credit line instead
    EXPECT_NE(Description(), "");
    EXPECT_EQ(Description().find(u8"超级街霸"), std::string::npos);
    PickGame(kSpf2t);
    for (int i = 0; i < 5; ++i) gui.Step(100);
    EXPECT_EQ(web.RequestsTo("/dclm/spf2t.txt").size(), 1u);
    EXPECT_EQ(Description().substr(0, Description().find('\n')), u8"超级街霸方块：经典");
}

}  // namespace
