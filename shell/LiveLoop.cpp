/*
 * Starts the loop in GUI mode with no device, renderer or tick yet and an empty error text; the
 * session globals start zeroed.
 */
#include "shell/LiveLoop.h"

LiveLoop::LiveLoop()
    : quitFlag(0),
      loopMode(kLoopGui),
      device(nullptr),
      driver(nullptr),
      sceneManager(nullptr),
      lastTick(0),
      renderer(nullptr) {
    errorText[0] = 0;
}

uint8_t g_returnedToLogin = 0;
int32_t g_lastSessionResult = 0;
char16_t g_lastSessionError[kSessionErrorUnits];
char16_t g_lastSessionNote[kSessionErrorUnits];
int32_t g_mainWindowWidth = 0;
int32_t g_mainWindowHeight = 0;
uint8_t g_matchRecordSent = 0;
