// Two user panels drawn for real under Xvfb: one with a built-in avatar, one with a picture
// that a refresh downloaded from the stand-in site. The frame is kept as avatar_panels.png in
// the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <curl/curl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/web-server/AvatarBase.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/AvatarSite.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace {

namespace fs = std::filesystem;

// A 64 x 64 picture no built-in tile looks like: orange with a white diagonal band.
std::string Picture() {
    // Builds the raw PNG scanlines: each of the 64 rows starts with a zero filter byte and then
    // holds 64 four-byte pixels, so rows ends up 64 * (1 + 256) = 16448 bytes long.
    const int size = 64;
    std::string rows;
    for (int y = 0; y < size; ++y) {
        rows += '\0';
        for (int x = 0; x < size; ++x) {
            // A pixel is in the band when it lies fewer than 8 columns from the diagonal, so the
            // band is 15 pixels wide on inner rows; row 10, for example, covers x = 3 to 17.
            const bool band = std::abs(x - y) < 8;
            rows += band ? "\xFF\xFF\xFF\xFF" : std::string("\xF0\x80\x20\xFF", 4);
        }
    }
    // Each PNG chunk is the data length as four big-endian bytes, then the four-letter type, the
    // data, and a CRC-32 over type plus data; for IEND the data is empty, so its length field is
    // zero.
    auto chunk = [](const char* type, const std::string& data) {
        std::string out;
        const uint32_t n = uint32_t(data.size());
        // Shifts of 24, 16, 8 and 0 emit the most significant byte first, as PNG requires.
        for (int s = 24; s >= 0; s -= 8) out += char(n >> s);
        const std::string body = std::string(type, 4) + data;
        out += body;
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        for (int s = 24; s >= 0; s -= 8) out += char(crc >> s);
        return out;
    };
    std::string header;
    // Width, then height, each as four big-endian bytes; both are 64.
    for (uint32_t v : {uint32_t(size), uint32_t(size)})
        for (int s = 24; s >= 0; s -= 8) header += char(v >> s);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    // compressBound gives zlib's worst-case output size, so packed is allocated at that size;
    // compress then writes the real length back into packedSize, and the resize trims the unused
    // tail.
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    packed.resize(packedSize);
    // The eight-byte PNG signature comes first, then the chunks in the order IHDR, IDAT, IEND.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// The record is zeroed first, so every field not set here is zero and the rest of the name buffer
// terminates the copied name; copy lengths are characters times two bytes, so the two-character
// name and title each take 4 bytes.
UserInfo User(uint32_t id, const char16_t* name, AvatarStyle look, uint32_t level) {
    UserInfo info;
    std::memset(&info, 0, sizeof info);
    info.userId = id;
    std::memcpy(info.name, name, std::char_traits<char16_t>::length(name) * 2);
    std::memcpy(info.level.title, u"新手", 4);
    info.avatar = look;
    info.level.level = level;
    info.level.experience = 1200;
    info.record.wins = 12;
    info.record.losses = 3;
    return info;
}

// Returns the on-screen outer rectangle of the window found at the given path.
CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

TEST(AvatarPanelsOnScreen, BuiltInAndDownloadedAvatars) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));

    webstub::WebServer site;
    ASSERT_TRUE(site.Start());
    const fs::path folder =
        testsupport::DownloadAvatars(site, "avatar-panels", {webstub::Picture(70, "faces\\hero.png", Picture())});
    ASSERT_TRUE(fs::exists(folder / "hero.png"));

    // Captured before any panel exists, as the baseline that each avatar area is compared against
    // below.
    const testsupport::Screenshot empty = gui.Frame();
    CEGUI::WindowManager& windows = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* left = windows.createWindow("DefaultWindow", "PanelA");
    CEGUI::Window* right = windows.createWindow("DefaultWindow", "PanelB");
    // Areas are (left, top, right, bottom) pixel offsets: the left panel spans x 60 to 300 and the
    // right one x 400 to 640, so the two avatars never share pixels.
    left->setArea(CEGUI::URect({0, 60}, {0, 80}, {0, 300}, {0, 230}));
    right->setArea(CEGUI::URect({0, 400}, {0, 80}, {0, 640}, {0, 230}));
    RootWindow()->addChild(left);
    RootWindow()->addChild(right);
    const UserInfo builtIn = User(10010, u"阿强", AvatarStyle{0, 4, 2, 7}, 20);
    // The last style value, 70, is the index the downloaded picture was listed under.
    const UserInfo downloaded = User(10011, u"小明", AvatarStyle{1, 1, 3, 70}, 5);
    ShowUserInfoPanel(left, &builtIn);
    // A downloaded picture loads from the image-set folder the refresh wrote.
    auto* resources = static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
    const CEGUI::String shipped = resources->getResourceGroupDirectory("imagesets");
    // The image-set directory is switched only while the right panel is built and is restored
    // straight after, so the left panel still loads from the shipped directory.
    resources->setResourceGroupDirectory("imagesets", (folder.string() + "/").c_str());
    ShowUserInfoPanel(right, &downloaded);
    resources->setResourceGroupDirectory("imagesets", shipped);
    const char* heroPath = "PanelB/UserInfo/Ava/Avatar/Background/Frame/Character";
    EXPECT_EQ(std::string(FindWindow(heroPath)->getProperty("Image").c_str()), "faces\\hero.png");

    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/avatar_panels.png"));
    // For each avatar, more than a quarter of its area must differ from the empty frame; a 64 by
    // 64 area, for instance, needs over 1024 changed pixels.
    for (const char* path : {"PanelA/UserInfo/Ava/Avatar/Background/Frame/Character", heroPath}) {
        const CEGUI::Rectf r = AreaOf(path);
        ASSERT_GT(r.getWidth(), 0) << path;
        EXPECT_GT(shot.CountDifferent(empty, int(r.left()), int(r.top()), int(r.right()), int(r.bottom())),
                  int(r.getWidth() * r.getHeight() / 4))
            << path;
    }
    // The downloaded picture itself is drawn: orange where the band is not.
    const CEGUI::Rectf hero = AreaOf(heroPath);
    // Samples 80% across and 20% down; in a 64 by 64 picture that is about (51, 12), 39 columns
    // from the diagonal and well outside the band. The band's bytes are all high, so the second
    // check fails on it.
    const uint32_t pixel = shot.Pixel(int(hero.left() + hero.getWidth() * 0.8f), int(hero.top() + hero.getHeight() * 0.2f));
    EXPECT_GT(pixel >> 24, 0xC0u) << std::hex << pixel;
    EXPECT_LT((pixel >> 8) & 0xFF, 0x60u) << std::hex << pixel;

    // Cleanup stops the server, clears the avatar folder setting, deletes the downloaded files,
    // then releases curl's global state.
    site.Stop();
    SetAvatarImageFolder("");
    fs::remove_all(folder);
    curl_global_cleanup();
}

}  // namespace
