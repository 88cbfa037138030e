// The link buttons and the activity window over the lobby, and the Brix download window,
// drawn for real under Xvfb from the stand-in site's pictures. The frames are kept as
// weblinks_lobby.png and weblinks_download.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <algorithm>

#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "tests/weblinks/WebLinksTestUtil.h"
#include "web/ActivityDlg.h"
#include "web/CompanionPrograms.h"
#include "web/LinkButtonPanel.h"

namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

Rgb ColourAt(const testsupport::Screenshot& shot, const char* path, float x, float y) {
    CEGUI::Window* w = FindWindow(path);
    if (!w) return {-1, -1, -1};
    const CEGUI::Rectf r = w->getUnclippedOuterRect().get();
    const uint32_t p = shot.Pixel(int(r.left() + r.getWidth() * x), int(r.top() + r.getHeight() * y));
    return {int(p >> 24), int((p >> 16) & 0xFF), int((p >> 8) & 0xFF)};
}

TEST(WebLinksOnScreen, LobbyLinksActivityWindowAndDownloadWindow) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    wltest::ProgramFolder folder;
    folder.Make();
    auto* resources = static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
    resources->setResourceGroupDirectory("imagesets", (folder.dir / "guidata/imagesets/").string());
    fs::create_directory_symlink(fs::path(TOLVEX_BIN_DIR) / "guidata/layouts", "guidata/layouts");
    wltest::CopyShippedImagesets();
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());

    CEGUI::Window* root = FindWindow("");
    ASSERT_NE(root, nullptr);
    CEGUI::Window* lobby = root->createChild("TaharezLook/StaticImage", "Channel");
    lobby->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
    LinkButtonPanel panel;
    panel.Create(lobby, "Channel");
    CreateActivityWindow();
    ASSERT_NE(FindWindow("Channel/ActivityDlg"), nullptr);
    const testsupport::Screenshot lobbyShot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(lobbyShot, TOLVEX_TEST_TMP "/weblinks_lobby.png"));
    // The link buttons show the site's pictures, a blue, a green and an orange face each with
    // a white sign in the middle; the activity window its red background (below its buttons)
    // and its orange-red buttons.
    const Rgb blue = ColourAt(lobbyShot, "Channel/TvxLinks0", 0.12f, 0.75f);
    EXPECT_GT(blue.b, blue.r + 60);
    const Rgb green = ColourAt(lobbyShot, "Channel/TvxLinks1", 0.12f, 0.75f);
    EXPECT_GT(green.g, green.r + 60);
    const Rgb orange = ColourAt(lobbyShot, "Channel/TvxLinks2", 0.12f, 0.75f);
    EXPECT_GT(orange.r, orange.b + 60);
    for (const char* link : {"Channel/TvxLinks0", "Channel/TvxLinks1", "Channel/TvxLinks2"}) {
        const Rgb sign = ColourAt(lobbyShot, link, 0.5f, 0.5f);
        EXPECT_GT(std::min({sign.r, sign.g, sign.b}), 200) << link;
    }
    const Rgb back = ColourAt(lobbyShot, "Channel/ActivityDlg/ActivityDlg", 0.5f, 0.85f);
    EXPECT_GT(back.r, back.b + 60);
    const Rgb act = ColourAt(lobbyShot, "Channel/ActivityDlg/ActivityDlg/TvxAct0", 0.5f, 0.5f);
    EXPECT_GT(act.r, act.b + 60);

    CloseActivityWindow();
    panel.Destroy();
    CreateBrixDlWindow();
    ASSERT_NE(FindWindow("Channel/BrixDl"), nullptr);
    const testsupport::Screenshot download = gui.Frame();
    EXPECT_TRUE(gui.SavePng(download, TOLVEX_TEST_TMP "/weblinks_download.png"));
    const Rgb dl = ColourAt(download, "Channel/BrixDl/Back", 0.05f, 0.9f);  // clear of the texts
    EXPECT_GT(dl.b, dl.r + 30);
    CloseBrixDlWindow();

    resources->setResourceGroupDirectory("imagesets", std::string(TOLVEX_BIN_DIR) + "/guidata/imagesets/");
    folder.Remove(::testing::Test::HasFailure());
    FreeTimers();
}

}  // namespace
