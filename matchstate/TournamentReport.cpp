// Tournament reporting; see TournamentReport.h.
#include "matchstate/TournamentReport.h"

#include <json/writer.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "matchstate/ScorewireCalls.h"
#include "matchstate/StatsLayoutRead.h"
#include "base/Base64.h"
#include "base/LaunchCommandLine.h"
#include "base/TextConv.h"

// Starts at 1, and ReportGameState sets it to 0 once a room is created or joined.
std::atomic<uint8_t> g_enteringGame{1};

namespace {

std::string Utf8Of(const char16_t* text) { return text ? U16ToUtf8(std::u16string(text)) : std::string(); }

// The cell as the result document writes it: 32-bit numbers of either kind as signed
// (what the document's readers expect), text as UTF-8; false for a kind it does not know.
bool CellText(uint32_t kind, const void* cell, std::string* out) {
    StatsCell value;
    if (!ReadStatsCell(kind, cell, &value)) return false;
    if (value.isText)
        *out = U16ToUtf8(value.text);
    else if (kind == 4 || kind == 5)
        *out = std::to_string(int32_t(uint32_t(value.number)));
    else
        *out = std::to_string(value.number);
    return true;
}

bool SameCount(uint32_t before, uint32_t after) { return before == after; }
bool GrewByOne(uint32_t before, uint32_t after) { return after - before == 1; }

}  // namespace

// Launch player index 0 reports as player 0 and any other as 1; this index also picks the seat
// whose counts are reported.
int32_t ReportingPlayerIndex() { return g_launchPlayerIndex != 0 ? 1 : 0; }

bool ReportGameState(int32_t state) {
    // The room stands: the entering-game popup closes at its next update.
    if (state == GameStateRoomCreated || state == GameStateRoomJoined) g_enteringGame = 0;
    // The popup flag above changes in any launch mode. Only the server report needs the match
    // service mode, and without it the call returns false.
    if (g_launchMode != kLaunchMatchService) return false;
    return ApiUpdateGameState(g_launchSessionId, ReportingPlayerIndex(), state, "state") == 0;
}

bool ReportGameScore(const GameStateRecord& record) {
    const uint32_t draws = g_drawRounds;
    const int32_t player = ReportingPlayerIndex();
    const VersusSeat& own = record.versus[player];
    // Seat 0 wins 2, seat 1 wins 1 and draws 1 give round 4. Player 0 then reports 3 wins, and
    // player 1 reports its own losses plus 1.
    const uint32_t round = record.versus[0].wins + record.versus[1].wins + draws;
    // Both players report every draw alike: a win of seat 0.
    const uint32_t wins = own.wins + (player == 0 ? draws : 0);
    const uint32_t losses = own.losses + (player == 1 ? draws : 0);
    return ApiUpdateGameScore(g_launchSessionId, player, int(round), int(wins), int(losses)) == 0;
}

bool UploadMatchVideo(const char* path) {
    return ApiUploadVideoFile(g_launchSessionId, ReportingPlayerIndex(), path) == 0;
}

bool CheckMatchRoleChange(uint32_t seat, const GameStateRecord& previous, const GameStateRecord& current) {
    // Only the reporting player's own seat is watched. The request flags set here are cleared by
    // the input thread.
    if (seat >= uint32_t(kVersusSeats) || int32_t(seat) != ReportingPlayerIndex()) return false;
    const uint8_t before = previous.versus[seat].inGame, after = current.versus[seat].inGame;
    if (before == 1 && after == 0) {
        g_playerLeft = 1;
        return true;
    }
    if (before == 0 && after == 1) {
        g_playerJoined = 1;
        return true;
    }
    return false;
}

bool ReportMatchProgress(const GameStateRecord& previous, const GameStateRecord& current) {
    // While the round is waiting, a Start press is requested on every call, even when nothing
    // changed.
    if (current.roundState == 0) g_playerLeft = 1;
    if (std::memcmp(&previous, &current, sizeof current) == 0) return false;
    if (current.kind != kMatchVersus) return false;
    // A round start is reported alone and ends the call.
    if (previous.roundState != 1 && current.roundState == 1) {
        ReportGameState(GameStateRoundStarted);
        return true;
    }
    const bool roundEnded = previous.roundState == 1 && current.roundState != 1;
    if (roundEnded) {
        const VersusSeat *was = previous.versus, *now = current.versus;
        // A round is a draw unless exactly one seat gained exactly one loss, so both losses
        // growing, or neither, counts as a draw.
        const bool seat1Lost = SameCount(was[0].losses, now[0].losses) && GrewByOne(was[1].losses, now[1].losses);
        const bool seat0Lost = GrewByOne(was[0].losses, now[0].losses) && SameCount(was[1].losses, now[1].losses);
        if (!seat0Lost && !seat1Lost) ++g_drawRounds;
    }
    // The finished flag is cleared on every changed frame and is set again only on the round end
    // that reaches the target.
    g_matchFinished = 0;
    if (roundEnded) {
        ReportGameState(GameStateRoundEnded);
        ReportGameScore(current);
        // An unknown target (-1) is never reached.
        const int64_t target = g_apiGameInfo.round;
        const int64_t seat0 = int64_t(current.versus[0].wins) + g_drawRounds;
        const int64_t seat1 = current.versus[1].wins;
        // Draws count toward seat 0: with target 3, seat 0 at 2 wins plus 1 draw finishes the
        // match.
        if (seat0 == target || seat1 == target) {
            g_matchFinished = 1;
            ReportGameState(GameStateMatchFinished);
        }
    }
    // A finished match skips the role checks.
    if (g_matchFinished == 1) return true;
    CheckMatchRoleChange(0, previous, current);
    CheckMatchRoleChange(1, previous, current);
    return false;
}

void DisplayTableToJson(const StatsTable& table, Json::Value& out) {
    out = Json::Value(Json::arrayValue);
    if (!table.rows || !table.columns) return;
    for (uint32_t r = 0; r < table.rowCount; ++r) {
        const StatsRow& row = table.rows[r];
        Json::Value object(Json::objectValue);
        for (uint32_t c = 0; c < table.columnCount; ++c) {
            // A hidden row, or a row without cells, gives an empty object that is not appended.
            // Cells of an unknown kind are left out.
            if (!StatsRowShown(row) || !row.cells) continue;
            std::string text;
            if (CellText(table.columns[c].kind, row.cells[c], &text)) object[Utf8Of(table.columns[c].name)] = text;
        }
        if (!object.empty()) out.append(object);
    }
}

void DisplayLayoutToJson(const StatsLayout& layout, Json::Value& out) {
    out = Json::Value(Json::arrayValue);
    if (!layout.tables) return;
    Json::Value table;
    for (uint32_t t = 0; t < layout.tableCount; ++t) {
        // DisplayTableToJson starts table afresh on each call, and every table adds one array,
        // even an empty one.
        DisplayTableToJson(layout.tables[t], table);
        out.append(table);
    }
}

std::string MatchResultText(const Json::Value& document) {
    Json::StreamWriterBuilder builder;
    // Empty indentation writes the whole document on one line, and a newline ends the text.
    builder["indentation"] = "";
    builder["emitUTF8"] = false;  // as the fast writer: other than ASCII as \u escapes
    return Json::writeString(builder, document) + "\n";
}

void ReportMatchResult(const GameStateRecord& record) {
    if (!record.hasDetail) return;
    uint32_t size = 0;
    // A nonzero result from this first call, made without a block, ends the report before any
    // detail is read.
    if (SetKof97Stats(g_currentRomName, nullptr, &size, nullptr) != 0) return;
    static const char* const kRoles[kVersusSeats] = {"master", "slave"};
    Json::Value document(Json::objectValue);
    for (int seat = 0; seat < kVersusSeats; ++seat) {
        // Each layout reads the block loaded last: convert it before the next load.
        const StatsLayout* layout = nullptr;
        // Seat 0 goes under "master" and seat 1 under "slave". A seat without a block or a layout
        // ends the whole report.
        const uint8_t* block = MatchDetailBlock(record.versus[seat].ownDetail);
        if (!block || SetKof97Stats(u"kof97", block, &size, &layout) != 0 || !layout) return;
        DisplayLayoutToJson(*layout, document[kRoles[seat]]);
    }
    const std::string text = MatchResultText(document);
    // The output buffer is one byte longer than the text. compress fails when the packed data does
    // not fit, and then nothing is sent.
    uLongf packedSize = uLongf(text.size() + 1);
    std::vector<Bytef> packed(packedSize);
    if (compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK)
        return;
    // The buffer allows three bytes per packed byte for the Base64 text, which is sent with round
    // -1.
    std::vector<char> base64(size_t(packedSize) * 3);
    int32_t base64Size = int32_t(base64.size());
    if (Base64Encode(packed.data(), uint32_t(packedSize), base64.data(), &base64Size) != 0) return;
    ApiUpdateGameResult(g_launchSessionId, ReportingPlayerIndex(), -1, base64.data());
}
