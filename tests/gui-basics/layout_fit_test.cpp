// Every shipped layout at the window size the settings ship (800 x 600), on the Null renderer:
// each control, shown or hidden at load (the code shows the hidden ones later), lies whole
// inside the main window and inside every window that holds it, also where a layout is loaded
// into a panel of another; and no two controls that the user clicks cover one another while
// both are shown.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/GuiSetup.h"
#include "tests/support/LayoutChecks.h"
#include "stubs/web-server/WebLinksSite.h"
#include "tests/support/NullGui.h"
#include "ui/SpinnerLayout.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ExpectInside;
using testsupport::NullGui;
using testsupport::Overlaps;

std::vector<std::string> ShippedLayouts() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(testsupport::GuiDataDir() + "layouts"))
        if (entry.path().extension() == ".layout") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LayoutFit : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        // The image sets the windows load before their layouts.
        static bool loaded = false;
        if (!loaded) {
            for (const auto& entry : fs::directory_iterator(testsupport::GuiDataDir() + "imagesets")) {
                if (entry.path().extension() != ".imageset") continue;
                try {
                    CEGUI::ImageManager::getSingleton().loadImageset(entry.path().filename().string().c_str());
                } catch (const CEGUI::Exception&) {
                }
            }
            loaded = true;
        }
    }
    CEGUI::Window* Load(const std::string& file, CEGUI::Window* parent) {
        CEGUI::Window* root = nullptr;
        try {
            root = LoadLayoutWithSpinners(file.c_str());
        } catch (const CEGUI::Exception& e) {
            ADD_FAILURE() << file << ": " << e.getMessage().c_str();
            return nullptr;
        }
        parent->addChild(root);
        return root;
    }
};

TEST_F(LayoutFit, TheShippedWindowSizeIs800By600) {
    EXPECT_EQ(NullGui::kWidth, 800.0f);
    EXPECT_EQ(NullGui::kHeight, 600.0f);
    EXPECT_EQ(gui.Root()->getPixelSize(), CEGUI::Sizef(800, 600));
}

TEST_F(LayoutFit, EveryControlOfEveryLayoutLiesInsideTheWindow) {
    const std::vector<std::string> layouts = ShippedLayouts();
    ASSERT_GE(layouts.size(), 20u);
    for (const std::string& file : layouts) {
        CEGUI::Window* root = Load(file, gui.Root());
        if (!root) continue;
        ExpectInside(root, file);
        gui.Reset();
    }
}

// Layouts that the windows load into a panel of their own layout.
TEST_F(LayoutFit, PanelsLoadedIntoOtherLayoutsFitTheirPanels) {
    const struct {
        const char* host;
        const char* panel;  // under the host layout's root
        const char* layout;
    } cases[] = {
        {"Channel.layout", "Avatar", "userinfo.layout"},
        {"Channel.layout", "Avatar2", "userinfo.layout"},
        {"Channel.layout", "IMList", "IMList.layout"},
        {"Channel.layout", "IMCtrl", "IMCtrl.layout"},
        {"Channel.layout", "IMChatMsg", "IMChatBox.layout"},
        {"Room.layout", "IMChat/IMList", "IMList.layout"},
        {"Room.layout", "IMChat/IMCtrl", "IMCtrl.layout"},
        {"Room.layout", "IMChat/IMChatBox", "IMChatBox.layout"},
        {"Room.layout", "PlayersWindow/Player1/Ava", "avatar.layout"},
        {"ingamevs.layout", "IMChat/IMList", "IMList.layout"},
        {"ingamevs.layout", "IMChat/IMCtrl", "IMCtrl.layout"},
        {"ingamevs.layout", "IMChat/IMChatBox", "IMChatBox.layout"},
        {"ingamevs.layout", "Avatar1", "avatar.layout"},
        {"netrpl.layout", "IMChat/IMList", "IMList.layout"},
        {"netrpl.layout", "IMChat/IMCtrl", "IMCtrl.layout"},
        {"netrpl.layout", "IMChat/IMChatBox", "IMChatBox.layout"},
        {"netrpl.layout", "NetRpl/Avatar1", "avatar.layout"},
        {"rpllist.layout", "IMChat/IMList", "IMList.layout"},
        {"rpllist.layout", "IMChat/IMCtrl", "IMCtrl.layout"},
        {"rpllist.layout", "IMChat/IMChatBox", "IMChatBox.layout"},
    };
    for (const auto& c : cases) {
        CEGUI::Window* host = Load(c.host, gui.Root());
        ASSERT_NE(host, nullptr) << c.host;
        ASSERT_TRUE(host->isChild(c.panel)) << c.host << " " << c.panel;
        CEGUI::Window* panel = host->getChild(c.panel);
        CEGUI::Window* part = Load(c.layout, panel);
        if (part) ExpectInside(panel, std::string(c.host) + " " + c.panel + " <- " + c.layout);
        gui.Reset();
    }
}

// Where two controls share a place the code shows one at a time (those are hidden in the
// layouts that the code does not switch at creation); dialogs and panels must not stack the
// controls they show together.
TEST_F(LayoutFit, ShownControlsDoNotCoverOneAnother) {
    const std::set<std::string> switchedByTheirWindows = {"Channel.layout"};  // the lobby test checks its panes
    for (const std::string& file : ShippedLayouts()) {
        if (switchedByTheirWindows.count(file)) continue;
        CEGUI::Window* root = Load(file, gui.Root());
        if (!root) continue;
        for (const std::string& pair : Overlaps(root)) ADD_FAILURE() << file << ": " << pair << " overlap";
        gui.Reset();
    }
}

// The stand-in site places its link buttons (relative to the window that holds them) where
// the login window, the chooser and the lobby have none of their own controls.
TEST_F(LayoutFit, TheStandInSitesLinksLeaveEveryControlFree) {
    const webstub::WebLinksSite site;
    ASSERT_FALSE(site.links.empty());
    for (const char* layout : {"logindlg.layout", "ChsGame.layout", "Channel.layout"}) {  // links on the root
        CEGUI::Window* root = Load(layout, gui.Root());
        ASSERT_NE(root, nullptr);
        std::vector<CEGUI::Window*> controls;
        testsupport::Collect(root, controls);
        for (size_t i = 0; i < site.links.size(); ++i) {
            float l = 0, t = 0, r = 0, b = 0;
            ASSERT_EQ(std::sscanf(site.links[i].pos.c_str(), "%f,%f,%f,%f", &l, &t, &r, &b), 4);
            CEGUI::Window* link = root->createChild("TaharezLook/ImageButton", "Link" + std::to_string(i));
            link->setArea(CEGUI::URect(CEGUI::UDim(l, 0), CEGUI::UDim(t, 0), CEGUI::UDim(r, 0), CEGUI::UDim(b, 0)));
            const CEGUI::Rectf area = link->getUnclippedOuterRect().get();
            EXPECT_TRUE(testsupport::Inside(area, CEGUI::Rectf(0, 0, NullGui::kWidth, NullGui::kHeight))) << layout;
            for (CEGUI::Window* c : controls) {
                if (!testsupport::TakesInput(c) && c->getType() != "TaharezLook/StaticText") continue;
                const CEGUI::Rectf both = area.getIntersection(testsupport::ClosedArea(c));
                EXPECT_FALSE(both.getWidth() > 0 && both.getHeight() > 0)
                    << layout << ": link " << i << " over " << testsupport::PathOf(c);
            }
        }
        gui.Reset();
    }
}

}  // namespace
