// Least form of the game session runner until the game runtime is built: a session fails
// at once and leaves its reason in the core error text.
#pragma once
#include <cstdint>

// 0 the session ran and ended; 1 it failed to start (g_coreErrorText says why).
int32_t RunGameSession();
void RequestSessionStop();
