// The avatar widget and the user panel on the Null renderer, with the build's generated
// avatar image sets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/Checksums.h"
#include "tests/support/NullGui.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace {

using testsupport::Utf8;

// Each test starts with the avatar system initialised and the image record map emptied, so
// pictures registered by one test never reach another; TearDown clears g_avatarSyncing, which the
// second test sets to 1, so a failed assertion cannot leave lookups switched off.
class AvatarWidget : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        AvatarSystem::Init();
        // The record map is guarded by g_avatarLock, as the tests' own reads and writes of it are.
        std::lock_guard<std::mutex> lock(g_avatarLock);
        g_avatarImages.clear();
    }
    void TearDown() override {
        g_avatarSyncing = 0;
        NullGuiTest::TearDown();
    }
    CEGUI::Window* NewParent(const std::string& name) {
        // Window names must be unique under the window manager, which is why the table test
        // numbers its parents Seat0, Seat1 and so on.
        CEGUI::Window* w = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", Utf8(name));
        gui.Root()->addChild(w);
        return w;
    }
    static std::string Prop(CEGUI::Window* w, const char* name) { return w->getProperty(name).c_str(); }
    // "image frame background" of one of the widget's windows, flags as 0/1.
    static std::string Look(CEGUI::Window* w) {
        // Example: an image of "Avatar/frame1.png" with frame and background off reads
        // "Avatar/frame1.png 00"; an empty image with both flags on reads " 11".
        return Prop(w, "Image") + " " + (Prop(w, "FrameEnabled") == "true" ? "1" : "0") +
               (Prop(w, "BackgroundEnabled") == "true" ? "1" : "0");
    }
};

TEST_F(AvatarWidget, LooksChooseTheirPictures) {
    {
        std::lock_guard<std::mutex> lock(g_avatarLock);
        // Only character 53 has a record; the case with character 54 has none and gets an ordinary
        // image in place of a downloaded one.
        g_avatarImages["pics\\guide.png"] = AvatarImageRecord{53, 0x1234, 3, 0, "pics\\guide.png"};
    }
    struct Case {
        const char* what;
        uint8_t kind;
        int16_t character;
        uint16_t background, frame;
        int32_t level;
        const char *wantBackground, *wantFrame, *wantCharacter;
    } cases[] = {
        {"default look", 0, -1, 2, 3, 30, "AvaBgMel/backgrounddef.png 11", "Avatar/framedef.png 11",
         "AvatarAdd/avac_def.png 00"},
        {"no avatar", 0xFF, 5, 1, 1, 10, " 11", " 11", " 11"},
        {"level 0 leaves the character", 1, 0, 0, 0, 0, "AvaBgMel/background1.png 00", "Avatar/frame1.png 00",
         " 11"},
        {"level 52 leaves the character", 1, 0, 0, 0, 52, "AvaBgMel/background1.png 00", "Avatar/frame1.png 00",
         " 11"},
        {"level 51, kind 0: stage 3", 0, 2, 3, 5, 51, "AvaBgMelAdd/background1.png 00", "Avatar/frame6.png 00",
         "Avatar/avad3_3.png 00"},
        {"level 17 stage 1, 18 stage 2", 2, 18, 14, 4, 18, "AvaBgMelAdd/background12.png 00",
         "Avatar/frame5.png 00", "Avatar/avad19_2.png 00"},
        {"kind 1, added set; background 15 and frame 6 default", 1, 20, 15, 6, 40,
         "AvaBgMel/backgrounddef.png 11", "Avatar/framedef.png 11", "AvatarAdd/avac2_1.png 00"},
        {"downloaded picture without a record", 2, 54, 2, 2, 18, "AvaBgMel/background3.png 00",
         "Avatar/frame3.png 00", "Avatar/avad1_1.png 00"},
        {"downloaded picture", 1, 53, 0, 0, 5, "AvaBgMel/background1.png 00", "Avatar/frame1.png 00",
         "pics\\guide.png 00"},
        {"the same picture again", 0, 53, 0, 0, 50, "AvaBgMel/background1.png 00", "Avatar/frame1.png 00",
         "pics\\guide.png 00"},
    };
    // Each case gets a fresh parent, so no case sees the widget a previous one built.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEGUI::Window* parent = NewParent("Seat" + std::to_string(n++));
        CreateAvatarWindow(parent, c.kind, c.character, c.background, c.frame, c.level);
        // CreateAvatarWindow builds the chain Avatar/Background/Frame/Character under the parent,
        // and every look below is read from one of those three windows.
        ASSERT_TRUE(parent->isChild("Avatar/Background/Frame/Character"));
        EXPECT_EQ(Look(parent->getChild("Avatar/Background")), c.wantBackground);
        EXPECT_EQ(Look(parent->getChild("Avatar/Background/Frame")), c.wantFrame);
        EXPECT_EQ(Look(parent->getChild("Avatar/Background/Frame/Character")), c.wantCharacter);
    }
    // Two cases show picture 53, yet a single custom set and a use count of 1 are expected, so
    // showing the same picture again adds no second use.
    EXPECT_EQ(g_customAvatarSets.size(), 1u);
    EXPECT_EQ(g_customAvatarName, "pics\\guide.png");
    std::lock_guard<std::mutex> lock(g_avatarLock);
    EXPECT_EQ(g_avatarImages["pics\\guide.png"].inUse, 1u);
}

TEST_F(AvatarWidget, SecondCallReusesTheWidgetAndLookupGivesUpWhileSyncing) {
    CEGUI::Window* parent = NewParent("Seat");
    CreateAvatarWindow(parent, 1, 0, 0, 0, 1);
    // A second call on the same parent keeps its one child and only updates the images: the
    // character now follows the second call's value.
    CreateAvatarWindow(parent, 1, 1, 0, 0, 1);
    EXPECT_EQ(parent->getChildCount(), 1u);
    EXPECT_EQ(Prop(parent->getChild("Avatar/Background/Frame/Character"), "Image"), "Avatar/avac2_1.png");

    {
        std::lock_guard<std::mutex> lock(g_avatarLock);
        g_avatarImages["p\\x.png"] = AvatarImageRecord{60, 1, 3, 0, "p\\x.png"};
    }
    // While g_avatarSyncing is non-zero the lookup returns null, even for a record that exists.
    g_avatarSyncing = 1;
    EXPECT_EQ(FindAvatarImage(3, 60), nullptr);
    g_avatarSyncing = 0;
    // A successful lookup marks the record in use; the pointer stays valid afterwards because the
    // map is not changed again.
    AvatarImageRecord* found = FindAvatarImage(3, 60);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->inUse, 1u);
    // The same id with another first argument finds nothing, so both arguments must match the
    // record.
    EXPECT_EQ(FindAvatarImage(2, 60), nullptr);
    ReleaseAvatarImage(3, "p\\x.png");
    EXPECT_EQ(found->inUse, 0u);
}

UserInfo Record(uint32_t id, uint16_t gameKind) {
    UserInfo info;
    // Zeroing the whole record first leaves every text field ended by zeros and every number not
    // set below at 0.
    std::memset(&info, 0, sizeof info);
    info.userId = id;
    // Three char16_t cover the two characters and their terminating zero.
    std::memcpy(info.name, u"阿强", 3 * sizeof(char16_t));
    std::memcpy(info.level.title, u"新手", 3 * sizeof(char16_t));
    std::memcpy(info.teamName, u"红队", 3 * sizeof(char16_t));
    info.avatar = AvatarStyle{0, 4, 2, 7};  // kind, frame, background, character
    info.level.level = 3;
    info.level.experience = 120;
    // gameKind picks the panel's record lines: kind 1 shows the high score, kind 0 shows wins and
    // losses, as the cases below expect.
    info.record.recordKind = gameKind;
    info.record.wins = 7;
    info.record.losses = 2;
    info.record.highScore = 900;
    return info;
}

TEST_F(AvatarWidget, UserPanel) {
    // User id 0xFFFFFFFF is shown as an empty seat, the same as no record at all.
    const UserInfo score = Record(10010, 1), versus = Record(10011, 0), nobody = Record(0xFFFFFFFFu, 0);
    struct Case {
        const char* what;
        const UserInfo* info;
        const char *name, *title, *team, *game, *character;
    } cases[] = {
        {"no record", nullptr, "空缺", "", "", "", "AvatarAdd/avac_def.png"},
        {"score game", &score, "阿强", "新手", "红队", "等级 3 \n经验 120\n最高分 900\n", "Avatar/avad8_1.png"},
        {"versus game", &versus, "阿强", "新手", "红队", "等级 3\n经验 120\n胜 7 负 2\n", "Avatar/avad8_1.png"},
        {"no user", &nobody, "空缺", "", "", "", "AvatarAdd/avac_def.png"},
    };
    CEGUI::Window* parent = NewParent("RoomSeat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowUserInfoPanel(parent, c.info);
        // Repeated calls reuse the panel loaded for this parent, so the child count stays 1
        // through all four cases.
        ASSERT_EQ(parent->getChildCount(), 1u);  // loaded once for this parent
        CEGUI::Window* panel = FindWindow("RoomSeat/UserInfo");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(std::string(panel->getChild("UserName")->getText().c_str()), c.name);
        EXPECT_EQ(std::string(panel->getChild("Title")->getText().c_str()), c.title);
        EXPECT_EQ(std::string(panel->getChild("TeamName")->getText().c_str()), c.team);
        EXPECT_EQ(std::string(panel->getChild("GameInfo")->getText().c_str()), c.game);
        EXPECT_EQ(Prop(panel->getChild("Ava/Avatar/Background/Frame/Character"), "Image"), c.character);
    }
    // The look's fields in their order: kind, character from the third style, background from
    // the first, frame from the second.
    ShowUserInfoPanel(parent, &score);
    EXPECT_EQ(Prop(FindWindow("RoomSeat/UserInfo/Ava/Avatar/Background"), "Image"), "AvaBgMelAdd/background2.png");
    EXPECT_EQ(Prop(FindWindow("RoomSeat/UserInfo/Ava/Avatar/Background/Frame"), "Image"), "Avatar/frame3.png");
    // With no parent the call must return without touching any window; reaching the end of the
    // test is the check.
    ShowUserInfoPanel(nullptr, &score);  // nothing without a parent
}

}  // namespace

namespace {

// CheckFileCrc returns 1 only when the named path is a readable file whose bytes have the given
// checksum, and 0 otherwise.
TEST(CheckFileCrc, MatchesOnlyAWholeReadableFileWithThatChecksum) {
    const std::string dir = ::testing::TempDir() + "/crc_check";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/pic.tga";
    const std::string body = "123456789";
    { std::ofstream(file, std::ios::binary) << body; }
    const uint32_t crc = Crc32(body.data(), int32_t(body.size()));
    EXPECT_EQ(CheckFileCrc(file, crc), 1);
    // Flipping the lowest bit is enough for a mismatch.
    EXPECT_EQ(CheckFileCrc(file, crc ^ 1u), 0);
    EXPECT_EQ(CheckFileCrc(dir + "/missing.tga", crc), 0);
    EXPECT_EQ(CheckFileCrc(dir, crc), 0);  // a folder is not a file
    { std::ofstream(file, std::ios::binary | std::ios::trunc); }
    EXPECT_EQ(CheckFileCrc(file, 0u), 1);  // an empty file has checksum 0
}

}  // namespace
