/*
 * Appends the chooser's channels in a fixed order, setting at most one challenge field on the
 * channel just added.
 */
#include "stubs/platform-server/ChooserChannels.h"

namespace stub {

void AppendChooserChannels(std::vector<StubChannel>& channels) {
    // The returned pointer is used at once, because the next push_back may move the vector's
    // storage.
    auto add = [&](uint32_t game, uint32_t id, const char16_t* name, uint16_t users, uint16_t load) {
        StubChannel c;
        c.gameId = game;
        c.channelId = id;
        c.name = name;
        c.counter1 = users;
        c.counter2 = load;
        c.roomSize = 2;
        channels.push_back(c);
        return &channels.back();
    };
    add(kStandInKof98, 111, u"拳皇频道", 20, 150);
    add(kStandInKof98, 112, u"验证频道", 4, 90)->namedCode = 8642;
    add(kStandInKof98, 113, u"图片验证频道", 2, 60)->pictureCode = 1357;
    add(kStandInKof98, 114, u"补丁频道#patch#", 9, 120);
    add(kStandInKof97, 115, u"九七频道", 6, 40);
    add(kStandInKof97, 116, u"无尽验证频道", 1, 300)->codeNeverPasses = true;
    // The never-passing channel also needs a nonzero named code so that its code challenge starts.
    channels.back().namedCode = 1;
    add(kStandInCustomGames, 902, u"自定义频道", 1, 10);
}

}  // namespace stub
