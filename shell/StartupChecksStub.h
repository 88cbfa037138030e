// Least form of the start-up environment checks and the splash window until they are
// built: no splash, and nothing to check on a desktop that runs OpenGL anyway.
#pragma once
#include <cstdint>

void ShowSplash();
void CloseSplash();
// 0 go on; 1 the switch to 32-bit colour failed.
uint32_t CheckColorDepth();
void DetectDownloadPrograms();
// 0 the query ran; 1 it could not start.
uint32_t CheckDisplayAdapter();
