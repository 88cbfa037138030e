// Game loading and channel entry, the work that the chooser's OK starts: the ROM check,
// the channel's patch files (fetched when missing or changed), the emulator cores, and
// the channel entry with its verification code or captcha. Also the values that tell the
// lobby, room and game windows which game and server are in use.
//
// The worker runs on its own thread; every result reaches the chooser on the main thread
// through a one-shot timer (ChsGameDlg::InjectLoadResult). The progress bar is drawn by
// the main thread from g_loadProgress.
#pragma once
#include <atomic>
#include <cstdint>

#include "net/ReplyRecords.h"
#include "base/GameCatalogue.h"

// ---- The game and channel in use.

// The channel the user is in; -1 none (also after every failed loading).
extern int32_t g_currentChannelId;
// g_currentRomName and g_currentCustomGameValue (a custom game's ROM check value as the
// cores reported it; 0 for catalogue games) are kept with the play-mode dispatch
// (ui/game/PlayModeDispatch.h), which the game side reads them from.
// The game and server of the channel entered (valid while g_currentChannelId is not -1).
extern CatalogueRow g_currentGame;
extern ChannelEntry g_currentServer;

// 1 when the last patch's check text marked it with "1": rooms created get flag bit 0.
extern std::atomic<uint8_t> g_patchRoomFlag;

// The loader of a replay launch: loads `g_launchGame` on a thread of its own.
uint32_t LaunchFileThread(const CatalogueRow& game);
