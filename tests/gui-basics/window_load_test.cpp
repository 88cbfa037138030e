// Opening window parts on the Null renderer: a layout added where its window is open
// already, a layout that cannot load, and images made from picture files, each opened
// and dropped again.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <string>

#include "shell/WindowLoad.h"
#include "tests/support/NullGui.h"

namespace {

size_t WindowCount() {
    size_t n = 0;
    for (auto it = CEGUI::WindowManager::getSingleton().getIterator(); !it.isAtEnd(); ++it) ++n;
    return n;
}

bool LoggedException(const testsupport::NullGui& gui) {
    for (const std::string& line : gui.LogLines())
        if (line.find("Exception") != std::string::npos) return true;
    return false;
}

class WindowLoad : public testsupport::NullGuiTest {};

TEST_F(WindowLoad, ASecondLayoutOfAnOpenWindowLeavesNothingBehind) {
    CEGUI::Window* parent = gui.Root()->createChild("DefaultWindow", "Host");
    const size_t before = WindowCount();
    gui.ClearLog();
    CEGUI::Window* first = LoadLayoutUnder(parent, "TLMsgBox.layout");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getParent(), parent);
    const size_t open = WindowCount();
    EXPECT_GT(open, before);
    EXPECT_EQ(LoadLayoutUnder(parent, "TLMsgBox.layout"), nullptr);
    EXPECT_EQ(WindowCount(), open) << "the second tree is gone";
    EXPECT_EQ(parent->getChild(first->getName()), first);
    EXPECT_FALSE(LoggedException(gui));

    // A layout that cannot load throws and leaves no window; without a parent nothing loads.
    EXPECT_THROW(LoadLayoutUnder(parent, "no-such.layout"), CEGUI::Exception);
    EXPECT_EQ(WindowCount(), open);
    EXPECT_EQ(LoadLayoutUnder(nullptr, "TLMsgBox.layout"), nullptr);
    EXPECT_EQ(WindowCount(), open);
}

TEST_F(WindowLoad, AnImageFromAFileComesBackAfterEachDrop) {
    CEGUI::Renderer* renderer = CEGUI::System::getSingleton().getRenderer();
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    gui.ClearLog();
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        AddImageFromFile("advert.png", "NetRpl.png");
        AddImageFromFile("advert.png", "NetRpl.png");  // defined already: kept
        EXPECT_TRUE(images.isDefined("advert.png"));
        EXPECT_TRUE(renderer->isTextureDefined("advert.png"));
        DestroyImageFromFile("advert.png");
        EXPECT_FALSE(images.isDefined("advert.png"));
        EXPECT_FALSE(renderer->isTextureDefined("advert.png"));
    }
    // A texture that an image dropped the plain way left behind does not stand in the way.
    images.addFromImageFile("advert.png", "NetRpl.png");
    images.destroy("advert.png");
    AddImageFromFile("advert.png", "NetRpl.png");
    EXPECT_TRUE(images.isDefined("advert.png"));
    DestroyImageFromFile("advert.png");
    DestroyImageFromFile("advert.png");  // gone already: harmless
    EXPECT_FALSE(LoggedException(gui));
}

}  // namespace
