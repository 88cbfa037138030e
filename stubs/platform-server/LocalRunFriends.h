// The instant-message service of the local run: the accounts that log in, and a friend of
// theirs who is online, greets them when they sign on and answers their messages.
#pragma once
#include <cstdint>
#include <memory>

#include "stubs/platform-server/ImHandlers.h"

namespace stub {

constexpr uint32_t kLocalRunFriendId = 10100;

// Replaces the instant-message handlers of `server` with this service.
std::shared_ptr<ImService> RegisterLocalRunIm(PlatformServer& server);

}  // namespace stub
