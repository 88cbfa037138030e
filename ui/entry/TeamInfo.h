// The team match of a match-service launch, asked of the API server by the game chooser's
// automatic selection until it arrives.
#pragma once

// True once g_teamMatchInfo holds the team's channel server, room and room password. The
// API server is asked on the first call and every fifth one after it; any other call, an
// unreachable server or a reply that is not the expected JSON (members of another type
// included) answers false.
bool FetchTeamInfo();
// Calls of FetchTeamInfo in this run (tests start over with 0).
int TeamInfoCalls();
void ResetTeamInfoCalls();
