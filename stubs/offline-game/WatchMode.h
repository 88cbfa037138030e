// --watch of the development program: a live-watch session of a stream at a data server,
// as the network-replay window would start it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emuvs/SessionStart.h"

struct WatchOptions {
    std::string streamId;  // 32 hex digits
    uint16_t dataPort = 0;  // the data server on 127.0.0.1
    uint32_t players = 2;
};

// Takes "--watch ID", "--data-port N" and "--watch-players N" at argv[*i] (moving *i past
// the value); false when the argument is none of them or its value is missing.
bool ParseWatchOption(int argc, char** argv, int* i, WatchOptions& options);
// Fills the record of a network replay; false for a stream id that is not 32 hex digits.
// `finalState` receives the state the watch ends in.
bool FillWatchRecord(const WatchOptions& options, SessionStartRecord& record, std::vector<uint8_t>& finalState);
// "offline-game: watched N frames, state HASH" on stderr.
void ReportWatch(const std::vector<uint8_t>& finalState, uint32_t stateSize);
// The program's own record stands: the network replay window, which would build one from
// the lobby's watch entry, is not there.
void KeepWatchRecord();
