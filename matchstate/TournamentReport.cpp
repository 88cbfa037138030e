// Least form of the tournament reporting; see TournamentReport.h.
#include "matchstate/TournamentReport.h"

bool ReportGameState(int32_t) { return false; }
void UploadMatchVideo(const char*) {}
