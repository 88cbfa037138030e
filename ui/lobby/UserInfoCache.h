// The process-wide cache of users' records (MsgUserInfo replies) and the panel that shows
// one record: name, avatar, title, team and game record.
//
// Windows ask with GetUserInfo from the main thread; a cached user is answered at once on
// the caller's thread, any other is asked of the server and answered on the network thread.
// Lock order everywhere: the network lock, then the cache lock; a callback runs holding
// both and must not touch windows when it runs on the network thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ReplyRecords.h"  // UserInfo

namespace CEGUI {
class Window;
}

// The cache keeps the latest this many records, dropping the oldest: more users than a
// player meets in a session (the lobby empties it at each entry), while a server that names
// new users without end cannot grow it further.
constexpr size_t kUserInfoCacheCap = 2000;

// result 0: the record is valid; otherwise it must not be used. `context` is the
// requester's context blob as it gave it, or null.
using UserInfoCallback = void (*)(uint32_t result, const uint8_t* context, UserInfo info);

// Start-up and shutdown: both empty the cache.
void InitUserInfoCache();
void FreeUserInfoCache();
// Empties the cache; 0.
uint32_t ClearUserInfoCache();

// A hit (only with a callback) calls back at once and gives 0; otherwise RequestUserInfo.
uint32_t GetUserInfo(uint32_t userId, UserInfoCallback callback, const uint8_t* context);
// Asks the server; NetGetUserInfo's result. A request that could not be sent calls nothing.
uint32_t RequestUserInfo(uint32_t userId, UserInfoCallback callback, const uint8_t* context);
// Completion of RequestUserInfo (network thread): a success replaces the user's record
// (moving it to the end); the callback is called on failure too.
void OnUserInfoReply(uint32_t result, const uint8_t* requestContext);

// A copy of the cache in its order (tests and diagnostics).
std::vector<UserInfo> UserInfoCacheSnapshot();

// Builds the panel "<parent>/UserInfo" from userinfo.layout once per parent and fills it;
// a null record or user 0xFFFFFFFF shows the placeholder. Main thread.
void ShowUserInfoPanel(CEGUI::Window* parent, const UserInfo* info);
