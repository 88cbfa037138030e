// Least form of game loading and channel entry until the loader is built: the state the
// chooser and the lobby share, and a start that hands the chooser back a refusal.
#pragma once
#include <cstdint>

#include "emuvs/GameCatalogue.h"
#include "net/ReplyRecords.h"

// The channel the user is in; -1 none.
extern int32_t g_currentChannelId;
// 1 while the emulator cores of the chosen game are loaded.
extern uint8_t g_coresLoaded;
// -1 while no loading runs, else the loading animation's tick count.
extern int32_t g_loadAnimTick;

// The game and server of the channel entered (valid while g_currentChannelId is not -1).
extern CatalogueRow g_currentGame;
extern ChannelEntry g_currentServer;

// Starts loading `game` and entering `server`; the outcome reaches the chooser on the main
// thread (ChsGameDlg::InjectLoadResult).
void StartGameLoading(const CatalogueRow& game, const ChannelEntry& server);
