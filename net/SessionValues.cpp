/*
 * Defines the session values, each starting at -1 meaning unset.
 */
#include "net/SessionValues.h"

std::atomic<int32_t> g_ownSeat{-1};
std::atomic<int32_t> g_roomId{-1};
std::atomic<int32_t> g_roomPassword{-1};
std::atomic<int32_t> g_ownUserId{-1};
std::atomic<int32_t> g_sessionId{-1};
