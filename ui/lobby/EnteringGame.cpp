// Least form of the entering-game popup; see EnteringGame.h.
#include "ui/lobby/EnteringGame.h"

std::atomic<uint8_t> g_enteringGame{1};
