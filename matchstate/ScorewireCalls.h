// The program's binding of libscorewire.so, the API-server client: the library is loaded
// on first use from the program's folder (where its config.ini lies) and its calls are
// bound by name. Without the library every call fails (-1), as an unreachable server would.
#pragma once
#include <string>

// Loads the library from `path` instead of the program's folder from the next call on
// (tests, which give it a folder with a config.ini of their own). An empty path restores
// the default.
void SetScorewireLibraryPath(const std::string& path);

// The library's calls; see scorewire/Scorewire.h.
int ApiGetGameInfo(const char* sid, int player, char* buffer, int* length);
int ApiGetTeamInfo(const char* sid, int player, char* buffer, int* length);
// The data text of a team room carries its password: callers never log it.
int ApiCreateTeamInfo(const char* sid, int player, const char* data);
int ApiUpdateGameState(const char* sid, int player, int state, const char* data);
int ApiUpdateGameScore(const char* sid, int player, int round, int win, int lose);
int ApiUpdateGameResult(const char* sid, int player, int round, const char* data);
int ApiUploadVideoFile(const char* sid, int player, const char* path);
