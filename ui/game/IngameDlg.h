// The in-game window (layout "ingamevs.layout", image set "InGameVs", root "Ingame"): the
// GUI over the game picture of a network match. Match status, two chosen participants'
// panels and the own one, the round-trip time, room chat with paging or the instant-message
// panes, observers, room number, volume, leaving, the block-list box and the game set-up
// dialog. A stake room reports each round's outcome until the server settles it.
//
// Everything runs on the main thread (the game-state and connect-progress callbacks are
// called by the runtime between frames) except Ingame::UpdateCB and Ingame::OnSeatUserInfo,
// which may run on the network thread and only hand over.
#pragma once

void CreateIngameWindow();
void CloseIngameWindow();
bool IsIngameWindowOpen();
