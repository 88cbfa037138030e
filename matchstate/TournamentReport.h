// Least form of the tournament reporting until it is built: nothing reaches the API
// server and every report counts as failed.
#pragma once
#include <cstdint>

// True when the API server took the match state.
bool ReportGameState(int32_t state);
// Uploads the saved replay of a match-service launch.
void UploadMatchVideo(const char* path);
