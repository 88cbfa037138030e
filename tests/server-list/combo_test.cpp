// The login window's server combo on CEGUI's Null renderer: items in list order with a gap,
// their user data the entry index, and the ping texts.
#include <gtest/gtest.h>

#include "tests/support/NullGui.h"
#include "ui/entry/ServerList.h"

namespace {

using testsupport::NullGuiTest;
using testsupport::Utf8;

// Builds the window chain that FillServerCombo and RefreshServerPingTexts look up: a ServerList
// combobox inside a LoginDlg window, which sits inside another LoginDlg under the root. It also
// wipes the shared server list around each test, so one test's entries never show in another's
// combo.
class ServerCombo : public NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        auto& wm = CEGUI::WindowManager::getSingleton();
        CEGUI::Window* dlg = wm.createWindow("DefaultWindow", "LoginDlg");
        CEGUI::Window* inner = wm.createWindow("DefaultWindow", "LoginDlg");
        combo = static_cast<CEGUI::Combobox*>(wm.createWindow("TaharezLook/Combobox", "ServerList"));
        inner->addChild(combo);
        dlg->addChild(inner);
        gui.Root()->addChild(dlg);
        // The list is shared state, so it is only changed while holding its mutex. Every entry is
        // reset to a default ServerGroup, which leaves none of them in use.
        std::lock_guard<std::mutex> lock(ServerListLock());
        for (ServerGroup& g : g_serverList) g = ServerGroup();
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(ServerListLock());
        for (ServerGroup& g : g_serverList) g = ServerGroup();
        // SetUp leaves the selection alone, so it is reset here. The next test then starts with
        // entry 0 selected.
        g_selectedServerGroup = 0;
        NullGuiTest::TearDown();
    }
    CEGUI::Combobox* combo = nullptr;
};

TEST_F(ServerCombo, ListsEntriesInIndexOrderWithTheirTexts) {
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        // The entries sit at indexes 0, 3, 5 and 6, with gaps between them. The combo must skip
        // the unused entries, yet each item must still point back to its own entry.
        ServerGroup& proxy = g_serverList[0];  // no port yet
        proxy.SetName("\xb5\xe7\xd0\xc5");  // 电信 in the system code page
        proxy.inUse = 1;
        ServerGroup& measured = g_serverList[3];
        measured.SetName("fast");
        measured.port = 700;
        measured.ping = 37;
        measured.inUse = 1;
        ServerGroup& normal = g_serverList[5];
        normal.SetName("direct");
        normal.normalServer = 1;
        normal.port = 8000;
        normal.inUse = 1;
        ServerGroup& unmeasured = g_serverList[6];
        unmeasured.SetName("new");
        unmeasured.port = 900;
        unmeasured.inUse = 1;
        g_selectedServerGroup = 3;
    }
    FillServerCombo(0);
    // Only the four in-use entries become items. The unused entries 1, 2 and 4 are left out.
    ASSERT_EQ(combo->getItemCount(), 4u);
    // Names with a ping are followed by the time in three columns, so "fast" with 37 gives "fast
    // 37ms". An entry without a port shows "  ?ms". A normal server, and an entry with a port but
    // no ping set, show the bare name.
    const char* texts[] = {"电信   ?ms", "fast  37ms", "direct", "new"};
    const uintptr_t entries[] = {0, 3, 5, 6};
    for (size_t i = 0; i < 4; ++i) {
        CEGUI::ListboxItem* item = combo->getListboxItemFromIndex(i);
        EXPECT_EQ(item->getText(), Utf8(texts[i])) << i;
        // The ID is the item's position in the combo. The user data is the entry's index, so the
        // item at position 2 leads back to entry 5.
        EXPECT_EQ(item->getID(), i);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(item->getUserData()), entries[i]);
    }
    // The edit text follows g_selectedServerGroup. That is entry 3, which is the combo's second
    // item.
    EXPECT_EQ(combo->getText(), Utf8("fast  37ms"));

    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[3].ping = -1;
        g_serverList[0].inUse = 0;  // dropped: the items keep standing for their entries
    }
    // The refresh rewrites the existing items in place. A ping of -1 turns "fast" into "fast
    // ?ms". Entry 0 is no longer in use, but its item stays with its old text.
    RefreshServerPingTexts(0);
    EXPECT_EQ(combo->getListboxItemFromIndex(0)->getText(), Utf8("电信   ?ms"));
    EXPECT_EQ(combo->getListboxItemFromIndex(1)->getText(), Utf8("fast   ?ms"));
    EXPECT_EQ(combo->getText(), Utf8("fast   ?ms"));
}

// A refresh that finds the same texts leaves the GUI clean, so the main loop draws nothing
// for it; a changed ping dirties it.
TEST_F(ServerCombo, AnUnchangedRefreshLeavesTheGuiClean) {
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        ServerGroup& measured = g_serverList[1];
        measured.SetName("fast");
        measured.port = 700;
        measured.ping = 37;
        measured.inUse = 1;
        g_selectedServerGroup = 1;
    }
    FillServerCombo(0);
    CEGUI::GUIContext& context = gui.Context();
    CEGUI::System::getSingleton().renderAllGUIContexts();
    ASSERT_FALSE(context.isDirty());

    RefreshServerPingTexts(0);
    EXPECT_FALSE(context.isDirty());

    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[1].ping = 41;
    }
    RefreshServerPingTexts(0);
    EXPECT_TRUE(context.isDirty());
    EXPECT_EQ(combo->getListboxItemFromIndex(0)->getText(), Utf8("fast  41ms"));
    EXPECT_EQ(combo->getText(), Utf8("fast  41ms"));
}

TEST_F(ServerCombo, NothingHappensWithoutTheWindow) {
    CEGUI::WindowManager::getSingleton().destroyWindow(gui.Root()->getChild("LoginDlg"));
    FillServerCombo(0);
    RefreshServerPingTexts(0);
}

}  // namespace
