/*
 * Runs the development program's --watch mode: it parses the watch options, fills a network-replay
 * start record that watches a stream from a data server on the loopback address, and prints a hash
 * of the final state on stderr. FillWatchRecord makes the record point into the caller's state
 * vector, and ReportWatch later hashes that same vector.
 */
#include "stubs/offline-game/WatchMode.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include "emuvs/SessionRunner.h"
#include "app/TvxLiveMain.h"
#include "ui/game/PlayModeDispatch.h"

bool ParseWatchOption(int argc, char** argv, int* i, WatchOptions& options) {
    const std::string arg = argv[*i];
    // A recognised option with no value after it also returns false, so the caller treats it as an
    // unknown argument.
    if (*i + 1 >= argc) return false;
    const char* value = argv[*i + 1];
    if (arg == "--watch") options.streamId = value;
    else if (arg == "--data-port") options.dataPort = uint16_t(std::atoi(value));
    else if (arg == "--watch-players") options.players = uint32_t(std::atoi(value));
    else return false;
    ++*i;
    return true;
}

bool FillWatchRecord(const WatchOptions& options, SessionStartRecord& record, std::vector<uint8_t>& finalState) {
    // Each two-digit pair becomes one byte through strtoul in base 16; a non-hex character is left
    // in `end` and rejects the id. Bytes before a bad pair have already been written to the
    // record.
    if (options.streamId.size() != 2 * kSessionStreamIdBytes) return false;
    for (size_t k = 0; k < kSessionStreamIdBytes; ++k) {
        const std::string pair = options.streamId.substr(2 * k, 2);
        char* end = nullptr;
        const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
        if (*end) return false;
        record.streamId[k] = uint8_t(byte);
    }
    record.participantCount = 0;
    record.playFlags = kPlayNetworkReplay;
    record.streamServerIp = htonl(INADDR_LOOPBACK);
    record.streamServerPort = options.dataPort;
    record.watchPlayerCount = options.players;
    for (uint32_t i = 0; i < options.players && i < uint32_t(kSessionSlots); ++i)
        record.participantIds[i] = int32_t(1001 + i);
    record.stateFlags |= kStateSave;
    record.stateBufferSize = uint32_t(finalState.size());
    // The record keeps a pointer into the vector's storage, so the vector must not be resized or
    // freed before the session ends.
    record.saveStateBuffer = finalState.data();
    return true;
}

void ReportWatch(const std::vector<uint8_t>& finalState, uint32_t stateSize) {
    uint64_t hash = 1469598103934665603ull;
    // A 64-bit FNV-1a hash over at most stateSize bytes, and never past the vector's end.
    for (uint32_t i = 0; i < stateSize && i < finalState.size(); ++i) hash = (hash ^ finalState[i]) * 1099511628211ull;
    std::fprintf(stderr, "offline-game: watched %d frames, state %016llx\n", int(g_replayFrameCount),
                 static_cast<unsigned long long>(hash));
}

void KeepWatchRecord() {
    // The row is static because ReplacePlayModeRow is given its address, which must stay valid
    // after this call.
    static const PlayModeRow row = {[] {}, [] { g_liveMain.loopMode = kLoopGui; }};
    ReplacePlayModeRow(NetworkReplay, &row);
}
