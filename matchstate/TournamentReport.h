// Tournament reporting, in its least form until the match reporting is built: the match
// state goes to the API server; the match video is not uploaded yet.
#pragma once
#include <cstdint>

// In a match-service launch sends the state through UpdateGameStateSync (launch session id,
// player 1 when the launch's player index is nonzero, else 0, the text "state"). True when
// the API server took it; false outside a match-service launch or on any failure.
bool ReportGameState(int32_t state);
// Uploads the saved replay of a match-service launch.
void UploadMatchVideo(const char* path);
