// Room entry from the lobby on the Null renderer, against the stand-in platform server and the
// stand-in API server (through the real libscorewire.so): joining by double click, by number
// and with passwords, creating, fast join, the watch lookup of a full room; the replay pane's
// clicks, hover tooltip and lookup by number; the match-service entry of both players; and
// the entering-game popup.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "matchstate/ScorewireCalls.h"
#include "net/AccountMessages.h"
#include "matchstate/TournamentReport.h"
#include "net/LobbyMessages.h"
#include "net/MessageTable.h"
#include "net/ResultCode.h"
#include "net/UdpTransport.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/EntryWindowTest.h"
#include "tests/support/SiteSettings.h"
#include "tests/support/StepClock.h"
#include "ui/entry/AutoMatchInternal.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/GameLoading.h"
#include "ui/entry/LoginDlg.h"
#include "ui/game/NetRplDlg.h"
#include "ui/lobby/ChannelInternal.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/EnteringGame.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomDlg.h"

namespace {

namespace fs = std::filesystem;
using entrytest::Text;
using testsupport::Utf8;

constexpr uint32_t kFullRoom = 4003;
// Room 31, typed as "1f" in the number boxes.
constexpr uint32_t kRoom31 = 0x1f;

// Answers the chooser's automatic-selection query in place of the real one; MatchService::Launch
// sets it to 1 only after a second.
uint8_t g_autoSelected = 0;
uint8_t AutoSelected() { return g_autoSelected; }

std::string U8(const char16_t* text) { return U16ToUtf8(text); }

// One join as decoded from the server log: an 8-byte body holding the room id and then the
// password, each a native-endian 32-bit value.
struct JoinSent {
    uint32_t roomId, password;
    bool operator==(const JoinSent& o) const { return roomId == o.roomId && password == o.password; }
};
// The password is printed signed, so an all-ones value shows as -1 in failure messages.
std::ostream& operator<<(std::ostream& out, const JoinSent& j) {
    return out << "join(" << j.roomId << ", " << int32_t(j.password) << ")";
}
using Joins = std::vector<JoinSent>;

class RoomEntryTest : public entrytest::EntryWindowTest {
public:
    // The API library is copied into the test folder and config.ini is written before
    // SetScorewireLibraryPath points there. Calls through it then reach this web server's base URL
    // with a 5000 timeout. Lobby and stream handlers are registered before the login.
    void SetUp() override {
        EntryWindowTest::SetUp();
        folder_ = entrytest::EnterTestFolder("roomentry");
        ASSERT_TRUE(web.Start());
        testsupport::ServeSiteToSettings(web, site);
        fs::copy_file(SCOREWIRE_LIBRARY, folder_ / "libscorewire.so", fs::copy_options::overwrite_existing);
        std::ofstream(folder_ / "config.ini") << "[APISERVER]\r\nURL=" << web.BaseUrl() << "\r\nTIMEOUT=5000\r\n";
        SetScorewireLibraryPath((folder_ / "libscorewire.so").string());
        web.Script("/api/updateGameState", webstub::Answer(200, R"({"code":0})"));
        web.Script("/api/createTeamInfo", webstub::Answer(200, R"({"code":0})"));

        StartPlatform(stub::DefaultAccountScript());
        stub::LobbyScript lobby = stub::DefaultLobbyScript();
        lobby.rooms.push_back({kRoom31, u"三十一", 0xFFFFFFFFu, 0, 4, {10010}});
        lobby.rooms.push_back({kFullRoom, u"满员", 0xFFFFFFFFu, 0, 2, {10010, 10011}});
        stub::RegisterLobbyHandlers(server, lobby);
        streams = stub::RegisterStreamHandlers(server);
        streams->AddWatchEntry({{1}, kRoom31, u"对局甲", {u"阿强", u"小明"}, u"甲"});
        streams->AddWatchEntry({{2}, kFullRoom, u"对局乙", {u"张三", u"李四", u"王五"}, u"乙"});

        // The login waits for the server's answer and must return 0.
        ASSERT_EQ(Blocking([] { return NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
        // Enables slots 1 up to kServerSlotCount - 1; slot 0 is left as it is.
        for (int16_t slot = 1; slot < kServerSlotCount; ++slot) EnableServerSlot(slot, 1);
        g_currentChannelId = 401;
        g_currentGame = CatalogueRow{};
        g_currentServer = ChannelEntry{};
        g_channelNoticeTick = gui.Clock().Now() - 10000;
        g_roomListMode = 2;
        SetChannel(0, 4);
        g_createPlayerCount = 2;
        g_patchRoomFlag = 0;
        g_autoSelected = 0;
        // TearDown puts is_auto_selected back.
        g_autoSelectedQuery = &AutoSelected;
        g_teamMatchInfo = TeamMatchInfo();
        g_launchPlayerIndex = 0;
        std::strcpy(g_launchSessionId, "S1");
        g_enteringGame = 1;
        g_autoMatchJoinValue = 0;
    }
    // The open box is closed first, and then the room window through Stepped, because closing it
    // may wait for the server. After those come the replay window, the popup and the three timers
    // that can be left scheduled, and last the lobby. The web server stops only after the base
    // fixture's teardown.
    void TearDown() override {
        if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultExit);
        if (IsRoomWindowOpen()) Stepped([] { CloseRoomWindow(); });
        if (FindWindow("Channel/NetRplDlg")) CloseNetRplWindow();
        CloseEnteringGamePopup();
        RemoveTimer(TPLoginDlg::UpdateEnteringGame, 0);
        RemoveTimer(AutoCreateOrJoinRoom, 0);
        RemoveTimer(ReportTeamRoomTick, 0);
        ResumeTimers(0);
        CloseChannelWindow();
        g_currentChannelId = -1;
        g_autoSelectedQuery = &is_auto_selected;
        g_teamMatchInfo = TeamMatchInfo();
        g_launchPlayerIndex = 0;
        // Back to 1, the value MatchService::Launch expects after ScheduleAutoRoomEntry.
        g_autoReadyPending = 1;
        g_liveMain.loopMode = kLoopGui;
        SetScorewireLibraryPath("");
        EntryWindowTest::TearDown();
        web.Stop();
        entrytest::LeaveTestFolder(folder_);
    }

    // Runs `fn` on this (the main) thread while another thread moves the clock, for window
    // code that waits for its requests.
    void Stepped(const std::function<void()>& fn) { testsupport::StepClock::Beside(gui.Clock(), fn, &WakeNetThread); }
    // Main-loop steps whose timers may wait for requests, until `done` holds.
    bool StepWaitingUntil(const std::function<bool()>& done, uint32_t maxStepMs) {
        return waitingSteps.Until(done, maxStepMs);
    }
    // Each clock step is itself run through Stepped, so a timer that blocks on a request inside
    // gui.Step still sees time move.
    testsupport::StepClock waitingSteps{[this](uint32_t ms) { Stepped([&] { gui.Step(ms); }); }};

    void SetChannel(uint8_t kind, uint8_t roomSize) {
        // Channel info is also read by the network side, so it is written under the net lock.
        LockNet();
        g_channelInfo.kind = kind;
        g_channelInfo.roomSize = roomSize;
        UnlockNet();
    }

    CEGUI::MultiColumnList* List(const char* path) { return static_cast<CEGUI::MultiColumnList*>(FindWindow(path)); }

    // Opens the lobby and steps until its room list shows the quick-match row and every room.
    void OpenLobby() {
        CreateChannelWindow();
        // Waits, within 50 steps, until the kFullRoom row is shown and the lobby has ticked twice,
        // so the list is filled and the update loop runs.
        ASSERT_TRUE(StepUntil([&] { return RoomRow(kFullRoom) >= 0 && g_lobbyTick > 1; }, 50));
    }
    // The grid row of a room (or, for id 0, of the quick-match row); -1 when not shown.
    int RoomRow(uint32_t roomId) {
        CEGUI::MultiColumnList* list = List("Channel/RoomList");
        if (!list) return -1;
        for (CEGUI::uint r = 0; r < list->getRowCount(); ++r) {
            CEGUI::ListboxItem* item = list->getItemAtGridReference(CEGUI::MCLGridRef(r, 0));
            const uintptr_t i = item ? reinterpret_cast<uintptr_t>(item->getUserData()) : kRoomListRows;
            if (i >= kRoomListRows) continue;
            const RoomEntry& row = g_shownRooms[i];
            if (roomId == 0 ? row.kind == RoomEntryMatch : row.kind == RoomEntryRoom && row.room.roomId == roomId)
                return int(r);
        }
        return -1;
    }
    // The room must be shown: a -1 from RoomRow is not checked here.
    void SelectRoom(uint32_t roomId) {
        CEGUI::MultiColumnList* list = List("Channel/RoomList");
        list->clearAllSelections();
        list->setItemSelectState(CEGUI::MCLGridRef(CEGUI::uint(RoomRow(roomId)), 0), true);
    }
    // The event carries no mouse position, so the room acted on comes from the selection made
    // first.
    void DoubleClickRoom(uint32_t roomId) {
        SelectRoom(roomId);
        CEGUI::MultiColumnList* list = List("Channel/RoomList");
        CEGUI::MouseEventArgs args(list);
        list->fireEvent(CEGUI::Window::EventMouseDoubleClick, args, "");
    }
    // Answers the open box: its text field, then OK.
    void Answer(const char* text) {
        ASSERT_TRUE(IsMsgBoxOpen());
        FindWindow("TLMsgBox/MsgBox/Text")->setText(Utf8(text));
        gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    }
    // The box's text without the line end its multi-line field keeps.
    std::string BoxText() {
        std::string text = Text("TLMsgBox/MsgBox/Text");
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    std::string Caption() { return IsMsgBoxOpen() ? Text("TLMsgBox/MsgBox/Caption") : "<no box>"; }
    // Only join requests with exactly 8 body bytes count; the log holds everything since the last
    // ClearLog.
    Joins JoinsSent() {
        Joins joins;
        for (const stub::ReceivedRequest& r : server.Received())
            if (r.header.id == MsgJoinRoom && r.body.size() == 8) {
                uint32_t id, password;
                std::memcpy(&id, r.body.data(), 4);
                std::memcpy(&password, r.body.data() + 4, 4);
                joins.push_back({id, password});
            }
        return joins;
    }
    // True when the lobby tick advances within 50 steps, meaning the lobby's update timer was not
    // left stopped.
    bool LobbyRunning() {
        const int32_t tick = g_lobbyTick;
        return StepUntil([&] { return g_lobbyTick > tick; }, 50);
    }
    // The query part of the last request to an API path.
    std::string LastQuery(const char* path) {
        const auto requests = web.RequestsTo(path);
        return requests.empty() ? std::string() : requests.back().query;
    }

    webstub::WebServer web;
    webstub::ProductSite site;
    std::shared_ptr<stub::StreamService> streams;
    fs::path folder_;
};

}  // namespace

namespace {

// ---- Joining.

TEST_F(RoomEntryTest, JoiningByListByNumberAndWithPasswords) {
    const uint32_t none = kNoRoomPassword;
    // Each case opens a fresh lobby, clears the request log and runs drive while the clock moves.
    // It then compares the joins sent and whether the room window replaced the lobby. When the
    // lobby stays, the error text, a closed box and a running lobby are checked.
    struct Case {
        const char* what;
        std::function<void(RoomEntryTest&)> drive;
        Joins joins;
        bool entered;
        const char* error;  // "Channel/ErrorMsg" afterwards, when the lobby stays
    } cases[] = {
        {"a selected room that is not double-clicked asks for a number; 1f is room 31",
         [](RoomEntryTest& t) {
             t.SelectRoom(4001);
             lobby::FireClick("Channel/JoinRoom");
             EXPECT_EQ(t.Caption(), u8"加入房间");
             EXPECT_EQ(t.BoxText(), u8"点此输入房间号");
             // 0x1f is 31, so the join goes to kRoom31 with no password, although room 4001 was
             // selected.
             t.Answer("1f");
         },
         {{kRoom31, none}}, true, nullptr},
        {"an empty number joins -1 and shows the server's answer",
         [](RoomEntryTest& t) {
             lobby::FireClick("Channel/JoinRoom");
             t.Answer("");
         },
         {{0xFFFFFFFFu, none}}, false, u8"房间人满或不存在"},
        {"an unreadable number joins -1",
         [](RoomEntryTest& t) {
             lobby::FireClick("Channel/JoinRoom");
             t.Answer("xyz");
         },
         {{0xFFFFFFFFu, none}}, false, u8"房间人满或不存在"},
        {"a double click on a room without a password joins at once",
         [](RoomEntryTest& t) { t.DoubleClickRoom(4001); }, {{4001, none}}, true, nullptr},
        {"a wrong password after a number asks once, the second is the error",
         [](RoomEntryTest& t) {
             lobby::FireClick("Channel/JoinRoom");
             // 0xfa2 is 4002, a room with a password. The first join goes without one, the refusal
             // brings the password box, and "1" is sent as the password 1.
             t.Answer("fa2");
             EXPECT_EQ(t.Caption(), u8"请输入密码");
             EXPECT_EQ(t.BoxText(), u8"点击这里输入");
             t.Answer("1");
             EXPECT_FALSE(IsMsgBoxOpen());
         },
         {{4002, none}, {4002, 1}}, false, u8"房间密码错误"},
        {"the password asked after a number, typed right",
         [](RoomEntryTest& t) {
             lobby::FireClick("Channel/JoinRoom");
             // Upper-case hex reads the same as "fa2"; the password "1234" is read as decimal and
             // sent as 1234.
             t.Answer("FA2");
             t.Answer("1234");
         },
         {{4002, none}, {4002, 1234}}, true, nullptr},
        {"a double click on a room with a password asks for it; a wrong one is the error",
         [](RoomEntryTest& t) {
             // The box comes before any join here, so only one join is sent, carrying 99.
             t.DoubleClickRoom(4002);
             EXPECT_EQ(t.Caption(), u8"请输入密码");
             t.Answer("99");
         },
         {{4002, 99}}, false, u8"房间密码错误"},
        {"Exit on the number box sends nothing",
         [](RoomEntryTest&) {
             lobby::FireClick("Channel/JoinRoom");
             testsupport::NullGui::Get().Click(FindWindow("TLMsgBox/MsgBox/Exit"));
         },
         {}, false, nullptr},
        {"in launch mode 0 a double click does nothing",
         [](RoomEntryTest& t) {
             // Match-service mode is set only around the click and restored before the checks.
             g_launchMode = kLaunchMatchService;
             t.DoubleClickRoom(4001);
             g_launchMode = kLaunchOrdinary;
             EXPECT_FALSE(IsMsgBoxOpen());
         },
         {}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenLobby();
        server.ClearLog();
        // Joins wait for the server's answer, so drive runs beside a moving clock.
        Stepped([&] { c.drive(*this); });
        EXPECT_EQ(JoinsSent(), c.joins);
        EXPECT_EQ(IsRoomWindowOpen(), c.entered);
        if (c.entered) {
            EXPECT_FALSE(IsChannelWindowOpen()) << "the lobby is torn down";
            EXPECT_EQ(g_currentChannelId, 401) << "the channel stays entered";
            EXPECT_EQ(g_gameRoster.isRoomOwner, 0);
            EXPECT_EQ(g_lobbyFailCountdown, 5);
            Stepped([] { CloseRoomWindow(); });
        } else {
            ASSERT_TRUE(IsChannelWindowOpen());
            EXPECT_FALSE(IsMsgBoxOpen()) << Caption();
            if (c.error) {
                EXPECT_EQ(Text("Channel/ErrorMsg"), c.error);
            }
            EXPECT_TRUE(LobbyRunning()) << "the lobby runs again";
        }
        // The lobby is destroyed after every case; an entered room was closed first.
        DestroyChannelWindow();
    }
}

// A full room is looked up for watching instead: its game opens, or the lookup's error box
// brings the lobby back as it was.
TEST_F(RoomEntryTest, AFullRoomOpensItsGameForWatching) {
    OpenLobby();
    // The join to the full room is still sent. After it, the watch entry registered with the same
    // id opens in the replay window.
    Stepped([&] { DoubleClickRoom(kFullRoom); });
    EXPECT_EQ(JoinsSent(), (Joins{{kFullRoom, kNoRoomPassword}}));
    ASSERT_NE(FindWindow("Channel/NetRplDlg"), nullptr);
    EXPECT_EQ(g_chosenWatchEntry.watchId, kFullRoom);
    EXPECT_EQ(std::u16string(g_chosenWatchEntry.title), u"对局乙");
    EXPECT_EQ(g_lobbyFailCountdown, 5);
    const int32_t tick = g_lobbyTick;
    // 1.5 s of steps must not move the lobby tick while the watch window is up.
    gui.Step(1500);
    EXPECT_EQ(g_lobbyTick, tick) << "the lobby stands while the game is watched";
}

// ---- Creating.

struct CreateSent {
    // Decoded from the body: 4 flag bytes, a player-count byte at offset 5 - 1, then up to 20
    // UTF-16 units of name from byte 5.
    uint32_t flags;
    uint32_t players;
    std::u16string name;
};

TEST_F(RoomEntryTest, CreatingNamesFlagsAndRefusals) {
    // Flags take bit 0 from the private-room box and bit 1 from a competitive channel (kind 1), so
    // both give 3. Nine characters of name are sent, ten are refused before any request, and an
    // empty name is replaced by the default.
    struct Case {
        const char* what;
        const char* name;
        uint8_t channelKind;
        bool privateRoom;
        bool refused;
        int creates;  // 0 or 1
        uint32_t flags;
        const char16_t* sentName;
        const char* error;
    } cases[] = {
        {"an empty name becomes the default", "", 0, false, false, 1, 0, u"双击进入房间", nullptr},
        {"nine characters are taken", "一二三四五六七八九", 0, false, false, 1, 0, u"一二三四五六七八九", nullptr},
        {"ten are refused", "一二三四五六七八九十", 0, false, false, 0, 0, nullptr, u8"房间名过长或过短"},
        {"a competitive channel sets bit 1", "赛", 1, false, false, 1, 2, u"赛", nullptr},
        {"the private box sets bit 0", "私", 0, true, false, 1, 1, u"私", nullptr},
        {"both", "私赛", 1, true, false, 1, 3, u"私赛", nullptr},
        {"a refusal shows its text and empties the name", "房", 0, false, true, 1, 0, u"房",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetChannel(c.channelKind, 4);
        OpenLobby();
        server.ClearLog();
        // Clicking the box toggles it, and g_createPrivateRoom follows.
        if (c.privateRoom) gui.Click(FindWindow("Channel/EnptRoom"));
        EXPECT_EQ(g_createPrivateRoom, c.privateRoom ? 1 : 0);
        if (c.refused) {
            stub::Rule refuse;
            refuse.refuse = true;
            refuse.code = uint16_t(ResCreateBarred);
            server.SetRule(MsgCreateRoom, refuse);
        }
        FindWindow("Channel/RoomName")->setText(Utf8(c.name));
        // Creation waits for the server's answer, so it runs beside the moving clock.
        Stepped([] { lobby::FireClick("Channel/CreateRoom"); });

        std::vector<CreateSent> creates;
        for (const stub::ReceivedRequest& r : server.Received())
            if (r.header.id == MsgCreateRoom && r.body.size() == kCreateRoomBodyBytes) {
                CreateSent sent{};
                std::memcpy(&sent.flags, r.body.data(), 4);
                sent.players = r.body[4];
                // Low byte first, stopping at the first zero unit; for k = 0, bytes 5 and 6 make
                // the first unit, so 0x61 0x00 gives 'a'.
                for (size_t k = 0; k < 20; ++k) {
                    char16_t unit = char16_t(r.body[5 + 2 * k] | r.body[6 + 2 * k] << 8);
                    if (!unit) break;
                    sent.name += unit;
                }
                creates.push_back(sent);
            }
        ASSERT_EQ(int(creates.size()), c.creates);
        if (c.creates) {
            EXPECT_EQ(creates[0].flags, c.flags);
            // 2 comes from g_createPlayerCount, set in SetUp.
            EXPECT_EQ(creates[0].players, 2u);
            EXPECT_EQ(creates[0].name, c.sentName);
        }
        // A refused create still sends its one request but opens no room.
        const bool entered = c.creates && !c.refused;
        EXPECT_EQ(IsRoomWindowOpen(), entered);
        if (entered) {
            EXPECT_EQ(g_gameRoster.isRoomOwner, 1);
            EXPECT_EQ(g_gameRoster.competitiveRoom, c.channelKind == 1 ? 1 : 0);
            // Private rooms keep a password chosen by the server; otherwise it stays -1.
            EXPECT_EQ(g_roomPassword.load() != -1, c.privateRoom) << "the server's password is kept";
            Stepped([] { CloseRoomWindow(); });
        } else {
            ASSERT_TRUE(IsChannelWindowOpen());
            if (c.error) {
                EXPECT_EQ(Text("Channel/ErrorMsg"), c.error);
            }
            if (c.refused) {
                // A refusal shows the result table's text for its code and clears the typed name.
                EXPECT_EQ(Text("Channel/ErrorMsg"), U8(LookupResultText(ResCreateBarred)));
                EXPECT_EQ(Text("Channel/RoomName"), "");
            }
            EXPECT_TRUE(LobbyRunning()) << "the update kept running";
        }
        server.ClearRules();
        DestroyChannelWindow();
    }
}

// ---- Fast join.

TEST_F(RoomEntryTest, FastJoinHandsTheQuickMatchRowToTheAutomaticMatch) {
    OpenLobby();
    ASSERT_GE(RoomRow(0), 0);
    server.ClearLog();
    lobby::FireClick("Channel/FastJoin");
    // The quick-match row's join value, 9001 with the default script, goes to the automatic match;
    // no room join is sent.
    EXPECT_EQ(g_autoMatchJoinValue, 9001u);
    EXPECT_EQ(JoinsSent(), Joins{});
    EXPECT_FALSE(IsMsgBoxOpen());
}

TEST_F(RoomEntryTest, FastJoinWithoutAQuickMatchRowDoesNothing) {
    // Registered before the lobby opens, this script has the full room but no match entries, so
    // the list has no quick-match row.
    stub::LobbyScript lobby = stub::DefaultLobbyScript();
    lobby.rooms.push_back({kFullRoom, u"满员", 0xFFFFFFFFu, 0, 2, {10010, 10011}});
    lobby.matchEntries.clear();
    stub::RegisterLobbyHandlers(server, lobby);
    OpenLobby();
    ASSERT_LT(RoomRow(0), 0);
    server.ClearLog();
    lobby::FireClick("Channel/FastJoin");
    EXPECT_EQ(g_autoMatchJoinValue, 0u);
    EXPECT_EQ(JoinsSent(), Joins{});
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_TRUE(LobbyRunning());
}

}  // namespace

namespace {

// ---- The replay pane.

class ReplayPane : public RoomEntryTest {
protected:
    // Switches the lobby to the replay list and waits for both watch entries registered in SetUp.
    void ShowReplays() {
        OpenLobby();
        lobby::Select("Channel/SwitchReplay", true);
        lobby::FireClick("Channel/SwitchReplay");
        ASSERT_TRUE(StepUntil([&] { return g_shownWatchCount == 2 && List("Channel/ReplayList")->getRowCount() == 2; }, 50));
    }
    // A point over grid row r of the replay list, in its second column: the rows follow the
    // list's header, each as high as its highest item.
    CEGUI::Vector2f PointOverRow(CEGUI::uint r) {
        CEGUI::MultiColumnList* list = List("Channel/ReplayList");
        const CEGUI::Rectf column = list->getHeaderSegmentForColumn(1).getUnclippedOuterRect().get();
        float top = column.bottom();
        for (CEGUI::uint k = 0; k < r; ++k) top += list->getHighestRowItemHeight(k);
        // For row 1, the y is the header's bottom plus row 0's height plus half of row 1's height.
        return CEGUI::Vector2f((column.left() + column.right()) / 2.0f, top + list->getHighestRowItemHeight(r) / 2.0f);
    }
    // The shown row (index into g_shownWatchEntries) of a grid row.
    int32_t EntryOfRow(CEGUI::uint r) {
        // The first-column item's user data is the index into g_shownWatchEntries.
        CEGUI::ListboxItem* item = List("Channel/ReplayList")->getItemAtGridReference(CEGUI::MCLGridRef(r, 0));
        return int32_t(reinterpret_cast<uintptr_t>(item->getUserData()));
    }
    std::string Title(CEGUI::uint r) { return U8(g_shownWatchEntries[EntryOfRow(r)].title); }
    std::string TooltipOfRow(CEGUI::uint r) {
        return List("Channel/ReplayList")->getItemAtGridReference(CEGUI::MCLGridRef(r, 1))->getTooltipText().c_str();
    }
    int SelectedRow() {
        CEGUI::MultiColumnList* list = List("Channel/ReplayList");
        CEGUI::ListboxItem* item = list->getFirstSelectedItem();
        return item ? int(list->getItemRowIndex(item)) : -1;
    }
};

TEST_F(ReplayPane, HoveringShowsTheRowsPlayersAndKeepsTheSelection) {
    ShowReplays();
    CEGUI::MultiColumnList* list = List("Channel/ReplayList");
    ASSERT_NE(TooltipOfRow(0), TooltipOfRow(1));

    // Nothing chosen: hovering names nothing and selects nothing.
    gui.Step(100);
    // Each mouse action follows a 100 ms step, which is more than the 50 ms window in which moves
    // are ignored.
    const CEGUI::Vector2f over0 = PointOverRow(0), over1 = PointOverRow(1);
    gui.MoveMouse(over1.d_x, over1.d_y);
    EXPECT_EQ(SelectedRow(), -1);
    EXPECT_EQ(Text("Channel/ReplayName"), u8"选定录像");
    EXPECT_EQ(std::string(list->getTooltipText().c_str()), TooltipOfRow(1));

    // A real click chooses row 0: its title, and its first two players asked for.
    gui.Step(100);
    gui.ClickAt(over0.d_x, over0.d_y);
    ASSERT_EQ(SelectedRow(), 0);
    EXPECT_EQ(Text("Channel/ReplayName"), Title(0));
    const WatchEntry& chosen = g_shownWatchEntries[EntryOfRow(0)];
    // The click picks row 0 and asks for the values of its first two players.
    EXPECT_EQ(g_pickedUserId1, chosen.playerValues[0]);
    EXPECT_EQ(g_pickedUserId2, chosen.playerValues[1]);

    // Hovering row 1 shows its players; the choice and its title stay.
    gui.Step(100);
    gui.MoveMouse(over1.d_x, over1.d_y + 1.0f);
    EXPECT_EQ(std::string(list->getTooltipText().c_str()), TooltipOfRow(1));
    EXPECT_EQ(SelectedRow(), 0);
    EXPECT_EQ(Text("Channel/ReplayName"), Title(0));
    EXPECT_EQ(g_pickedUserId1, chosen.playerValues[0]) << "the hover's own click asks for nobody";

    // Within 50 ms a move is ignored; after them it is handled.
    gui.Step(20);
    // 20 ms since the last handled move is under 50, so row 1's tooltip stays. After 60 ms more
    // (80 in all), the next move is taken.
    gui.MoveMouse(over0.d_x, over0.d_y + 1.0f);
    EXPECT_EQ(std::string(list->getTooltipText().c_str()), TooltipOfRow(1));
    gui.Step(60);
    gui.MoveMouse(over0.d_x, over0.d_y);
    EXPECT_EQ(std::string(list->getTooltipText().c_str()), TooltipOfRow(0));
    EXPECT_EQ(SelectedRow(), 0);
}

TEST_F(ReplayPane, ADoubleClickOpensTheRowsGameOutsideLaunchModeZero) {
    ShowReplays();
    CEGUI::MultiColumnList* list = List("Channel/ReplayList");
    list->setItemSelectState(CEGUI::MCLGridRef(1, 0), true);
    CEGUI::MouseEventArgs args(list);
    // Match-service mode is set only around the first event; the same args are fired again in
    // ordinary mode and open row 1's game.
    g_launchMode = kLaunchMatchService;
    list->fireEvent(CEGUI::Window::EventMouseDoubleClick, args, "");
    EXPECT_EQ(FindWindow("Channel/NetRplDlg"), nullptr) << "nothing in launch mode 0";
    g_launchMode = kLaunchOrdinary;
    list->fireEvent(CEGUI::Window::EventMouseDoubleClick, args, "");
    ASSERT_NE(FindWindow("Channel/NetRplDlg"), nullptr);
    EXPECT_EQ(g_chosenWatchEntry.watchId, g_shownWatchEntries[EntryOfRow(1)].watchId);
    EXPECT_EQ(Text("Channel/ReplayName"), Title(1));
}

TEST_F(ReplayPane, WatchingByNumber) {
    struct Case {
        const char* what;
        const char* button;
        const char* number;  // nullptr: Exit
        uint32_t opened;     // 0: the error box
    } cases[] = {
        {"WatchMatch with nothing chosen asks for a number; 1f is 31", "Channel/WatchMatch", "1f", kRoom31},
        {"FindRpl asks too", "Channel/FindRpl", "fa3", kFullRoom},
        {"a number without a game is the error box", "Channel/FindRpl", "99", 0},
        {"Exit", "Channel/WatchMatch", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowReplays();
        const unsigned rows = List("Channel/ReplayList")->getRowCount();
        lobby::FireClick(c.button);
        EXPECT_EQ(Caption(), u8"选定录像");
        EXPECT_EQ(BoxText(), u8"点此输入房间号");
        const int32_t tick = g_lobbyTick;
        gui.Step(1500);
        // While the box is open, 1.5 s of steps must leave the lobby tick still.
        EXPECT_EQ(g_lobbyTick, tick) << "the lobby stands while the box is open";
        // The lookup waits for the server, so the answer runs beside the moving clock.
        if (c.number)
            Stepped([&] { Answer(c.number); });
        else
            gui.Click(FindWindow("TLMsgBox/MsgBox/Exit"));
        if (c.opened) {
            ASSERT_NE(FindWindow("Channel/NetRplDlg"), nullptr);
            EXPECT_EQ(g_chosenWatchEntry.watchId, c.opened);
            CloseNetRplWindow();
        } else {
            if (c.number) {
                EXPECT_EQ(Caption(), u8"错误");
                EXPECT_EQ(BoxText(), u8"录像未找到");
                gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
            }
            EXPECT_FALSE(IsMsgBoxOpen());
            EXPECT_EQ(List("Channel/ReplayList")->getRowCount(), rows) << "the lists as they were";
            EXPECT_EQ(g_lobbyFailCountdown, 5);
            EXPECT_TRUE(LobbyRunning());
            // Checked again after the lobby has run, so its refresh has kept the same rows.
            EXPECT_EQ(List("Channel/ReplayList")->getRowCount(), rows);
        }
        DestroyChannelWindow();
    }
}

// ---- The entering-game popup.

TEST_F(RoomEntryTest, PopupTurnsItsBarUntilTheRoomIsReported) {
    // The text is empty until the first tick. Each tick then shows the next of four spinner
    // characters.
    CreateEnteringGamePopup();
    ASSERT_TRUE(IsEnteringGamePopupOpen());
    EXPECT_FALSE(FindWindow("TPLoginDlg/TPLoginDlg/Exit")->isVisible());
    EXPECT_EQ(Text("TPLoginDlg/TPLoginDlg/Msg"), "");
    // The texts in the order shown, over the first five ticks.
    std::vector<std::string> shown;
    // Samples every 10 ms until 10 ms before five ticks have passed, keeping only changes; the
    // fifth text repeats the first, so the spinner wraps after four.
    for (uint32_t ms = 0; ms < 5 * kEnteringGameTickMs - 10; ms += 10) {
        gui.Step(10);
        const std::string text = Text("TPLoginDlg/TPLoginDlg/Msg");
        if (shown.empty() || shown.back() != text) shown.push_back(text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{u8"正在进入游戏...  \\", u8"正在进入游戏...  |", u8"正在进入游戏...  /",
                                               u8"正在进入游戏...  -", u8"正在进入游戏...  \\"}));
    // A refused join leaves it turning; a joined room closes it at the next tick.
    g_launchMode = kLaunchMatchService;
    // A failed join leaves the popup up through another tick. A joined room closes it at the next
    // tick, not at the report.
    ReportGameState(GameStateJoinFailed);
    gui.Step(kEnteringGameTickMs);
    EXPECT_TRUE(IsEnteringGamePopupOpen());
    ReportGameState(GameStateRoomJoined);
    EXPECT_TRUE(IsEnteringGamePopupOpen());
    gui.Step(kEnteringGameTickMs + 10);
    EXPECT_FALSE(IsEnteringGamePopupOpen());
    // Closing clears the text window pointer.
    EXPECT_EQ(g_enteringGameMsg, nullptr);
}

TEST_F(RoomEntryTest, PopupClosedBeforeItsFirstTickShowsNoText) {
    CreateEnteringGamePopup();
    // A created room also closes the popup at its next tick, here the first step.
    ReportGameState(GameStateRoomCreated);
    EXPECT_TRUE(IsEnteringGamePopupOpen());
    gui.Step(10);
    EXPECT_FALSE(IsEnteringGamePopupOpen());
    EXPECT_EQ(g_enteringGameSpin, 0) << "no text was ever shown";
}

TEST_F(RoomEntryTest, ThePopupCoversTheLobbyOnlyInLaunchModeZero) {
    for (int32_t mode : {kLaunchOrdinary, kLaunchReplay, kLaunchMatchService}) {
        SCOPED_TRACE(mode);
        g_launchMode = mode;
        CreateChannelWindow();
        EXPECT_EQ(IsEnteringGamePopupOpen(), mode == kLaunchMatchService);
        CloseEnteringGamePopup();
        CloseChannelWindow();
        // Slots are enabled again after each pass, as in SetUp, before the next lobby opens.
        for (int16_t slot = 1; slot < kServerSlotCount; ++slot) EnableServerSlot(slot, 1);
    }
}

// ---- The match-service entry.

class MatchService : public RoomEntryTest {
protected:
    void SetUp() override {
        RoomEntryTest::SetUp();
        // Every test here launches as the match service, with channel server 401, the channel
        // SetUp enters.
        g_launchMode = kLaunchMatchService;
        g_teamMatchInfo.channelServerId = 401;
    }
    // Opens the lobby as the chooser's load result does and lets the automatic selection
    // come only after a second.
    void Launch() {
        CreateChannelWindow();
        ASSERT_TRUE(IsEnteringGamePopupOpen());
        ScheduleAutoRoomEntry();
        EXPECT_EQ(g_autoReadyPending, 1);
        gui.Step(1000);
        EXPECT_EQ(server.CountReceived(MsgCreateRoom) + server.CountReceived(MsgJoinRoom), 0)
            << "nothing before the chooser's selection";
        g_autoSelected = 1;
    }
    std::vector<std::string> States() {
        std::vector<std::string> states;
        for (const auto& r : web.RequestsTo("/api/updateGameState")) {
            // Takes the two characters after the "state=" that follows "&data=", or "?" when there
            // is none; a query with "&data=...state=20" gives "20".
            const size_t at = r.query.find("state=", r.query.find("&data="));
            states.push_back(at == std::string::npos ? "?" : r.query.substr(at + 6, 2));
        }
        return states;
    }
};

TEST_F(MatchService, PlayerZeroCreatesReportsAndOpensTheRoomOnceAccepted) {
    g_launchPlayerIndex = 0;
    // The first team-info report gets 500 and the second succeeds, so the report is sent twice
    // before the room opens.
    web.Script("/api/createTeamInfo", {webstub::Answer(500, "busy"), webstub::Answer(200, R"({"code":0})")});
    Launch();
    // Player 0 creates the room. The lobby is gone, but the room window waits for the report.
    ASSERT_TRUE(StepWaitingUntil([&] { return server.CountReceived(MsgCreateRoom) == 1; }, 100));
    EXPECT_FALSE(IsChannelWindowOpen());
    EXPECT_FALSE(IsRoomWindowOpen()) << "not before the report";
    EXPECT_EQ(g_teamMatchInfo.roomId, g_roomId.load());
    EXPECT_NE(g_teamMatchInfo.roomPassword, -1) << "a private room: the server chose a password";

    ASSERT_TRUE(StepWaitingUntil([&] { return web.RequestsTo("/api/createTeamInfo").size() == 1; }, 100));
    EXPECT_FALSE(IsRoomWindowOpen()) << "a refused report is repeated";
    ASSERT_TRUE(StepWaitingUntil([&] { return IsRoomWindowOpen(); }, 100));
    EXPECT_EQ(web.RequestsTo("/api/createTeamInfo").size(), 2u);
    EXPECT_EQ(g_teamMatchInfo.joined, 1);
    EXPECT_EQ(g_gameRoster.isRoomOwner, 1);
    ASSERT_GE(States().size(), 2u);
    EXPECT_EQ(States()[0], "20");
    EXPECT_EQ(States()[1], "20");
    // The JSON sent with the report is built from the room's id, its password and channel 401.
    const std::string json = TeamRoomJson(g_roomId.load(), g_roomPassword.load(), 401);
    EXPECT_EQ(json, "{\"channel_svr_id\":401,\"room_id\":" + std::to_string(g_roomId.load()) +
                        ",\"room_pwd\":" + std::to_string(g_roomPassword.load()) + "}");
    // The session id S1 from SetUp and player index 0 are carried in the report's query.
    EXPECT_NE(LastQuery("/api/createTeamInfo").find("sid=S1"), std::string::npos);
    EXPECT_NE(LastQuery("/api/createTeamInfo").find("player=0"), std::string::npos);
    EXPECT_NE(LastQuery("/api/createTeamInfo").find("room_pwd"), std::string::npos);
    ASSERT_TRUE(StepWaitingUntil([&] { return !IsEnteringGamePopupOpen(); }, 50));
    // Another 3 s of steps send no second create.
    Stepped([&] { gui.Step(3000); });
    EXPECT_EQ(server.CountReceived(MsgCreateRoom), 1) << "pressed once";
}

TEST_F(MatchService, PlayerOneJoinsTheNamedRoom) {
    g_launchPlayerIndex = 1;
    g_teamMatchInfo.roomId = 4002;
    g_teamMatchInfo.roomPassword = 1234;
    // Player 1 joins with the id and password from the team info; the first state reported is 30.
    Launch();
    ASSERT_TRUE(StepWaitingUntil([&] { return IsRoomWindowOpen(); }, 100));
    EXPECT_EQ(JoinsSent(), (Joins{{4002, 1234}}));
    ASSERT_FALSE(States().empty());
    EXPECT_EQ(States()[0], "30");
    EXPECT_EQ(g_autoEntryDone, 1);
    ASSERT_TRUE(StepWaitingUntil([&] { return !IsEnteringGamePopupOpen(); }, 50));
    Stepped([&] { gui.Step(3000); });
    EXPECT_EQ(server.CountReceived(MsgJoinRoom), 1);
}

TEST_F(MatchService, PlayerOnesRefusedJoinEndsAtTheLoginWindow) {
    g_launchPlayerIndex = 1;
    g_teamMatchInfo.roomId = 4002;
    g_teamMatchInfo.roomPassword = 1;
    Launch();
    // Password 1 is refused for room 4002. State 31 is reported, the join box shows the result
    // text, and the popup keeps turning.
    ASSERT_TRUE(StepWaitingUntil([&] { return IsMsgBoxOpen(); }, 100));
    EXPECT_EQ(Caption(), "Channel Join Room");
    EXPECT_EQ(BoxText(), U8(LookupResultText(ResBadRoomPassword)));
    EXPECT_EQ(States(), std::vector<std::string>{"31"});
    EXPECT_EQ(g_autoEntryDone, 0);
    EXPECT_FALSE(IsRoomWindowOpen());
    const std::string before = Text("TPLoginDlg/TPLoginDlg/Msg");
    gui.Step(kEnteringGameTickMs);
    EXPECT_TRUE(IsEnteringGamePopupOpen());
    EXPECT_NE(Text("TPLoginDlg/TPLoginDlg/Msg"), before) << "still turning";
    Stepped([&] { gui.Step(3000); });
    // No further join is tried in this launch; OK on the box leaves the lobby for the login
    // window.
    EXPECT_EQ(server.CountReceived(MsgJoinRoom), 1) << "final for the launch";
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    EXPECT_FALSE(IsChannelWindowOpen());
    EXPECT_EQ(g_returnedToLogin, 1);
    EXPECT_TRUE(IsLoginWindowOpen());
}

TEST_F(MatchService, TheTeamRoomJsonIsCompact) {
    // The password -1 is written as a plain number, with no spaces between fields.
    EXPECT_EQ(TeamRoomJson(5001, -1, 115), R"({"channel_svr_id":115,"room_id":5001,"room_pwd":-1})");
}

}  // namespace
