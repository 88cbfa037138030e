// Replay files (.evp): the game's starting state and every participant's input words for
// every frame. Four versions are read; version 4 is written. One recorder collects the
// frames of a running game session and writes the file at its end; one reader loads a
// file and hands frames back in ascending order. Neither takes a lock: the game session's
// threads use them one at a time.
//
// File layout (little-endian): an 80-byte header {u32 check value = Crc32 of bytes 4 to
// the end, u32 version, u32 frame count, u32 flags, 32 UTF-16 units of game name}, then
// the body of the version (zlib streams of the input table or blocks and of the state).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReplayHeader {
    uint32_t checkValue;
    uint32_t version;
    uint32_t frameCount;
    uint32_t flags;          // bit 0: written by a game session of this program
    char16_t gameName[32];   // NUL-terminated, the rest zero
};
static_assert(sizeof(ReplayHeader) == 80, "the header is 80 bytes in the file");

constexpr uint32_t kReplayHeaderBytes = 80;
constexpr uint32_t kReplayGameNameUnits = 32;
constexpr uint32_t kReplayFlagSession = 1;
// Versions 1 and 2: one flat table of 1,048,576 frames of two words.
constexpr uint32_t kReplayFlatFrames = 1048576;
constexpr uint32_t kReplayFlatFrameBytes = 8;
constexpr uint32_t kReplayFlatBytes = kReplayFlatFrames * kReplayFlatFrameBytes;
// Version 3 blocks: 8,192 frames of 8 bytes; version 4 names its frame size and block length.
constexpr uint32_t kReplayBlockFrames = 8192;
constexpr uint32_t kReplayFrameBytes = 32;  // eight input words, what version 4 records
constexpr size_t kReplayPathBytes = 2048;

// UTF-8 path of the last version-4 file written successfully; empty after a failed save.
extern char g_szRplayFileName[kReplayPathBytes];

// "<current dir>/Replay/<game>" and "<current dir>/Replay/<game>/<file>". 0 written;
// 1 (nothing written) when the current directory cannot be read, a name is not a plain
// file name, or the path does not fit `outUnits` with its terminator.
uint32_t BuildReplayFolderPath(const char16_t* game, char16_t* out, size_t outUnits);
uint32_t BuildReplayFilePath(const char16_t* game, const char16_t* file, char16_t* out, size_t outUnits);

// File name of a match replay: the participants' names of slots 0 to 7 joined by "_VS_"
// up to the first empty one, then "_<nowMicros in upper-case hex>.evp". Characters that
// cannot stand in a file name become '_'; the names are cut so the whole stays within
// 254 characters.
std::u16string BuildMatchReplayFileName(const char16_t* const names[8], uint64_t nowMicros);

// --- Recorder ---------------------------------------------------------------------

// Clears the recorder and starts recording from `ring` (ringFrames slots of frameBytes;
// ringFrames is also the block length). 1 for a missing ring, a version outside 1 to 4,
// ringBytes != frameBytes x ringFrames, or a flat table that cannot be allocated.
uint32_t BeginReplayRecord(uint32_t version, uint8_t* ring, uint32_t ringBytes, uint32_t frameBytes,
                           uint32_t ringFrames);
// Records frame n once the caller has put it in ring slot n mod ringFrames. Frames not
// above the highest recorded are ignored. 1 when the frame cannot be kept.
uint32_t RecordReplayFrame(int32_t n);
// Writes Replay/<game>/<file> in the recorder's version, then resets the recorder.
// 0 written; 1 failed, in which case an existing file of that name is left as it was.
uint32_t SaveReplayFile(const char16_t* game, const char16_t* fileName, uint32_t frameCount,
                        const uint8_t* state, uint32_t stateBytes, uint32_t flags);
void ResetReplayRecorder();

// --- Reader -----------------------------------------------------------------------

// Loads and checks Replay/<game>/<file> (in a replay launch, the launch file) and prepares
// frame reading into `ring` (ringFrames slots of ringStride bytes). The starting state is
// unpacked into `state`, which must take exactly *stateBytes. 0 loaded (version, frame
// count and flags written when given); 1 refused, nothing left loaded.
uint32_t LoadReplayFile(uint32_t* version, const char16_t* game, const char16_t* fileName, uint8_t* ring,
                        uint32_t ringBytes, uint32_t ringStride, uint32_t ringFrames, uint32_t* frameCount,
                        uint8_t* state, uint32_t* stateBytes, uint32_t* flags);
// The same over a file already in memory (a file from a peer, or a test's bytes).
uint32_t LoadReplayBytes(std::vector<uint8_t> file, uint32_t* version, const char16_t* game, uint8_t* ring,
                         uint32_t ringBytes, uint32_t ringStride, uint32_t ringFrames, uint32_t* frameCount,
                         uint8_t* state, uint32_t* stateBytes, uint32_t* flags);
// Puts frame n into ring slot n mod ringFrames. 0 done, 1 when the file has no such frame.
uint32_t ReadReplayFrame(int32_t n);
// Frees everything the reader holds; 0.
uint32_t CloseReplayFile();

// Reads and checks the header of a replay file (size, check value, game name, version)
// by the same path rule as LoadReplayFile. 0 with version and flags, or 1.
uint32_t ReadReplayHeader(uint32_t* version, uint32_t* flags, const char16_t* game, const char16_t* fileName);
