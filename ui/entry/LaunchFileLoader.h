// The loader of a replay launch: the game of the replay named on the command line
// (`g_launchGame`) is checked and its cores loaded on a thread of its own; no server or
// channel is touched. The outcome is left in the CurrentGame values (GameLoading.h).
#pragma once

void StartLaunchFileThread();
