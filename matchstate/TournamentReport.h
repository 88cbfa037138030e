// Tournament reporting: in a tournament launch the client tells the API server how the
// match it was started for is going -- numbered game states, the score after every round,
// the kof97 detail statistics of both players when the match ends, and the match's replay
// file -- through libscorewire.so. Every call runs on the main thread and blocks until its
// request has completed; a failed report is lost and never changes the match.
//
// The reporting player's index (the launch's player index: 0 the room's creator, seat 0,
// "master"; 1 the joining player, seat 1, "slave") goes with every request.
#pragma once
#include <json/value.h>

#include <atomic>
#include <cstdint>

#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"

// 1 at program start and whenever the entering-game popup (ui/lobby/EnteringGame.h) opens;
// the reporting clears it, from any thread, once the team room stands (state 20 or 30).
extern std::atomic<uint8_t> g_enteringGame;

enum GameStateCode : int32_t {
    GameStateLoggedIn = 10,
    GameStateRoomCreated = 20,
    GameStateReady = 22,
    GameStateReadyTimedOut = 23,
    GameStateRoomJoined = 30,
    GameStateJoinFailed = 31,
    GameStateConnected = 40,
    GameStateRoundStarted = 50,
    GameStateRoundEnded = 52,
    GameStateMatchFinished = 60,
    GameStateExitAfterUpload = 70,
    GameStateExitAfterLostConnection = 91,
};

// 0 or 1: the player index sent with every report.
int32_t ReportingPlayerIndex();

// UpdateGameStateSync(session id, player index, state, "state"); true when it returned 0.
// States 20 and 30 first clear the entering-game popup's flag. Outside a tournament launch
// nothing is sent (false).
bool ReportGameState(int32_t state);
// UpdateGameScoreSync with the round number (both seats' wins plus the draws) and the
// reporting seat's wins and losses, the draws credited to seat 0: player 0 counts them as
// wins, player 1 as losses.
bool ReportGameScore(const GameStateRecord& record);
// Uploads the match's replay file; true only when the library says the server took it.
bool UploadMatchVideo(const char* path);
// Raises a press request when the reporting player's versus seat `seat` (0 or 1) leaves
// the game (Start) or enters it (button 1); true when it raised one.
bool CheckMatchRoleChange(uint32_t seat, const GameStateRecord& previous, const GameStateRecord& current);
// Once per game-state callback: round starts (50), round ends (52, the score, and 60 when
// the round target is reached), the draw count, the finished flag and the press requests.
// True when it reported a round start or the end of the match.
bool ReportMatchProgress(const GameStateRecord& previous, const GameStateRecord& current);
// On the callback that ends the session: the kof97 detail statistics of both seats as a
// zlib-compressed, Base64-encoded JSON document ({"master": ..., "slave": ...}) through
// UpdateGameResultSync with round -1. Nothing is sent for other titles or on any failure.
void ReportMatchResult(const GameStateRecord& record);

// A display table as an array of row objects (rows whose condition value is 0, and rows
// without members, left out); every value a string.
void DisplayTableToJson(const StatsTable& table, Json::Value& out);
// A display layout as an array of its tables.
void DisplayLayoutToJson(const StatsLayout& layout, Json::Value& out);
// The result document's text: the fast writer's form (no blanks, one line feed at the end).
std::string MatchResultText(const Json::Value& document);
