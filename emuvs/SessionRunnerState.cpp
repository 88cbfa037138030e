// The runner's state that the host controls set and the session reads, apart from the
// runner itself so that the controls do not pull the whole runner into a program.
#include "emuvs/SessionRunner.h"

std::atomic<int32_t> g_sessionStop{0};
std::atomic<int32_t> g_programStop{0};
std::atomic<int32_t> g_emulationSpeed{1};
std::atomic<int32_t> g_controlledPlayer{0};
std::atomic<int32_t> g_replayCommand{0};
std::atomic<uint8_t> g_gameOnTop{1};
std::atomic<int32_t> g_matchEventCode{0};
uint32_t g_replayRing[kReplayRingFrames][kReplayRingWords];
std::atomic<int32_t> g_replayFrameCount{0};
uint8_t* g_soundRing = nullptr;
