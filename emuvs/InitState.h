// The initial-state file "Init/<rom>.int" and the synchronisation test that makes it:
// the game's state right after loading, written only when the core variant proves
// deterministic (korlead once and korfoll three times, from that state over the same
// 3,600 frames of input, all end in byte-identical states).
#pragma once
#include <cstdint>

// Progress of the test as a total from 0 to 1; what it returns is handed back to the core
// while the probe loads the game.
using InitProgressFn = int (*)(double total);

constexpr int kSyncTestFrames = 3600;
constexpr int kSyncTestFollowerRuns = 3;

// Runs the test for `romName` with the core variant `coreSuffix` (null: "") and writes the
// file. 0 written; 1 failed with the text in GetCoreErrorText. Either way the callback, when
// given, is called a last time with 1.0. Must not overlap a loaded game or a game session:
// the same library files are loaded, and a library loaded twice is one instance.
uint32_t BuildInitFile(const char16_t* romName, const char16_t* coreSuffix, InitProgressFn progress);
