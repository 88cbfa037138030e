/*
 * Holds the match command-line options in g_match and turns them into a session start record.
 * ParseMatchOption consumes one option at a time, and MatchOptionsConsistent checks the whole set.
 * FillMatchRecord fills a two-player record directly or hands a larger match to FillMeshRecord;
 * with --slots it first logs in through the platform server, which replaces this seat's id, the
 * session id and the rendezvous address. After a session, WriteMatchResult and WriteReplayResult
 * write a frame count and an FNV-1a hash of a final state, the replay's taken from the buffer
 * AskForFinalState put in the record.
 */
#include "stubs/offline-game/TwoPlayerMatch.h"

#include "stubs/offline-game/MeshMatch.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/NetMatch.h"
#include "emuvs/netplay/Rendezvous.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "net/AccountMessages.h"
#include "net/GameSocket.h"
#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "base/TextConv.h"

namespace offlinegame {
namespace {

// The defaults describe a two-player match on loopback; seat -1 means no match was asked for.
struct MatchOptions {
    int seat = -1;
    int host = 0;
    int32_t key = 1;
    std::string rendezvousHost = "127.0.0.1";
    uint32_t rendezvousPort = kDefaultRendezvousPort;
    // Set per seat by --ports, or to kTakenSeatBasePort for both by --local-port; the later of the
    // two options decides.
    uint32_t basePorts[2] = {0, 0};
    // --local-port: the client's form, both base ports 513 and the game socket bound at
    // this port + the other side's index.
    int32_t localPort = -1;
    // The default ids fit two participants; a larger --participants needs --ids with as many
    // entries.
    int32_t ids[kSessionSlots] = {6001, 6002};
    int idCount = 2;
    // More than two: a mesh participant (MeshMatch.h); its game socket binds gamePort + seat.
    int participants = 2;
    int32_t gamePort = -1;
    std::string sessionId = "1";
    int32_t inputDelay = kDefaultInputDelay;
    // --hand-over: the game frame (korlead's) at which this seat hands itself to the next observer.
    long handOver = -1;
    // --public-only: no local addresses are registered, so every datagram of a mesh
    // match takes the public route the platform server saw (through a test's translator).
    bool publicOnly = false;
    std::string resultFile;
    // Through the platform server: its five slot ports, the account and the channel.
    long slots[kServerSlotCount] = {};
    bool viaServer = false;
    std::u16string user, password;
    uint32_t verifyCode = 0;
    uint32_t channel = 101;
};
// Later calls read this, and EnterThroughServer rewrites this seat's id, sessionId and the
// rendezvous address.
MatchOptions g_match;
std::string g_replayResultFile;
// The record points at this buffer after AskForFinalState, so resizing it later would leave the
// record's pointer dangling.
std::vector<uint8_t> g_finalState;

// The whole text must be a decimal number in [low, high]; empty text or trailing characters such
// as "12x" fail and leave *out unchanged.
bool ParseInt(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

// "A,B" into two numbers in range.
bool ParsePair(const char* text, long low, long high, long out[2]) {
    // Splits at the first comma, so "1,2,3" fails on "2,3".
    const std::string s = text;
    const size_t comma = s.find(',');
    if (comma == std::string::npos) return false;
    return ParseInt(s.substr(0, comma).c_str(), low, high, &out[0]) &&
           ParseInt(s.substr(comma + 1).c_str(), low, high, &out[1]);
}

// Empties the address list and reports success, so no local address is registered.
bool NoInterfaces(std::vector<uint32_t>& addresses) {
    addresses.clear();
    return true;
}

// The peers meet on loopback only: the rendezvous service is told of no other address.
bool LoopbackOnly(uint32_t* addresses, uint32_t capacity, uint32_t* count) {
    // Zero capacity fails; the loopback address goes in network byte order.
    if (capacity < 1) return false;
    addresses[0] = htonl(INADDR_LOOPBACK);
    *count = 1;
    return true;
}

// This is a 32-bit FNV-1a hash, the state fingerprint in the result lines.
uint32_t Fnv(const uint8_t* bytes, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

}  // namespace

// Returns false for an argument it does not know, leaving it to the caller. Otherwise it consumes
// the option and its value, advancing *i, and sets *bad when the value is missing or out of range.
// A repeated option overwrites the earlier one in g_match.
bool ParseMatchOption(int argc, char** argv, int* i, bool* bad) {
    const std::string arg = argv[*i];
    static const char* const kNames[] = {"--match", "--host-seat",  "--key",   "--rendezvous",
                                         "--ports", "--ids",        "--session-id", "--delay",
                                         "--match-result", "--slots", "--login", "--channel",
                                         "--replay-result", "--participants", "--game-port",
                                         "--local-port", "--hand-over", "--public-only"};
    bool known = false;
    for (const char* name : kNames) known = known || arg == name;
    if (!known) return false;
    if (arg == "--public-only") {
        g_match.publicOnly = true;
        return true;
    }
    // Every option but --public-only takes a value.
    if (*i + 1 >= argc) {
        *bad = true;
        return true;
    }
    const char* value = argv[++*i];
    long n = 0, pair[2] = {0, 0};
    bool ok = true;
    if (arg == "--match") {
        ok = ParseInt(value, 0, kSessionSlots - 1, &n);
        g_match.seat = int(n);
    } else if (arg == "--host-seat") {
        ok = ParseInt(value, 0, kSessionSlots - 1, &n);
        g_match.host = int(n);
    } else if (arg == "--key") {
        ok = ParseInt(value, 1, 0x7FFFFFFF, &n);
        g_match.key = int32_t(n);
    } else if (arg == "--rendezvous") {
        const std::string s = value;
        const size_t colon = s.rfind(':');
        ok = colon != std::string::npos && colon > 0 && ParseInt(s.substr(colon + 1).c_str(), 1, 65535, &n);
        if (ok) {
            g_match.rendezvousHost = s.substr(0, colon);
            g_match.rendezvousPort = uint32_t(n);
        }
    } else if (arg == "--ports") {
        ok = ParsePair(value, 1024, 65534, pair);
        g_match.basePorts[0] = uint32_t(pair[0]);
        g_match.basePorts[1] = uint32_t(pair[1]);
    } else if (arg == "--local-port") {
        ok = ParseInt(value, 1024, 65533, &n);
        g_match.localPort = int32_t(n);
        g_match.basePorts[0] = g_match.basePorts[1] = kTakenSeatBasePort;
    } else if (arg == "--ids") {
        ok = ParseIdList(value, g_match.ids, &g_match.idCount);
    } else if (arg == "--participants") {
        ok = ParseInt(value, 2, kSessionSlots, &n);
        g_match.participants = int(n);
    } else if (arg == "--game-port") {
        // The upper bound leaves room for gamePort plus the highest seat.
        ok = ParseInt(value, 1024, 65535 - kSessionSlots, &n);
        g_match.gamePort = int32_t(n);
    } else if (arg == "--hand-over") {
        ok = ParseInt(value, 1, 0x7FFFFFFF, &g_match.handOver);
    } else if (arg == "--session-id") {
        g_match.sessionId = value;
        ok = !g_match.sessionId.empty();
    } else if (arg == "--delay") {
        ok = ParseInt(value, 0, 6, &n);
        g_match.inputDelay = int32_t(n);
    } else if (arg == "--slots") {
        std::string rest = value;
        // Each slot but the last must be followed by a comma, and the last by none, so exactly
        // kServerSlotCount ports are accepted.
        for (int k = 0; ok && k < kServerSlotCount; ++k) {
            const size_t comma = rest.find(',');
            ok = ParseInt(rest.substr(0, comma).c_str(), 1, 65535, &g_match.slots[k]) &&
                 (k == kServerSlotCount - 1) == (comma == std::string::npos);
            if (comma != std::string::npos) rest = rest.substr(comma + 1);
        }
        g_match.viaServer = ok;
    } else if (arg == "--login") {
        // USER:PASSWORD or USER:PASSWORD:CODE
        const std::string s = value;
        // "u:pw" gives user u and password pw, and "u:pw:42" adds code 42. An empty user fails,
        // but an empty password does not.
        const size_t first = s.find(':');
        const size_t second = first == std::string::npos ? first : s.find(':', first + 1);
        ok = first != std::string::npos && first > 0;
        if (ok) {
            g_match.user = Utf8ToU16(s.substr(0, first));
            g_match.password = Utf8ToU16(s.substr(first + 1, second == std::string::npos ? second : second - first - 1));
            if (second != std::string::npos) {
                ok = ParseInt(s.substr(second + 1).c_str(), 0, 0x7FFFFFFF, &n);
                g_match.verifyCode = uint32_t(n);
            }
        }
    } else if (arg == "--replay-result") {
        g_replayResultFile = value;
    } else if (arg == "--channel") {
        ok = ParseInt(value, 1, 0x7FFFFFFF, &n);
        g_match.channel = uint32_t(n);
    } else {
        // Only --match-result reaches this branch.
        g_match.resultFile = value;
    }
    *bad = !ok;
    return true;
}

bool MatchRequested() { return g_match.seat >= 0; }

// Seat and host seat must lie below the participant count, and --ids must name one id per
// participant, so --participants 3 with the two default ids fails. Without --match, every set
// passes.
bool MatchOptionsConsistent() {
    if (!MatchRequested()) return true;
    const int n = g_match.participants;
    if (g_match.seat >= n || g_match.host >= n) return false;
    return g_match.idCount == n;
}

const char* MatchUsage() {
    return "       offline-game ... --match SEAT (--ports BASE0,BASE1 | --local-port PORT)\n"
           "                    (--rendezvous HOST:PORT | --slots P0,P1,P2,P3,P4 --login USER:PASSWORD[:CODE]\n"
           "                     [--channel ID])\n"
           "                    [--host-seat SEAT] [--key N] [--ids ID0,ID1] [--session-id TEXT] [--delay N]\n"
           "                    [--match-result FILE]\n"
           "       offline-game ... --match SEAT --participants N --ids ID0,ID1,... [--game-port BASE]\n"
           "                    --slots P0,P1,P2,P3,P4 --login USER:PASSWORD[:CODE] [--channel ID]\n"
           "                    [--host-seat SEAT] [--key N] [--delay N] [--match-result FILE]\n"
           "                    [--hand-over FRAME] [--public-only]\n"
           "                    (a mesh participant: seats below the game's player count play, the rest watch;\n"
           "                     --hand-over gives the seat to the next observer at that game frame,\n"
           "                     --public-only registers no local addresses)\n"
           "       offline-game ... --replay FILE --replay-result FILE\n";
}

namespace {

// Logs in at the platform server and enters the channel; the rendezvous service is the
// channel server's neighbour. False with the reason on stderr.
bool EnterThroughServer() {
    for (int16_t k = 0; k < kServerSlotCount; ++k) {
        std::string host = "127.0.0.1";
        if (SetServerEndpoint(k, uint32_t(g_match.slots[k]), host) != 0) return false;
    }
    if (g_match.user.empty()) {
        std::fprintf(stderr, "offline-game: --slots needs --login\n");
        return false;
    }
    if (NetLogin(g_match.user.c_str(), g_match.password.c_str(), g_match.verifyCode, 1, nullptr, nullptr, 0,
                 kDefaultTimeout) != 0) {
        std::fprintf(stderr, "offline-game: login refused\n");
        return false;
    }
    if (NetEnterChannel(g_match.channel, 0, g_romCheckValue, g_coreRomName, nullptr, 1, nullptr, nullptr, 0,
                        kDefaultTimeout) != 0) {
        std::fprintf(stderr, "offline-game: channel %u refused\n", unsigned(g_match.channel));
        return false;
    }
    g_match.ids[g_match.seat] = g_ownUserId;
    g_match.sessionId = std::to_string(g_sessionId.load());
    std::string host;
    uint32_t port = 0;
    if (GetSlotAddress(1, host, &port) != 0) return false;
    g_match.rendezvousHost = host;
    g_match.rendezvousPort = port + 1;
    return true;
}

}  // namespace

// Returns false when a match of more than two lacks --slots, or when the server entry fails.
bool FillMatchRecord(SessionStartRecord* record) {
    if (g_match.participants > 2) {
        if (!g_match.viaServer) {
            std::fprintf(stderr, "offline-game: a match of %d needs --slots and --login\n", g_match.participants);
            return false;
        }
        if (!EnterThroughServer()) return false;
        MeshSeats seats;
        seats.participants = g_match.participants;
        seats.ownSeat = g_match.seat;
        seats.hostSeat = g_match.host;
        seats.key = g_match.key;
        seats.ids = g_match.ids;
        seats.gamePort = g_match.gamePort;
        seats.sessionId = g_match.sessionId;
        seats.inputDelay = g_match.inputDelay;
        FillMeshRecord(seats, record);
        if (g_match.publicOnly) SetInterfaceLister(&NoInterfaces);
        return true;
    }
    if (g_match.viaServer && !EnterThroughServer()) return false;
    record->participantCount = 2;
    record->localSlot = g_match.seat;
    record->hostSlot = g_match.host;
    record->sessionKey = g_match.key;
    // Both seats take their ids, id text as key and name, and base ports from g_match.
    for (int slot = 0; slot < 2; ++slot) {
        record->participantIds[slot] = g_match.ids[slot];
        record->basePorts[slot] = g_match.basePorts[slot];
        const std::u16string id = Utf8ToU16(std::to_string(g_match.ids[slot]));
        CopySessionText(record->participantKeys[slot], kSessionNameUnits, id.c_str());
        CopySessionText(record->participantNames[slot], kSessionNameUnits, id.c_str());
    }
    // Seats past the second are marked empty with -1.
    for (int slot = 2; slot < kSessionSlots; ++slot) record->participantIds[slot] = -1;
    const std::u16string sessionId = Utf8ToU16(g_match.sessionId);
    CopySessionText(record->sessionIdText, kSessionNameUnits, sessionId.c_str());
    // snprintf cuts a longer host name to the record's field and ends it with a terminator.
    std::snprintf(record->rendezvousHost, sizeof record->rendezvousHost, "%s", g_match.rendezvousHost.c_str());
    record->rendezvousPort = g_match.rendezvousPort;
    record->inputDelay = uint8_t(g_match.inputDelay);
    record->localPort = g_match.localPort;
    // Two-player peers advertise only the loopback address to the rendezvous service.
    netplay::ProgramRendezvous().SetInterfaceLister(&LoopbackOnly);
    return true;
}

// Returns -1 when --hand-over was not given.
long HandOverFrame() { return g_match.handOver; }

bool ReplayResultRequested() { return !g_replayResultFile.empty(); }

// Call before the session starts: this sizes the buffer to the current state size and sets
// kStateSave, so the record asks for a state save into it.
void AskForFinalState(SessionStartRecord* record) {
    g_finalState.assign(g_stateSize, 0);
    record->stateFlags |= kStateSave;
    record->stateBufferSize = g_stateSize;
    record->saveStateBuffer = g_finalState.data();
}

bool WriteReplayResult() {
    // Fails when the record's buffer size no longer matches the state size, or when no buffer was
    // asked for. The line holds the replay's frame count and the state hash in eight hex digits.
    if (g_sessionRecord.stateBufferSize != g_stateSize || g_finalState.empty()) return false;
    FILE* out = std::fopen(g_replayResultFile.c_str(), "w");
    if (!out) return false;
    std::fprintf(out, "%d %08x\n", int(g_replayFrameCount.load()), unsigned(Fnv(g_finalState.data(), g_finalState.size())));
    return std::fclose(out) == 0;
}

bool WriteMatchResult() {
    int32_t frames = 0;
    // The hash goes to stderr on every call; the file is written only with --match-result, in the
    // same form as the replay line.
    const std::vector<uint8_t>& state = LastMatchConfirmedState(&frames);
    if (state.empty()) return false;
    std::fprintf(stderr, "offline-game: match confirmed %d frames, state %08x\n", int(frames),
                 unsigned(Fnv(state.data(), state.size())));
    if (g_match.resultFile.empty()) return true;
    FILE* out = std::fopen(g_match.resultFile.c_str(), "w");
    if (!out) return false;
    std::fprintf(out, "%d %08x\n", int(frames), unsigned(Fnv(state.data(), state.size())));
    return std::fclose(out) == 0;
}

}  // namespace offlinegame
