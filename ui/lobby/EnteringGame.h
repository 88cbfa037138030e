// Least form of the entering-game popup until it is built: only its flag. The popup stays
// open while the flag is 1; the tournament reporting clears it once the room is created
// or joined, and the popup's update then closes it.
#pragma once
#include <atomic>
#include <cstdint>

// 1 at program start and whenever the popup opens.
extern std::atomic<uint8_t> g_enteringGame;
