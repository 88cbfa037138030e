/*
 * Registers the instant-message handlers and fills them for the local run: the friend 10100 plus
 * every account of the default account script, each made a friend of 10100, which is set online
 * and given a greeting and an answer prefix.
 */
#include "stubs/platform-server/LocalRunFriends.h"

#include "stubs/platform-server/AccountHandlers.h"

namespace stub {

std::shared_ptr<ImService> RegisterLocalRunIm(PlatformServer& server) {
    auto im = RegisterImHandlers(server);
    im->AddAccount(kLocalRunFriendId, u"小林");
    for (const StubAccount& a : DefaultAccountScript().accounts) {
        im->AddAccount(a.userId, a.user, 1000);
        im->MakeFriends(a.userId, kLocalRunFriendId);
    }
    im->SetPresence(kLocalRunFriendId, 1, 0xFFFFFFFFu);
    im->SetChattyFriend(kLocalRunFriendId, u"你好！我是小林，有空一起玩吧。", u"收到：");
    return im;
}

}  // namespace stub
