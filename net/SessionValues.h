// The protocol's session values, -1 while unset. Reply handlers write them; readers hold
// LockNet; the transport reads the two ids for the requests it makes itself (keep-alives).
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> g_ownSeat;
extern std::atomic<int32_t> g_roomId;
extern std::atomic<int32_t> g_roomPassword;
extern std::atomic<int32_t> g_ownUserId;  // word 0 of every request header
extern std::atomic<int32_t> g_sessionId;  // the header's session id
