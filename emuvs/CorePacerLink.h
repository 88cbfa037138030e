// What the core loader starts and stops around a loaded game beyond the cores themselves:
// the frame pacer, and the game-session window callbacks that an unload forgets.
#pragma once
#include <cstdint>

// Starts the frame pacer with the net-sync clock correction and sets the game's frame
// rate; 0 ready, 1 the pacer cannot start.
uint32_t StartCorePacer(double frameRate);
// Stops the frame pacer.
void StopCorePacer();
// Forgets the five window callbacks of the game session (game state, replay position,
// connect progress, watch load progress, watch playback).
void ForgetSessionWindowCallbacks();
