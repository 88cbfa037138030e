// User-information cache and panel; see UserInfoCache.h.
#include "ui/lobby/UserInfoCache.h"

#include <CEGUI/CEGUI.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "base/TextConv.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"
#include "web/AvatarSystem.h"

namespace {

// Oldest first; a refreshed record moves to the end.
std::deque<UserInfo> g_userInfoCache;
// Re-entrant: a callback on the hit path may ask again.
std::recursive_mutex g_userInfoLock;

// User ID that ShowUserInfoPanel treats as "no user" and shows as the placeholder.
constexpr uint32_t kNoUser = 0xFFFFFFFFu;
// Byte size of the callback pointer as it is stored raw in the request blob.
constexpr uint32_t kCallbackBytes = sizeof(UserInfoCallback);

// Network lock first, then the cache lock: the network thread holds the former when it
// completes a request.
class CacheLock {
public:
    CacheLock() {
        LockNet();
        g_userInfoLock.lock();
    }
    ~CacheLock() {
        g_userInfoLock.unlock();
        UnlockNet();
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
};

// Reads the blob's leading 4-byte length through memcpy, so the blob needs no alignment.
uint32_t BlobLength(const uint8_t* blob) {
    uint32_t length;
    std::memcpy(&length, blob, 4);
    return length;
}

// Converts up to the first zero unit or the array's end, so a field that fills its whole array
// still converts.
template <size_t N>
std::string FieldUtf8(const char16_t (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return U16ToUtf8(std::u16string(field, n));
}

void SetText(CEGUI::Window* window, const std::string& utf8) {
    if (window) window->setText(CeguiText(utf8.c_str()));
}

}  // namespace

void InitUserInfoCache() {
    std::lock_guard<std::recursive_mutex> lock(g_userInfoLock);
    g_userInfoCache.clear();
}

void FreeUserInfoCache() {
    std::lock_guard<std::recursive_mutex> lock(g_userInfoLock);
    g_userInfoCache.clear();
    g_userInfoCache.shrink_to_fit();
}

// Unlike Init and Free, takes the network lock before the cache lock, in the order every other
// cache access uses.
uint32_t ClearUserInfoCache() {
    CacheLock lock;
    g_userInfoCache.clear();
    return 0;
}

std::vector<UserInfo> UserInfoCacheSnapshot() {
    CacheLock lock;
    return std::vector<UserInfo>(g_userInfoCache.begin(), g_userInfoCache.end());
}

uint32_t GetUserInfo(uint32_t userId, UserInfoCallback callback, const uint8_t* context) {
    // A null callback skips the lookup, so the server is asked even for a cached user. A hit's
    // callback runs while both locks are held.
    if (callback) {
        CacheLock lock;
        for (const UserInfo& info : g_userInfoCache)
            if (info.userId == userId) {
                callback(0, context, info);
                return 0;
            }
    }
    return RequestUserInfo(userId, callback, context);
}

uint32_t RequestUserInfo(uint32_t userId, UserInfoCallback callback, const uint8_t* context) {
    // {u32 length, callback, optional copy of the requester's blob}
    const uint32_t contextBytes = context ? 4 + BlobLength(context) : 0;
    std::vector<uint8_t> request(4 + kCallbackBytes + contextBytes);
    const uint32_t length = uint32_t(request.size() - 4);
    std::memcpy(request.data(), &length, 4);
    std::memcpy(request.data() + 4, &callback, kCallbackBytes);
    if (context) std::memcpy(request.data() + 4 + kCallbackBytes, context, contextBytes);
    return NetGetUserInfo(userId, 0, &OnUserInfoReply, request.data(), 0, kDefaultTimeout);
}

void OnUserInfoReply(uint32_t result, const uint8_t* requestContext) {
    // A blob too short to hold a callback is dropped without any call.
    if (!requestContext || BlobLength(requestContext) < kCallbackBytes) return;
    UserInfoCallback callback;
    std::memcpy(&callback, requestContext + 4, kCallbackBytes);
    // Anything after the callback is the requester's blob, which is handed back starting at its
    // length field.
    const bool hasContext = BlobLength(requestContext) > kCallbackBytes;
    CacheLock lock;
    // Copied while both locks are held, so the callback works on its own copy.
    const UserInfo reply = g_lastUserInfo;
    if (result == 0) {
        // A success removes the user's old record and appends the new one, then trims from the
        // front down to kUserInfoCacheCap, so the oldest records go first.
        for (auto it = g_userInfoCache.begin(); it != g_userInfoCache.end(); ++it)
            if (it->userId == reply.userId) {
                g_userInfoCache.erase(it);
                break;
            }
        g_userInfoCache.push_back(reply);
        while (g_userInfoCache.size() > kUserInfoCacheCap) g_userInfoCache.pop_front();
    }
    // Also called on failure, with the same copied reply.
    if (callback) callback(result, hasContext ? requestContext + 4 + kCallbackBytes : nullptr, reply);
}

void ShowUserInfoPanel(CEGUI::Window* parent, const UserInfo* info) {
    if (!parent) return;
    // The panel is built once per parent; later calls only refill its parts.
    CEGUI::Window* panel = parent->isChild("UserInfo") ? parent->getChild("UserInfo") : nullptr;
    if (!panel) {
        // The layout's root is "UserInfo", so its parts resolve as "<parent>/UserInfo/...".
        try {
            panel = LoadLayoutUnder(parent, "userinfo.layout");
        } catch (CEGUI::Exception& e) {
            CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " ShowUserInfoPanel()", CEGUI::Standard);
            return;
        }
        if (!panel) return;
    }
    auto part = [panel](const char* name) -> CEGUI::Window* {
        return panel->isChild(name) ? panel->getChild(name) : nullptr;
    };
    if (!info || info->userId == kNoUser) {
        // A character of -1 makes CreateAvatarWindow use its default background, frame and
        // character.
        CreateAvatarWindow(part("Ava"), 1, -1, 0xFFFF, 0xFFFF, 1);
        SetText(part("UserName"), "空缺");
        SetText(part("Title"), "");
        SetText(part("TeamName"), "");
        SetText(part("GameInfo"), "");
        return;
    }
    const AvatarStyle& look = info->avatar;
    CreateAvatarWindow(part("Ava"), look.styleKind, int16_t(look.style3), look.style1, look.style2,
                       int32_t(info->level.level));
    SetText(part("UserName"), FieldUtf8(info->name));
    SetText(part("Title"), FieldUtf8(info->level.title));
    SetText(part("TeamName"), FieldUtf8(info->teamName));
    char text[160];
    // Record kind 1 shows the high score; any other kind shows wins and losses. snprintf cuts the
    // text to fit the 160-byte buffer.
    if (info->record.recordKind == 1)
        std::snprintf(text, sizeof text, "等级 %d \n经验 %" PRId64 "\n最高分 %" PRId64 "\n", int(info->level.level),
                      int64_t(info->level.experience), int64_t(info->record.highScore));
    else
        std::snprintf(text, sizeof text, "等级 %d\n经验 %" PRId64 "\n胜 %d 负 %d\n", int(info->level.level),
                      int64_t(info->level.experience), int(info->record.wins), int(info->record.losses));
    SetText(part("GameInfo"), text);
}
