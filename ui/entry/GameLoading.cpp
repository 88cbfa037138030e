// Least form of game loading; see GameLoading.h.
#include "ui/entry/GameLoading.h"

#include "shell/TimerManager.h"
#include "ui/entry/ChsGameDlg.h"

int32_t g_currentChannelId = -1;
uint8_t g_coresLoaded = 0;
int32_t g_loadAnimTick = -1;
CatalogueRow g_currentGame = {};
ChannelEntry g_currentServer = {};

void StartGameLoading(const CatalogueRow&, const ChannelEntry&) {
    AddTimer(&ChsGameDlg::InjectLoadResult, kLoadNotAvailable, 1, 1, 0);
}
