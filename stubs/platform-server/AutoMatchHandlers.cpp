/*
 * Answers automatic matching from a lobby State shared with the lobby handlers, each handler under
 * the state's lock: a join starts a report count for the user, each report lists the candidates
 * until the script's threshold and then forms a room, and a leave drops the count.
 */
#include "stubs/platform-server/AutoMatchHandlers.h"

#include <algorithm>
#include <mutex>

#include "stubs/platform-server/LobbyState.h"

namespace stub {
namespace lobby {

namespace {

// The body must be exactly one u32 entry the script lists; joining again resets the user's count
// to 0.
Reply OnJoin(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t entry = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kAutoMatchJoin, 1);
    const auto& entries = s.script.matchEntries;
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) return Refuse(kAutoMatchJoin, 1);
    s.reports[r.header.user] = 0;
    return Reply{kAutoMatchJoin, {}};
}

// The script's candidates as the list carries them: {u32 id, 4 address bytes, u32 port}.
std::vector<MatchCandidateScript> Candidates(const LobbyScript& script) {
    // Explicit candidates win; otherwise each listed id gets the host address and a port from 7100
    // up, e.g. 7100 and 7101 for two ids.
    if (!script.matchCandidates.empty()) return script.matchCandidates;
    std::vector<MatchCandidateScript> out;
    for (size_t i = 0; i < script.candidates.size(); ++i)
        out.push_back({script.candidates[i], script.hostAddress, 7100 + uint32_t(i)});
    return out;
}

Reply OnReport(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t n = in.u32();
    // Counts over 64 are refused before reading; each u32 and u16 entry is read only to check the
    // body's length.
    if (n > 64) return Refuse(kAutoMatchReport, 1);
    for (uint32_t i = 0; i < n; ++i) {
        in.u32();
        in.u16();
    }
    if (!in.ok() || !in.atEnd()) return Refuse(kAutoMatchReport, 1);
    auto seen = s.reports.find(r.header.user);
    if (seen == s.reports.end()) return Refuse(kAutoMatchReport, 2);  // not joined
    const std::vector<MatchCandidateScript> candidates = Candidates(s.script);
    Out out;
    // A negative threshold never matches. With 3, the post-increment gives the list to reports at
    // counts 0, 1 and 2, and the fourth report forms the room.
    if (s.script.reportsBeforeMatch < 0 || seen->second++ < s.script.reportsBeforeMatch) {
        out.u8(0).u32(uint32_t(candidates.size()));
        for (const MatchCandidateScript& c : candidates) out.u32(c.userId).u32(c.address).u32(c.port);
        return Reply{kAutoMatchReport, out.b};
    }
    // With the count gone, another report before a new join is refused with reason 2.
    s.reports.erase(seen);
    s.Leave(r.header.user);
    LobbyRoom info;
    info.roomId = s.script.nextRoomId++;
    info.name = u"自动匹配";
    info.seatCount = 2;
    info.members = {r.header.user};
    if (!candidates.empty()) info.members.push_back(candidates[0].userId);
    Room& room = s.MakeRoom(info);
    out.u8(1).u32(info.roomId);
    s.SeatList(out, room);
    return Reply{kAutoMatchReport, out.b};
}

}  // namespace

void RegisterAutoMatchHandlers(PlatformServer& server, const std::shared_ptr<State>& state) {
    auto on = [&server, state](uint16_t id, Reply (*fn)(State&, const ReceivedRequest&)) {
        server.SetHandler(id, [state, fn](const ReceivedRequest& r) {
            std::lock_guard<std::mutex> lock(state->lock);
            return fn(*state, r);
        });
    };
    on(kAutoMatchJoin, &OnJoin);
    on(kAutoMatchReport, &OnReport);
    on(kAutoMatchLeave, [](State& s, const ReceivedRequest& r) {
        s.reports.erase(r.header.user);
        return Reply{kAutoMatchLeave, {}};
    });
}

}  // namespace lobby

std::unique_ptr<PingPorts> PlayMatchCandidates(PlatformServer& server, LobbyScript script) {
    auto ports = std::make_unique<PingPorts>();
    PortScript quick, slow;
    quick.delayMs = 30;
    slow.delayMs = 2500;
    const uint16_t quickPort = ports->Add(quick), slowPort = ports->Add(slow);
    // The lobby is replaced only once both ports run, so the candidates never name a closed port;
    // on failure the current handlers stay.
    if (!quickPort || !slowPort || !ports->Start()) return nullptr;
    MatchCandidateScript first, second;
    first.userId = 10010, first.port = quickPort;
    second.userId = 10011, second.port = slowPort;
    script.matchCandidates = {first, second};
    script.reportsBeforeMatch = 3;
    RegisterLobbyHandlers(server, script);
    return ports;
}

}  // namespace stub
