/*
 * A game chooser window: it lists the catalogue's games as a flat list and as a tree of series,
 * and for the selected game shows one of three panels. These are the game's lobby servers when its
 * ROMs are present, a downloaded description when they are missing, or, for the custom-games
 * series, the unknown zip archives in the ROMs folder. A 100 ms update keeps the panel current and
 * asks the network for each game's channel list, using per-game flags that the network thread's
 * completions clear. OK leaves any other channel and starts a loading, testing or scanning worker.
 * In match-service launch mode a 500 ms timer picks the game and server itself and presses OK
 * once. Closing saves play counts and custom games and goes back to the channel window or to
 * login.
 */
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/ChsGameInternal.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "base/LaunchCommandLine.h"
#include "shell/WindowLoad.h"
#include "shell/ListItems.h"
#include "shell/WindowPath.h"
#include "shell/MsgBox.h"
#include "ui/entry/CustomGameList.h"
#include "ui/entry/GameLoading.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/PlayCounts.h"
#include "ui/entry/TeamInfo.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ImSystem.h"
#include "web/DlDlg.h"
#include "web/LinkButtonPanel.h"
#include "web/OnlineConfigManager.h"
#include "web/WebEndpoints.h"

namespace {

constexpr char kLayout[] = "ChsGame.layout";
constexpr char kImageset[] = "ChsGame.imageset";
constexpr char kImagesetName[] = "ChsGame";
constexpr char kChannelRoot[] = "Channel";
constexpr char kSelectionBrush[] = "TaharezLook/MultiListSelectionBrush";
constexpr size_t kDescriptionBytes = 4096;
// Archive items are numbered from this value upward, while the help lines around them take ids -1,
// -2 and so on, so a negative id marks a line that cannot be chosen.
constexpr uint32_t kTextFirstUnknownArchive = 0;

// Channel-list bookkeeping.
struct IdPair {
    uint32_t gameId;
    uint32_t index;
};
// Kept sorted by id for the binary search in GameIndexMap. The index is the order of insertion, so
// a game keeps its slot as more games are added.
std::vector<IdPair> g_gameIndex;  // sorted by id
bool g_gameIndexBuilt = false;
// Written by the channel-list completions on the network thread too.
std::atomic<uint32_t> g_lastListTick[kGameIndexCount + 1];
std::atomic<uint8_t> g_listArrived[kGameIndexCount + 1];
std::atomic<uint8_t> g_listPending[kGameIndexCount + 1];
// 1 when the channel table held no channel of that game at the last check; it starts at 1 for
// every game.
uint8_t g_noChannels[kGameIndexCount + 1];

// Module state.
uint32_t g_updateTick = 0;
uint8_t g_okPressedOnce = 0;
uint8_t g_autoSelected = 0;
uint8_t g_autoGameChosen = 0;
uint8_t g_autoServerChosen = 0;
// Descriptions by ROM name, including the empty text of a failed lookup, so each name is
// downloaded at most once per run.
std::map<std::u16string, std::string> g_descriptions;
// The tree's top-level series items in tree order; they are searched by SelectGameById and closed
// together by OnSeriesSelected.
std::vector<CEGUI::TreeItem*> g_seriesItems;
// Backing rows for the flat list's items, whose user data points here, so they must outlive the
// list.
CatalogueRow g_flatRows[kGameCount];
// The server items hold pointers into this vector, so it is filled completely before any item is
// added and is never grown while they exist.
std::vector<ChannelEntry> g_serverRows;  // what the server list's items point to
// While set, OnSeriesSelected does nothing. Without it, selections made by the code would open or
// close series as if clicked.
bool g_quietSelection = false;           // selection changes made by the code itself
CDlDlg* g_downloader = nullptr;
bool g_imagesetLoaded = false;

// Created on first use.
CDlDlg& Downloader() {
    if (!g_downloader) g_downloader = new CDlDlg();
    return *g_downloader;
}

// Rejects the header marker and the range 0xFFF0..0xFFFF; an id of 0xFFF5 is no game, 0x1234 is.
bool IsGameId(int32_t id) {
    return id != kCatalogueHeader && !(uint32_t(id) >= 0xFFF0u && uint32_t(id) <= 0xFFFFu);
}

// The cast is not checked: the path must name a window of type T.
template <typename T>
T* Find(const char* path) {
    return static_cast<T*>(FindWindow(path));
}

// These helpers do nothing when the window is not found, so they are usable before the layout
// exists and after it is gone.
void SetError(const char* utf8) {
    if (CEGUI::Window* w = FindWindow(kChsErrorPath)) w->setText(CeguiText(utf8));
}
void Show(const char* path, bool visible) {
    if (CEGUI::Window* w = FindWindow(path)) w->setVisible(visible);
}
bool Visible(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w && w->isVisible();
}
void Enable(const char* path, bool enabled) {
    if (CEGUI::Window* w = FindWindow(path)) w->setEnabled(enabled);
}

// Runs the window's EventMouseClick subscribers, such as RefreshServerList on the game tree, as if
// the user clicked with the left button.
void FireClick(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    if (!w) return;
    CEGUI::MouseEventArgs args(w);
    args.button = CEGUI::LeftButton;
    w->fireEvent(CEGUI::Window::EventMouseClick, args, "");
}
// Fires Clicked so the button's handler (OnOk, OnExit) runs as if the button were pressed.
void FirePushed(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    if (!w) return;
    CEGUI::WindowEventArgs args(w);
    w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
}
// Lets OnSeriesSelected act on whatever is now selected, normally after a QuietSelect.
void FireSelectionChanged(CEGUI::Tree* tree) {
    CEGUI::TreeEventArgs args(tree);
    args.treeItem = tree->getFirstSelectedItem();
    tree->fireEvent(CEGUI::Tree::EventSelectionChanged, args, CEGUI::Tree::EventNamespace);
}
// Selects one item without OnSeriesSelected reacting; a null item just clears the selection.
void QuietSelect(CEGUI::Tree* tree, CEGUI::TreeItem* item) {
    g_quietSelection = true;
    tree->clearAllSelections();
    try {
        if (item) tree->setItemSelectState(item, true);
    } catch (const CEGUI::Exception&) {
        // an item inside a closed series cannot be selected
    }
    g_quietSelection = false;
}

// The network thread writes the channel table, so it is copied under the network lock, with the
// count clamped to the table's capacity.
std::vector<ChannelEntry> CopyChannels() {
    std::vector<ChannelEntry> rows;
    LockNet();
    rows.assign(g_channelTable, g_channelTable + std::min<uint32_t>(g_channelCount, kMaxChannels));
    UnlockNet();
    return rows;
}

// The name ends at the first NUL, or at the array's end, and is cut before its first '#': "East#2"
// shows as "East", and a name without '#' is kept whole.
std::u16string ShownName(const ChannelEntry& c) {
    std::u16string name(c.name, std::find(c.name, c.name + std::size(c.name), u'\0'));
    return name.substr(0, name.find(u'#'));
}

// On first use it clears every game's list state and marks all games as having no channels. It
// then gives each catalogue game that has no slot yet the next free slot. For example, with {5→0,
// 9→1} indexed, a new game 7 is inserted as {7→2} between them, keeping the vector sorted.
void ExtendGameIndex() {
    if (!g_gameIndexBuilt) {
        for (auto& t : g_lastListTick) t = 0;
        for (auto& f : g_listArrived) f = 0;
        for (auto& f : g_listPending) f = 0;
        std::memset(g_noChannels, 1, sizeof g_noChannels);
        g_gameIndexBuilt = true;
    }
    for (size_t i = 0; i < kCatalogueRows && g_gameCatalogue[i].gameId != kCatalogueEnd; ++i) {
        int32_t id = g_gameCatalogue[i].gameId;
        if (!IsGameId(id) || GameIndexMap(uint32_t(id)) != kGameIndexCount) continue;
        // Once full, later games get no slot, and RequestChannelList ignores them.
        if (g_gameIndex.size() >= kGameIndexCount) break;
        IdPair pair{uint32_t(id), uint32_t(g_gameIndex.size())};
        g_gameIndex.insert(std::upper_bound(g_gameIndex.begin(), g_gameIndex.end(), pair,
                                            [](const IdPair& a, const IdPair& b) {
                                                return a.gameId < b.gameId;
                                            }),
                           pair);
    }
}

void ReturnFromChooser();

}  // namespace

// Directory errors end the scan quietly through the error code, leaving whatever was found so far.
std::vector<std::u16string> ListUnknownRomFiles() {
    std::vector<std::u16string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(platform::ProgramFolder() / "ROMs", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // Only "<name>.zip", with the ending in lower case and nowhere before the end.
        if (file.size() <= 4 || file.find(".zip") != file.size() - 4) continue;
        const std::u16string wide = platform::BytesToUtf16(file.data(), file.size(),
                                                           platform::kCodePageUtf8);
        // A name that is not UTF-8 would show, and be opened, as another name.
        if (platform::Utf16ToBytes(wide.data(), wide.size(), platform::kCodePageUtf8) != file) continue;
        const std::u16string name = wide.substr(0, wide.size() - 4);
        // A comma would add a field to the game's line in CustomGame.csv.
        if (name.find(u',') != std::u16string::npos || !platform::IsPlainFileName(name)) continue;
        // The archive is known if any built-in ROM requirement lists it among its zip names (up to
        // the first null or kMaxGameZips), or if a custom game already uses the name.
        bool known = false;
        for (const RomRequirement& r : g_romTable)
            for (int z = 0; z < kMaxGameZips && r.zipNames[z] && !known; ++z)
                known = name + u".zip" == r.zipNames[z];
        for (const CatalogueRow* row = CustomGameRows(); !known && row->gameId != kCatalogueEnd; ++row)
            known = row->romName && name == row->romName;
        // The name keeps its ".zip", which GetSelectedRomFile cuts off again.
        if (!known) names.push_back(wide);
    }
    // Sorted by UTF-16 code units.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the selected archive's name without its ending ("Foo.zip" gives "Foo"), or empty when the
// list is hidden, nothing is selected, or a help line is selected.
std::u16string GetSelectedRomFile() {
    auto* list = Find<CEGUI::Listbox>(kChsFileListPath);
    if (!list || !list->isVisible()) return std::u16string();
    CEGUI::ListboxItem* item = list->getFirstSelectedItem();
    // The help lines around the archives have negative ids and are disabled.
    if (!item || int32_t(item->getID()) < 0 || item->isDisabled()) return std::u16string();
    const std::u16string text = WideText(item->getText());
    const size_t zip = text.find(u".zip");
    return zip == std::u16string::npos ? std::u16string() : text.substr(0, zip);
}

// Binary search; kGameIndexCount means the id has no slot, and every caller checks for it before
// indexing.
uint32_t GameIndexMap(uint32_t gameId) {
    auto it = std::lower_bound(g_gameIndex.begin(), g_gameIndex.end(), gameId,
                               [](const IdPair& p, uint32_t id) { return p.gameId < id; });
    return it != g_gameIndex.end() && it->gameId == gameId ? it->index : kGameIndexCount;
}

// An id without a slot yields a value-initialised state.
GameListState GameListStateOf(uint32_t gameId) {
    uint32_t i = GameIndexMap(gameId);
    if (i >= kGameIndexCount) return {};
    return {g_lastListTick[i], g_listArrived[i], g_listPending[i], g_noChannels[i]};
}

uint8_t is_auto_selected() { return g_autoSelected; }

bool IsChsGameWindowOpen() {
    CEGUI::Window* root = RootWindow();
    return root && root->isChild(kChsGameRoot);
}

namespace ChsGameDlg {

// The flat list gets one row per id up to the first null ROM name, and its first row is selected.
// subscribe is false on a rebuild, because the windows are reused and their handlers would
// otherwise run twice. Leading favourite slots are skipped. Each header row becomes a top-level
// series, and each game goes under the last series before it. Games before any header are dropped.
// The flat list ends hidden and the tree shown.
void BuildGameLists(bool subscribe, const char16_t* preselect) {
    g_seriesItems.clear();
    auto* list = Find<CEGUI::Listbox>(kChsGameListPath);
    auto* tree = Find<CEGUI::Tree>(kChsGameTreePath);
    if (!list || !tree) return;

    list->resetList();
    for (int id = 0; id < kGameCount && g_gameRomNames[id]; ++id) {
        g_flatRows[id] = GameRow(id);
        list->addItem(new MyListItem(CeguiText(std::u16string(g_gameDisplayNames[id])),
                                     uint32_t(id), &g_flatRows[id]));
    }
    if (list->getItemCount() > 0) list->setItemSelectState(size_t(0), true);
    if (subscribe)
        list->subscribeEvent(CEGUI::Window::EventMouseClick,
                             CEGUI::Event::Subscriber(&ChsGameDlg::RefreshServerList));

    // Loaded here, which is why RebuildGameLists saves both first.
    LoadPlayCounts();
    LoadCustomGames();

    // Quiet while building, so selecting the first series below does not toggle it.
    g_quietSelection = true;
    tree->resetList();
    size_t i = 0;
    while (i < kCatalogueRows && g_gameCatalogue[i].gameId == kCatalogueFavouriteSlot) ++i;
    CEGUI::TreeItem* series = nullptr;
    CEGUI::TreeItem* preselectSeries = nullptr;
    CEGUI::TreeItem* preselectGame = nullptr;
    for (; i < kCatalogueRows && g_gameCatalogue[i].gameId != kCatalogueEnd; ++i) {
        CatalogueRow& row = g_gameCatalogue[i];
        if (row.gameId == kCatalogueFavouriteSlot) continue;
        CEGUI::TreeItem* item = new MyTreeItem(
            CeguiText(std::u16string(row.displayName ? row.displayName : u"")), 0, &row);
        item->setSelectionBrushImage(kSelectionBrush);
        if (row.gameId == kCatalogueHeader) {
            tree->addItem(item);
            if (!series) tree->setItemSelectState(item, true);
            series = item;
            g_seriesItems.push_back(item);
        } else if (series) {
            series->addItem(item);
            // Only the first game whose ROM name equals preselect is remembered.
            if (preselect && row.romName && std::u16string(row.romName) == preselect &&
                !preselectGame) {
                preselectSeries = series;
                preselectGame = item;
            }
        } else {
            delete item;
        }
    }
    g_quietSelection = false;
    if (subscribe) {
        tree->subscribeEvent(CEGUI::Window::EventMouseClick,
                             CEGUI::Event::Subscriber(&ChsGameDlg::RefreshServerList));
        tree->subscribeEvent(CEGUI::Tree::EventSelectionChanged,
                             CEGUI::Event::Subscriber(&ChsGameDlg::OnSeriesSelected));
    }
    // Selecting the series and firing the event has OnSeriesSelected toggle it; then the game is
    // selected and a click fills the server list. Without a preselect, the first series, selected
    // during the build, is toggled.
    if (preselectSeries && preselectGame) {
        QuietSelect(tree, preselectSeries);
        FireSelectionChanged(tree);
        QuietSelect(tree, preselectGame);
        FireClick(kChsGameTreePath);
    } else {
        FireSelectionChanged(tree);
    }
    list->setVisible(false);
    tree->setVisible(true);
}

// Play counts and custom games are saved first, because BuildGameLists reloads them and unsaved
// changes would be lost. The index is extended afterwards so newly added custom games get a slot.
void RebuildGameLists(const char16_t* romName) {
    SavePlayCounts();
    SaveCustomGames();
    if (auto* list = Find<CEGUI::Listbox>(kChsGameListPath)) list->resetList();
    if (auto* tree = Find<CEGUI::Tree>(kChsGameTreePath)) {
        g_quietSelection = true;
        tree->resetList();
        g_quietSelection = false;
    }
    g_seriesItems.clear();
    BuildGameLists(false, romName);
    ExtendGameIndex();
}

static CEGUI::TreeItem* SelectedItem() {
    auto* tree = Find<CEGUI::Tree>(kChsGameTreePath);
    return tree ? tree->getFirstSelectedItem() : nullptr;
}

// Null when nothing is selected or when the selection is a series header or a reserved row.
const CatalogueRow* GetSelectedGame() {
    CEGUI::TreeItem* item = SelectedItem();
    if (!item) return nullptr;
    auto* row = static_cast<const CatalogueRow*>(item->getUserData());
    return row && IsGameId(row->gameId) ? row : nullptr;
}

// A series header carries its title in romName.
bool IsSeriesSelected(const char16_t* title) {
    CEGUI::TreeItem* item = SelectedItem();
    auto* row = item ? static_cast<const CatalogueRow*>(item->getUserData()) : nullptr;
    return row && row->gameId == kCatalogueHeader && row->romName &&
           std::u16string(row->romName) == title;
}

// Clicking a closed series closes every other open series and opens this one; clicking an open
// series closes it. For example, with A open, clicking B closes A and opens B, and clicking B
// again closes B. Game items are ignored.
bool OnSeriesSelected(const CEGUI::EventArgs&) {
    if (g_quietSelection) return true;
    CEGUI::TreeItem* item = SelectedItem();
    auto* row = item ? static_cast<const CatalogueRow*>(item->getUserData()) : nullptr;
    if (!row || row->gameId != kCatalogueHeader) return true;
    if (!item->getIsOpen())
        for (CEGUI::TreeItem* s : g_seriesItems)
            if (s->getIsOpen()) s->toggleIsOpen();
    item->toggleIsOpen();
    if (auto* tree = Find<CEGUI::Tree>(kChsGameTreePath)) tree->handleUpdatedItemData();
    return true;
}

// Runs on every click in the game list or tree. UpdateFilePanel is forced first, and a nonzero
// result means the server list is not the panel shown, so the error line is cleared. The items are
// reset before g_serverRows is cleared, so no item points at freed rows.
bool RefreshServerList(const CEGUI::EventArgs&) {
    if (UpdateFilePanel(true) != 0) SetError("");
    auto* servers = Find<CEGUI::Listbox>(kChsServerListPath);
    if (!servers) return true;
    const CatalogueRow* game = GetSelectedGame();
    servers->resetList();
    g_serverRows.clear();
    if (!game) {
        SetError("");
        return true;
    }
    for (const ChannelEntry& c : CopyChannels())
        if (c.gameId == uint32_t(game->gameId)) g_serverRows.push_back(c);
    for (ChannelEntry& c : g_serverRows)
        servers->addItem(new MyListItem(CeguiText(ShownName(c)), 0, &c));
    return true;
}

// Returns 0 when the server list is the panel in use, or when nothing was checked. The 100 ms
// update calls this unforced, so once the servers are shown the ROMs are not checked again on
// every tick. In match-service mode the panel is never changed.
int UpdateFilePanel(bool force) {
    if (g_launchMode == kLaunchMatchService) return 0;
    if (Visible(kChsServerListPath) && !force) return 0;
    const CatalogueRow* game = GetSelectedGame();
    auto* files = Find<CEGUI::Listbox>(kChsFileListPath);
    const bool customSeries = IsSeriesSelected(kCustomGamesTitle);
    if (!game && !customSeries) {
        if (files) files->resetList();
        Show(kChsFileListPath, false);
        Show(kChsFileInfoPath, false);
        Show(kChsServerListPath, false);
        return 1;
    }
    if (game) {
        char16_t missing[256] = {};
        const uint8_t present = CheckGameRoms(game->romName ? game->romName : u"", missing,
                                              256, nullptr, nullptr, nullptr, nullptr, 0);
        auto* box = Find<CEGUI::MultiLineEditbox>(kChsFileInfoTextPath);
        // ROMs present: only the server list is shown, and the caller may request channels.
        if (present) {
            if (box) box->setText("");
            Show(kChsFileInfoPath, false);
            if (files) files->resetList();
            Show(kChsFileListPath, false);
            Show(kChsServerListPath, true);
            return 0;
        }
        // Custom catalogue games get no description, and their info panel stays hidden.
        if (game->gameId != kCustomCatalogueId) {
            const std::string text = GetGameDescription(game->romName ? game->romName : u"");
            // The update rebuilds this text every tick while ROMs are missing, so the scroll
            // position is restored to keep the reader's place.
            if (box) {
                CEGUI::Scrollbar* bar = box->getVertScrollbar();
                const float position = bar ? bar->getScrollPosition() : 0.0f;
                box->setText(CeguiText(text.c_str()));
                if (bar) bar->setScrollPosition(position);
            }
            Show(kChsFileInfoPath, true);
        } else {
            if (box) box->setText("");
            Show(kChsFileInfoPath, false);
        }
        Show(kChsServerListPath, false);
        if (files) files->resetList();
        Show(kChsFileListPath, false);
        return 1;
    }

    // The custom-games series: how to add one, and the archives that could be added.
    if (!files) return 1;
    // While this series is selected the list is rebuilt on every tick, so the scroll positions and
    // the selected archive's text are kept and restored afterwards.
    const float horz = files->getHorzScrollbar()->getScrollPosition();
    const float vert = files->getVertScrollbar()->getScrollPosition();
    CEGUI::String remembered;
    if (CEGUI::ListboxItem* sel = files->getFirstSelectedItem())
        if (!sel->isDisabled()) remembered = sel->getText();
    files->resetList();
    files->setVisible(true);
    Show(kChsServerListPath, false);
    Show(kChsFileInfoPath, false);
    // The help lines are disabled and numbered -1, -2, ... so they can never be taken as an
    // archive.
    int32_t infoId = -1;
    auto info = [&](const char* text) {
        auto* item = new MyListItem(CeguiText(text), uint32_t(infoId--));
        item->setDisabled(true);
        files->addItem(item);
    };
    // The "[" line opens the archive list, and the "]" line below closes it.
    for (const char* t : {u8"如何添加自定义游戏？", " ", u8"1. 将游戏文件(*.zip)不解压直接",
                          u8"放入{平台所在目录}\\ROMs下", " ", u8"2. 点击下面列表选定刚放入的文件",
                          u8"然后单击确定", "["})
        info(t);
    uint32_t id = kTextFirstUnknownArchive;
    for (const std::u16string& name : ListUnknownRomFiles())
        files->addItem(new MyListItem(CeguiText(name), id++));
    for (const char* t : {"]", " ", u8"更多信息参见CustomGame.csv"}) info(t);
    files->getHorzScrollbar()->setScrollPosition(horz);
    files->getVertScrollbar()->setScrollPosition(vert);
    // Matched by text, and only against enabled items, so an archive that disappeared simply
    // leaves nothing selected.
    if (!remembered.empty())
        for (size_t i = 0; i < files->getItemCount(); ++i)
            if (files->getListboxItemFromIndex(i)->getText() == remembered &&
                !files->getListboxItemFromIndex(i)->isDisabled())
                files->setItemSelectState(i, true);
    return 1;
}

// Looks the description up in two downloads. The first fetches a base address from the URL list.
// The second fetches that base plus the ROM name, encoded in the OEM code page and
// percent-encoded, plus ".txt". The text is read as GBK and stored as UTF-8. When only the second
// download fails, a fixed acknowledgement line is cached instead.
std::string GetGameDescription(const char16_t* romName) {
    const std::u16string name = romName ? romName : u"";
    auto cached = g_descriptions.find(name);
    if (cached != g_descriptions.end()) return cached->second;
    if (name.empty()) return std::string();
    std::vector<char> base(kDescriptionBytes, '\0');
    DownloadItem item;
    std::snprintf(item.url, sizeof item.url, "%s", UrlListAddress(kUrlKeyGameText).c_str());
    if (Downloader().HttpGetFirst({item}, base.data(), int32_t(base.size()), nullptr, 0)) {
        const std::string oemName = platform::Utf16ToBytes(name.data(), name.size(),
                                                           platform::kCodePageOem);
        const std::string url = std::string(base.data()) + PercentEncode(oemName) + ".txt";
        std::vector<char> text(kDescriptionBytes, '\0');
        std::string utf8;
        if (Downloader().HttpGet(url.c_str(), text.data(), int32_t(text.size()), nullptr, 0)) {
            const std::u16string wide = platform::BytesToUtf16(text.data(), std::strlen(text.data()),
                                                               platform::kCodePageGbk);
            utf8 = platform::Utf16ToBytes(wide.data(), wide.size(), platform::kCodePageUtf8);
        } else {
            utf8 = u8"本游戏的ROM文件由热心玩家提供，在此致谢。";
        }
        g_descriptions[name] = utf8;
        return utf8;
    }
    g_descriptions[name] = std::string();  // asked once per run
    return std::string();
}

void RequestChannelList(uint32_t gameId) {
    // 0xFFFFFFFF is never requested.
    if (gameId == 0xFFFFFFFFu) return;
    const uint32_t i = GameIndexMap(gameId);
    if (i >= kGameIndexCount) return;
    bool any = false;
    for (const ChannelEntry& c : CopyChannels()) any = any || c.gameId == gameId;
    // Recomputed from the current table on every call, because it decides the shorter retry below.
    g_noChannels[i] = any ? 0 : 1;
    const uint32_t now = platform::TickCount();
    // A list is asked for when it is older than the refresh interval, or, while the game has no
    // channels, older than the retry interval. Nothing is sent while one is pending. A tick of 0
    // makes both conditions true as soon as the current tick exceeds the interval.
    const bool stale = g_lastListTick[i] + kChannelListRefreshMs < now;
    const bool retry = g_lastListTick[i] + kChannelListRetryMs < now && g_noChannels[i] == 1;
    if (g_listPending[i] || !(stale || retry)) return;
    g_listPending[i] = 1;
    // The game's index travels with the request: the completion runs on the network thread,
    // which must not read the index table the main thread extends.
    uint8_t context[12];
    // Three little-endian words: the game id at byte 4 and its slot at byte 8, which
    // OnChannelListResult reads back; game id 0x0102 gives bytes 4..7 = 02 01 00 00.
    const uint32_t words[3] = {8, gameId, i};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) context[4 * w + b] = uint8_t(words[w] >> (8 * b));
    // A request that cannot be sent never completes: the next update asks again.
    if (NetGetChannelList(gameId, 0, &ChsGameDlg::OnChannelListResult, context, 0,
                          kDefaultTimeout) != 0)
        g_listPending[i] = 0;
}

// A null context leaves the slot out of range and is dropped. On failure the tick is not updated,
// so the list stays due and the next update asks again once pending is cleared.
void OnChannelListResult(uint32_t result, const uint8_t* context) {
    uint32_t gameId = 0xFFFFFFFFu, i = kGameIndexCount;
    if (context) {
        gameId = i = 0;
        for (int b = 0; b < 4; ++b) {
            gameId |= uint32_t(context[4 + b]) << (8 * b);
            i |= uint32_t(context[8 + b]) << (8 * b);
        }
    }
    if (i >= kGameIndexCount) return;
    if (result == 0 && gameId != 0xFFFFFFFFu) {
        g_lastListTick[i] = platform::TickCount();
        g_listArrived[i] = 1;
    }
    g_listPending[i] = 0;
}

// Runs every 100 ms. Progress is clamped to 1 before drawing. With no game selected, the error
// line is cleared every 5 seconds. With a game whose servers are shown, its channel list is
// requested, and a "fetching lobby list" note stays up while the request is pending.
void UpdateChsGameState(TimerArg) {
    ++g_updateTick;
    // The workers only store the progress; the bar is drawn here.
    if (g_loadAnimTick != -1 || g_testAnimTick != -1)
        if (auto* bar = Find<CEGUI::ProgressBar>(kChsProgressPath))
            bar->setProgress(float(std::min(1.0, g_loadProgress.load())));
    const CatalogueRow* game = GetSelectedGame();
    if (!game) {
        UpdateFilePanel(true);
        if (g_updateTick % 50 == 0) SetError("");
        return;
    }
    const uint32_t id = uint32_t(game->gameId);
    if (UpdateFilePanel(false) == 0) {
        RequestChannelList(id);
        const uint32_t i = GameIndexMap(id);
        if (i < kGameIndexCount && g_listPending[i]) SetError(u8"正在获取大厅列表...");
    } else if (g_updateTick % 50 == 0) {
        SetError("");
    }
    const uint32_t i = GameIndexMap(id);
    // A fresh list arrived: the click rebuilds the server list from the new table, and the flag is
    // cleared so this happens once per arrival.
    if (i < kGameIndexCount && g_listArrived[i]) {
        g_listArrived[i] = 0;
        FireClick(kChsGameTreePath);
        Show(kChsGameTreePath, true);
        Show(kChsGameListPath, false);
    }
}

// The choice is valid with a game and a server, or with the custom series and an archive chosen.
// The custom series without an archive has no game, so it gets the "choose a game" message. On any
// error the window is re-enabled and loaded cores are unloaded.
bool OnOk(const CEGUI::EventArgs&) {
    auto* servers = Find<CEGUI::Listbox>(kChsServerListPath);
    CEGUI::ListboxItem* serverItem = servers ? servers->getFirstSelectedItem() : nullptr;
    auto* server = serverItem ? static_cast<const ChannelEntry*>(serverItem->getUserData()) : nullptr;
    const CatalogueRow* game = GetSelectedGame();
    const bool customSeries = IsSeriesSelected(kCustomGamesTitle);
    const std::u16string archive = customSeries ? GetSelectedRomFile() : std::u16string();

    if (!(((game && server) || customSeries) && (!customSeries || !archive.empty()))) {
        if (!game) {
            SetError(u8"请选择一个游戏");
        } else if (Visible(kChsServerListPath)) {
            SetError(u8"请选择一个服务器");
        } else {
            char16_t missing[256] = {};
            CheckGameRoms(game->romName ? game->romName : u"", missing, 256, nullptr, nullptr,
                          nullptr, nullptr, 0);
            std::string text = std::string(u8"您还没有该游戏，请去") + WebHostAddress() +
                               u8"下载该游戏ROMS" +
                               platform::Utf16ToBytes(missing, platform::U16Length(missing),
                                                      platform::kCodePageUtf8);
            const std::u16string wide = platform::BytesToUtf16(text.data(), text.size(),
                                                               platform::kCodePageUtf8);
            // Cut through UTF-16 so the limit of 511 units never splits a UTF-8 sequence.
            text = platform::Utf16ToBytes(wide.data(), std::min<size_t>(wide.size(), 511),
                                          platform::kCodePageUtf8);
            SetError(text.c_str());
        }
        Enable(kChsGameRoot, true);
        if (g_coresLoaded) {
            UnloadEmulatorCores();
            g_coresLoaded = 0;
        }
        return true;
    }

    // Disabled until the worker or the error path enables it again.
    Enable(kChsGameRoot, false);
    UpdateImPresence(game ? game->gameId : -1, 1);
    // The channel already joined, for a built-in game: the window just closes without reloading.
    if (server && game && int32_t(server->channelId) == g_currentChannelId &&
        game->gameId != kCustomCatalogueId && !customSeries) {
        CloseChsGameWindow();
        return true;
    }
    if (g_currentChannelId != -1) {
        UnloadEmulatorCores();
        g_coresLoaded = 0;
        NetLeaveChannel(1, nullptr, nullptr, 0, kDefaultTimeout);
    }
    g_currentChannelId = -1;
    // Any value but -1 makes the update draw progress and makes Escape do nothing.
    g_loadAnimTick = 100;
    if (customSeries) {
        StartScanCoresThread(archive);
        return true;
    }
    // server is non-null on the paths below that use it, because outside the custom series the
    // check above demands one.
    CustomGameRecord* record = game->gameId == kCustomCatalogueId ? CustomRecordOf(*game) : nullptr;
    if (record && record->testState == 0) {
        StartTestGameThread(*game);
    } else if (record && record->testState == -1) {
        ShowMsgBox(FindWindow(kChsGameFrame), u"", u"游戏测试失败，重试？", nullptr, 0,
                   kMsgBoxOk | kMsgBoxExit, -1, -1, &ChsGameDlg::OnRetryTestAnswer,
                   reinterpret_cast<uintptr_t>(record));
    } else {
        StartLoadingWorker(*game, *server);
    }
    return true;
}

bool OnExit(const CEGUI::EventArgs&) {
    CloseChsGameWindow();
    return true;
}

// Keys other than Escape return false and pass on. Escape is swallowed in match-service mode and
// while loading; otherwise it presses Exit.
bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode != CEGUI::Key::Escape) return false;
    if (g_launchMode == kLaunchMatchService || g_loadAnimTick != -1) return true;
    FirePushed(kChsExitPath);
    return true;
}

bool OnServerDoubleClick(const CEGUI::EventArgs&) {
    FirePushed(kChsOkPath);
    return true;
}

// Only archives of the custom series can be confirmed by double click.
bool OnFileDoubleClick(const CEGUI::EventArgs&) {
    if (IsSeriesSelected(kCustomGamesTitle)) FirePushed(kChsOkPath);
    return true;
}

// Finds the game among the series' children, selects it quietly, and fires a click so its panel
// and servers refresh. Returns false when no series holds the id.
bool SelectGameById(int32_t gameId) {
    auto* tree = Find<CEGUI::Tree>(kChsGameTreePath);
    if (!tree) return false;
    for (CEGUI::TreeItem* series : g_seriesItems) {
        for (CEGUI::TreeItem* child : series->getItemList()) {
            auto* row = static_cast<const CatalogueRow*>(child->getUserData());
            if (!row || row->gameId != gameId) continue;
            // Selecting a series toggles it: an open one is left open, or its games
            // could not be selected.
            QuietSelect(tree, series);
            if (!series->getIsOpen()) FireSelectionChanged(tree);
            QuietSelect(tree, child);
            FireClick(kChsGameTreePath);
            return true;
        }
    }
    return false;
}

// Matches by channel id among the shown server items and selects that item alone.
bool SelectServerByChannel(uint32_t channelId) {
    auto* servers = Find<CEGUI::Listbox>(kChsServerListPath);
    if (!servers) return false;
    for (size_t i = 0; i < servers->getItemCount(); ++i) {
        auto* row = static_cast<const ChannelEntry*>(servers->getListboxItemFromIndex(i)->getUserData());
        if (!row || row->channelId != channelId) continue;
        servers->clearAllSelections();
        servers->setItemSelectState(i, true);
        FireClick(kChsServerListPath);
        return true;
    }
    return false;
}

// Among the first three server items, picks the one with the smallest counter2 read as a signed
// 16-bit value, the earlier one winning a tie; counters 30, 12 and 20 pick the second. The result
// is -1 when there is none, so a full uint32 channel id still fits.
int64_t PickLightestServer() {
    auto* servers = Find<CEGUI::Listbox>(kChsServerListPath);
    if (!servers) return -1;
    const ChannelEntry* best = nullptr;
    for (size_t i = 0; i < 3 && i < servers->getItemCount(); ++i) {
        auto* row = static_cast<const ChannelEntry*>(servers->getListboxItemFromIndex(i)->getUserData());
        if (row && (!best || int16_t(row->counter2) < int16_t(best->counter2))) best = row;
    }
    return best ? int64_t(best->channelId) : -1;
}

// The flag is reset when the window opens, so OK is pressed at most once per window.
void PressOkOnce() {
    if (!g_okPressedOnce) FirePushed(kChsOkPath);
    g_okPressedOnce = 1;
}

// Every 500 ms in match-service mode. The game is selected from the API's game id until the
// selection holds, and chosen again if it is lost. Player 0 takes the lightest server and records
// it in the team info. Player 1 takes the server recorded in the fetched team info. Once a server
// has been selected, OK is pressed once.
void AutoSelectTick(TimerArg) {
    if (!g_autoGameChosen && SelectGameById(g_apiGameInfo.gameId)) g_autoGameChosen = 1;
    if (!GetSelectedGame()) {
        g_autoGameChosen = 0;
        return;
    }
    int64_t channel = -1;
    if (g_launchPlayerIndex == 0)
        channel = PickLightestServer();
    else if (g_launchPlayerIndex == 1 && FetchTeamInfo())
        channel = uint32_t(g_teamMatchInfo.channelServerId);
    if (channel != -1 && SelectServerByChannel(uint32_t(channel))) {
        g_autoServerChosen = 1;
        if (g_launchPlayerIndex == 0) g_teamMatchInfo.channelServerId = int32_t(channel);
    }
    if (g_autoServerChosen) {
        PressOkOnce();
        g_autoSelected = 1;
    }
}

}  // namespace ChsGameDlg

namespace {

// Skips a window that is not found.
template <typename Handler>
void Subscribe(const char* path, const CEGUI::String& event, Handler handler) {
    if (CEGUI::Window* w = FindWindow(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

}  // namespace

// The configured link buttons of the chooser; the flag is set while they exist.
static LinkButtonPanel g_chooserLinkPanel;
// Keeps Create and Destroy paired across repeated opens and closes.
static uint8_t g_linkPanelShown = 0;

// Does nothing if the window is already open; CEGUI exceptions while loading are logged and abort
// the open. The imageset is loaded only once per window life. The channel window stays disabled
// until ReturnFromChooser. The link panel is created only when the online configuration is loaded.
void CreateChsGameWindow() {
    CEGUI::Window* root = RootWindow();
    if (!root || root->isChild(kChsGameRoot)) return;
    CEGUI::Window* dlg = nullptr;
    try {
        if (!g_imagesetLoaded) {
            CEGUI::ImageManager::getSingleton().loadImageset(kImageset);
            g_imagesetLoaded = true;
        }
        dlg = LoadLayoutUnder(root, kLayout);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreateChsGameWindow()");
        return;
    }
    if (!dlg) return;
    ChsGameDlg::BuildGameLists(true, nullptr);
    ExtendGameIndex();
    Subscribe(kChsServerListPath, CEGUI::Window::EventMouseDoubleClick, &ChsGameDlg::OnServerDoubleClick);
    Subscribe(kChsFileListPath, CEGUI::Window::EventMouseDoubleClick, &ChsGameDlg::OnFileDoubleClick);
    if (CEGUI::Window* channel = FindWindow(kChannelRoot)) channel->setEnabled(false);
    dlg->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&ChsGameDlg::OnKeyDown));
    dlg->activate();
    if (OnlineConfigManager::Instance().loaded.load() && !g_linkPanelShown) {
        g_chooserLinkPanel.Create(dlg, kChsGameRoot);
        g_linkPanelShown = 1;
    }
    Subscribe(kChsExitPath, CEGUI::PushButton::EventClicked, &ChsGameDlg::OnExit);
    Subscribe(kChsOkPath, CEGUI::PushButton::EventClicked, &ChsGameDlg::OnOk);
    Subscribe(kChsDownloadPath, CEGUI::PushButton::EventClicked, &ChsGameDlg::OnDownloadClicked);

    // List ticks are cleared only when no channel has been joined, which makes every list due at
    // once. Inside a channel, recent lists are not asked for again.
    for (uint32_t i = 0; i <= kGameIndexCount; ++i) {
        g_listArrived[i] = 0;
        g_listPending[i] = 0;
        if (g_currentChannelId == -1) g_lastListTick[i] = 0;
    }
    g_loadAnimTick = -1;
    g_okPressedOnce = 0;
    AddTimer(&ChsGameDlg::UpdateChsGameState, 0, 100, 0, 0);
    g_coresLoaded = 0;
    // The auto-select timer drives the window, which stays hidden with OK and Exit disabled.
    if (g_launchMode == kLaunchMatchService) {
        AddTimer(&ChsGameDlg::AutoSelectTick, 0, 500, 0, 0);
        Enable(kChsOkPath, false);
        Enable(kChsExitPath, false);
        dlg->setVisible(false);
    }
}

// Closing goes through ReturnFromChooser; DiscardChsGameWindow alone tears down without changing
// windows.
void CloseChsGameWindow() {
    if (!IsChsGameWindowOpen()) return;
    DiscardChsGameWindow();
    ReturnFromChooser();
}

// Removes this window's timers and clears the item lists before the windows they describe are
// destroyed, then saves play counts and custom games. The pending and arrived flags are cleared so
// no old request or arrival carries over.
void DiscardChsGameWindow() {
    if (g_linkPanelShown) {
        g_chooserLinkPanel.Destroy();
        g_linkPanelShown = 0;
    }
    for (uint32_t i = 0; i <= kGameIndexCount; ++i) {
        g_listArrived[i] = 0;
        g_listPending[i] = 0;
    }
    RemoveTimer(&ChsGameDlg::UpdateChsGameState, 0);
    RemoveTimer(&ChsGameDlg::AutoSelectTick, 0);
    RemoveTimer(&ChsGameDlg::InjectLoadResult, 0);
    g_seriesItems.clear();
    g_serverRows.clear();
    CEGUI::Window* root = RootWindow();
    if (!root || !root->isChild(kChsGameRoot)) return;
    CEGUI::Window* dlg = root->getChild(kChsGameRoot);
    dlg->activate();
    root->removeChild(dlg);
    CEGUI::WindowManager::getSingleton().destroyWindow(dlg);
    if (g_imagesetLoaded) {
        CEGUI::ImageManager::getSingleton().destroyImageCollection(kImagesetName);
        g_imagesetLoaded = false;
    }
    SavePlayCounts();
    SaveCustomGames();
    g_coresLoaded = 0;
}

namespace {

// Back in a channel, its window is re-enabled and its state reset; otherwise the channel window is
// closed and the login window opened.
void ReturnFromChooser() {
    if (g_currentChannelId != -1) {
        if (CEGUI::Window* channel = FindWindow(kChannelRoot)) channel->setEnabled(true);
        ResetChannelState();
    } else {
        CloseChannelWindow();
        CreateLoginWindow();
    }
}

}  // namespace
