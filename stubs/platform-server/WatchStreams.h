// Streams for the stand-in data server made from recordings of the stand-in cores, packed
// the way an uploading client packs them: the start file (raw size, packed size, then the
// zlib-packed start state) in 512-byte blocks, and the players' input words in zlib-packed
// segments of 60 frames, player by player.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "stubs/platform-server/StreamHandlers.h"

namespace stub {

struct Recording {
    Bytes start;                  // the start state (a versus title sends a short one)
    std::vector<uint32_t> words;  // `wordsPerFrame` words per frame, player 0 first
    uint32_t wordsPerFrame = 8;
    uint32_t players = 2;
};

// The recording of a replay file (versions 3 and 4: the start state in pieces, then the
// frames in blocks), with the file's own decoding; the first `players` words of each
// frame. `startBytes` of the start state go into the stream's start file (0: all of it;
// a versus title's stream carries a short one). False, with `error` set, for a file that
// is not such a replay.
bool RecordingFromReplayFile(const std::string& path, uint32_t players, uint32_t startBytes, Recording* out,
                             std::string* error);

// A match of a versus title of the stand-in cores as `players` players play it for
// `seconds` seconds: each player's input words (coin and start first, then walking and
// buttons, never the quit marker), and the versus stream's short start file. The same
// arguments give the same match.
Recording ScriptedMatch(uint32_t players, uint32_t seconds);

// A finished recording: every whole segment out, state 1, the broadcast position at its
// last frame. A last segment short of 60 frames is left out, as an uploader leaves it.
StubStream FinishedStream(const Recording& recording);
// The same recording still being played: `shownAtStart` segments out, one more with every
// `growEvery`-th status request, then finished.
StubStream LiveStream(const Recording& recording, uint32_t shownAtStart, uint32_t growEvery);
// A recording whose stream the data server loses once a watcher asks for segment `failAt`.
StubStream FailingStream(const Recording& recording, uint32_t failAt);

}  // namespace stub
