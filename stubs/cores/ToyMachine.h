// The stand-in emulator core: a small deterministic toy machine built three times as the
// core libraries (libkormain, libkorlead, libkorfoll). Tests and development only.
//
// Machine state (what KorbootSaveState gives): a header of registers followed by the
// memory image, all little-endian, nothing outside it affects a later frame.
// The memory image follows a Neo Geo-style layout, so the per-title match readers and the
// sprite compositor can read it: the sprite source handed to the sprite-list callback is
// the memory image from kToyVideoRam on (tile maps, then shrink, position and horizontal
// position words, then the work RAM at source offset 0x20000), or for the games of a core
// family with its own sprite form a source built from it (ToySprites.h).
#pragma once
#include <cstdint>

namespace toycore {

constexpr uint32_t kMagic = 0x4D594F54;  // "TOYM"

// Header offsets.
constexpr uint32_t kHdrMagic = 0;
constexpr uint32_t kHdrCheckValue = 4;
constexpr uint32_t kHdrFrame = 8;
constexpr uint32_t kHdrRandom = 12;
constexpr uint32_t kHdrAudioPhase = 16;
constexpr uint32_t kHdrPlayerCount = 20;
constexpr uint32_t kHdrPlayers = 32;      // 8 records of kPlayerBytes
constexpr uint32_t kPlayerBytes = 16;     // x u16, y u16, palette u16, inGame u16, score u32, input u32
constexpr uint32_t kHeaderBytes = 256;

// Memory image (offsets from its start). It covers every offset the match-state readers
// take, of the Neo Geo-style titles and of the flat CPS- and PGM-style blocks alike.
constexpr uint32_t kRamBytes = 0x40000;
constexpr uint32_t kVideoRam = 0x4000;        // tile maps: sprite s at kVideoRam + 128 s
constexpr uint32_t kShrinkWords = 0x14000;    // sprite s at + 2 s
constexpr uint32_t kPositionWords = 0x14400;  // bits 7-15 y, bit 6 chained, bits 0-5 height
constexpr uint32_t kXPositionWords = 0x14800; // bits 7-15 x
constexpr uint32_t kWorkRam = 0x24000;        // 64 KB
constexpr uint32_t kWorkPlayerBlock = 0x100;  // player p's block at kWorkRam + 0x100 p
constexpr uint32_t kInGameSeat0 = 0x33DB7;    // 1 while seat 0 is in the game
constexpr uint32_t kInGameSeat1 = 0x33DB6;
constexpr uint32_t kSpriteSourceOffset = kVideoRam;

// Titles whose memory block is a table of pointers (one machine word each): entry 0 the
// CPU RAM, entry 2 a second area, both inside the memory image; entry 1 is null.
constexpr const char* kPointerTableRoms[] = {"contra", "btlcity", "tmnt3"};
constexpr uint32_t kTableCpuRam = 0x30000;  // 2 KB
constexpr uint32_t kTableSecondArea = 0x31000;  // 4 KB

// A scenario per ROM name, "ROMs/<rom>.scn" in the working directory: one poke a line,
//   <when> <bits> <offset> <value>
// when: a frame number (the machine's frame counter before the step), or "start:<seat>" /
// "button1:<seat>" (every frame in which that seat holds the input); bits: 8, 16 or 32,
// written little-endian into the memory image inside the machine step, after the machine's
// own writes, so replays, rewinds and rollbacks repeat it. Numbers are decimal or 0x hex;
// '#' starts a comment. A bad line fails the game load with a line on stderr.
constexpr const char* kScenarioFolder = "ROMs";
constexpr uint32_t kMaxScenarioLines = 512;
constexpr uint32_t kInputStart = 0x800;
constexpr uint32_t kInputButton1 = 0x10;

// Sprite numbers: player p has a head sprite 1 + 2p and a chained one 2 + 2p.
constexpr int kSceneSprite = 100;
constexpr int kMaxSprites = 512;

// State bytes of every game; the test variant built with TOYCORE_STATE_PAD adds its pad.
constexpr uint32_t kStateBytes = kHeaderBytes + kRamBytes;

// ROM names that switch on a failure case.
constexpr const char* kRomFailInit = "failinit";   // KorbootInit fails
constexpr const char* kRomFailLoad = "failload";   // KorbootLoadGame fails
constexpr const char* kRomDesync = "desync";       // korfoll drifts from its third start on
constexpr const char* kRomSlow = "slowgame";       // every frame takes 30 ms
constexpr const char* kRomBusy = "busygame";       // every frame keeps the processor busy 1 ms
// Every frame writes what the host gave the instance into the work RAM: the compatibility
// flag of KorbootInit (u32) and the active player count of KorbootSetVideo (i32). Its
// frame rate is not 60, so that a host running it at 60 frames per second shows.
constexpr const char* kRomRecordGiven = "givenrec";
constexpr uint32_t kGivenCompatibility = kWorkRam + 0xF20;
constexpr uint32_t kGivenActivePlayers = kWorkRam + 0xF24;
// The probe (kormain) works; the run-time instances of a game session fail.
constexpr const char* kRomFailRuntimeInit = "failrtinit";  // their KorbootInit fails
constexpr const char* kRomFailRuntimeLoad = "failrtload";  // their KorbootLoadGame fails
// The second core set (built with TOYCORE_SECOND_SET, suffix "2") refuses to load this game,
// which the plain set runs; the "desync" game does not drift in it.
constexpr const char* kRomPlainSetOnly = "plainonly";

}  // namespace toycore
