// The stand-in of libscorewire.so that records the reporting calls. The program binds the
// library by name; a test opens the same file to script and read it.
#pragma once

#define FAKE_SCOREWIRE_API extern "C" __attribute__((visibility("default")))

// Forgets every recorded call; from now on every call returns `result` (0 or -1).
FAKE_SCOREWIRE_API void FakeScorewireReset(int result);
// The recorded calls, one line each, in order, as
//   "state <sid> <player> <state> <data or (null)>"
//   "score <sid> <player> <round> <win> <lose>"
//   "result <sid> <player> <round> <data or (null)>"
//   "upload <sid> <player> <path>"
// joined with line feeds; a line feed inside a text is written as '|'. Writes at most size - 1 bytes and a zero; returns the length of
// the whole text.
FAKE_SCOREWIRE_API int FakeScorewireLog(char* buffer, int size);
