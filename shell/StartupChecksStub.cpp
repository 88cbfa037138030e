// Least form of the start-up checks; see StartupChecksStub.h.
#include "shell/StartupChecksStub.h"

void ShowSplash() {}
void CloseSplash() {}
uint32_t CheckColorDepth() { return 0; }
void DetectDownloadPrograms() {}
uint32_t CheckDisplayAdapter() { return 0; }
