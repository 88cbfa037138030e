// Least form of the tournament reporting; see TournamentReport.h.
#include "matchstate/TournamentReport.h"

#include "matchstate/ScorewireCalls.h"
#include "shell/LaunchCommandLine.h"

bool ReportGameState(int32_t state) {
    if (g_launchMode != kLaunchMatchService) return false;
    const int player = g_launchPlayerIndex != 0 ? 1 : 0;
    return ApiUpdateGameState(g_launchSessionId, player, state, "state") == 0;
}

void UploadMatchVideo(const char*) {}
