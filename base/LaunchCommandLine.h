// The launch command line and the single-instance guard. The program is started by the
// user, by the platform's match service for a tournament match, or with a replay file;
// the launch globals keep which, and its parameters, for the rest of the run.
#pragma once
#include <cstdint>

#include "base/GameCatalogue.h"

constexpr int32_t kLaunchMatchService = 0;  // "/G:0": tournament match, "/S:" and "/M:"
constexpr int32_t kLaunchReplay = 1;        // "/G:1": play the replay file of "/F:"
constexpr int32_t kLaunchOrdinary = 9;      // no "/G:"

constexpr size_t kLaunchSessionIdBytes = 256;
constexpr size_t kLaunchFileBytes = 512;

extern int32_t g_launchMode;
// Match-service launch: 0 for the player who creates the room, 1 for the one who joins.
extern int32_t g_launchPlayerIndex;
extern char g_launchSessionId[kLaunchSessionIdBytes];
extern char g_launchFile[kLaunchFileBytes];
// The game whose cores load the launch file (modes other than 0).
extern CatalogueRow g_launchGame;

// The team match of a match-service launch, as the API server gives it.
struct TeamMatchInfo {
    TeamMatchInfo();
    int32_t channelServerId;
    int32_t roomId;
    int32_t roomPassword;
    uint8_t fetched;
    uint8_t joined;
};

// The account and game of a match-service launch, as the API server gives them.
struct ApiGameInfo {
    ApiGameInfo();
    char user[128];
    char password[128];
    int32_t gameId;
    uint8_t fetched;
    int32_t round;
};

extern TeamMatchInfo g_teamMatchInfo;
extern ApiGameInfo g_apiGameInfo;

// Reads the switches "/G:", then "/F:" (modes other than 0) or "/S:" and "/M:" (mode 0),
// each searched after the previous value; a value ends at the next space, which the
// parse overwrites with a zero. Values too long for their global are cut.
// 2: another copy runs (nothing set); 1: no or an incomplete command line; 0: complete.
uint32_t ParseCommandLine(char* commandLine);

// True when another copy of the program already runs for this user on this display,
// however either spells the display (":0", ":0.0", "unix:0") and whatever environment
// either was started from; that copy's main window is then brought to the front. The
// first copy holds the guard until it ends.
bool ActivateRunningInstance();
// What brings the running copy's main window to the front, given the process id that copy
// recorded with its guard: only that process's window is raised, never another's with
// the same caption. The desktop's windows are the GUI shell's, above this layer: the main
// object registers it before it parses its command line. Without one a second copy ends
// without raising anything.
void SetRaiseRunningCopyHook(void (*raise)(long holder));
