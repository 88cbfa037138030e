// The room window: up to eight seats before a network match. It polls the server every
// 5 s, shows the seats (two player panels, the seat combo, the seat list), measures and
// reports round-trip times to the other seats, manages seats, carries the waiting
// player's controls and the single-player game played while waiting, and opens the
// match-connection window when every open seat holds a ready player.
//
// Window code runs on the main thread; Room::UpdateCB, the ping completion and a missed
// user-information lookup run on the network thread and only hand results over.
#pragma once
#include <cstdint>

// What the match start opens (CreateNetConnWindow; tests count the calls).
extern void (*g_openNetConnWindow)();
// Set by room entry: the room is a stake room of a competitive channel.
extern uint8_t g_enterCompetitiveRoom;
// Set by room entry in a match-service launch: the room readies the player by itself.
extern uint8_t g_autoReadyPending;

void CreateRoomWindow();
// As CreateRoomWindow, with the owner flag that room entry knows (1 after creating).
void CreateRoomWindow(uint8_t isOwner);
void CloseRoomWindow();
bool IsRoomWindowOpen();
