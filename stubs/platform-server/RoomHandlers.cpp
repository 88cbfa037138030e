// The stand-in's answers to the room group: room chat, seat lists, ready, seat changes,
// leaving, game states, match statistics and game data.
#include <memory>
#include <mutex>

#include "stubs/platform-server/LobbyState.h"

namespace stub {
namespace lobby {

namespace {

// The requester's room; nullptr when the user sits in none.
Room* Member(State& s, const ReceivedRequest& r) { return s.RoomOf(r.header.user); }

// The list's layout comes from State::SeatList; only the reply id changes between callers.
Reply SeatsReply(State& s, uint16_t id, const Room& room) {
    Out out;
    s.SeatList(out, room);
    return Reply{id, out.b};
}

// Sets or clears kReady on every seat the requester holds. The stamp advances even when no flag
// changed, so a seat change sent with the older stamp gets status 2.
Reply OnReady(State& s, const ReceivedRequest& r, uint16_t id, bool ready) {
    Room* room = Member(s, r);
    if (!room) return Refuse(id, 1);
    for (Seat& seat : room->seats)
        if (seat.userId == r.header.user) seat.flags = uint8_t(ready ? seat.flags | kReady : seat.flags & ~kReady);
    ++room->stamp;
    return SeatsReply(s, id, *room);
}

// The body must be exactly three u32s. Status 1 means done, 2 a stale stamp, 3 refused; only
// status 1 advances the stamp. Every reply carries the list, the status and the current stamp, so
// a client can retry with the new stamp.
Reply OnSeatChange(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t seat = in.u32(), action = in.u32(), stamp = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kSeatChange, 1);
    Room* room = Member(s, r);
    if (!room) return Refuse(kSeatChange, 1);
    uint32_t status = 1;  // done
    // The stamp is checked first, so a stale stamp yields 2 even for a seat index out of range.
    if (stamp != room->stamp) {
        status = 2;  // the list changed meanwhile
    } else if (seat >= room->seats.size() || action < 1 || action > 6) {
        status = 3;  // refused
    } else {
        Seat& target = room->seats[seat];
        switch (action) {
            // Clearing all flags also clears kOpen; closing an occupied seat is refused.
            case 1:  // close an empty seat
                if (target.userId) status = 3;
                else target.flags = 0;
                break;
            case 2:  // open
                // Opening an occupied seat changes nothing, yet still counts as done and advances
                // the stamp.
                if (!target.userId) target.flags = kOpen;
                break;
            case 3:                                               // move the requester there
                // The target must be empty and open. The requester's old seats are reset to a
                // default Seat before the move, and the target keeps its flags.
                if (target.userId || !(target.flags & kOpen)) { status = 3; break; }
                for (Seat& x : room->seats)
                    if (x.userId == r.header.user) x = Seat{};
                target.userId = r.header.user;
                break;
            default: break;  // 4 to 6: accepted, nothing to show
        }
        if (status == 1) ++room->stamp;
    }
    Out out;
    s.SeatList(out, *room);
    out.u32(status).u32(room->stamp);
    return Reply{kSeatChange, out.b};
}

Reply OnGameState(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t rounds = in.u32(), state = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kGameState, 1);
    if (!Member(s, r)) return Refuse(kGameState, 1);
    Out out;
    // Echoes the requested state and rounds whatever they were.
    out.u8(state).u8(0).u16(1).u32(rounds);
    return Reply{kGameState, out.b};
}

Reply OnMatchStats(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t kind = in.u16(), n = in.u32();
    if (!in.ok() || n > 8) return Refuse(kMatchStats, 1);
    // Kind 0 carries an n×n table of 8-byte values after the 6-byte head; kind 1 carries n rows of
    // 12 bytes. Kind 0 with n 2 wants 6 + 32 = 38 bytes. Any other kind wants 0, which a body that
    // read its head never matches, so it is refused.
    const size_t want = kind == 0 ? 6 + 8 * n * n : kind == 1 ? 6 + 12 * n : 0;
    if (r.body.size() != want || !Member(s, r)) return Refuse(kMatchStats, 1);
    Out out;
    out.u16(2);
    // The stats are fixed and do not depend on the request.
    out.u64(600).u32(4).field(u"高手", 20).u32(0);                 // level
    out.u16(0).u16(0).u16(0).u32(8).u32(2).u64(0).u32(0).u32(0);  // game record
    out.u64(1100).u64(0);                                          // coins
    return Reply{kMatchStats, out.b};
}

Reply OnGameData(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t kind = in.u16(), n = in.u32();
    // Only the kind, the count limit, a minimum size of 7 bytes and room membership are checked.
    if (!in.ok() || kind != 0 || n > 8 || r.body.size() < 7 || !Member(s, r)) return Refuse(kGameData, 1);
    return Reply{kGameData, {}};
}

}  // namespace

// Each handler holds the state's lock for the whole call, so room and lobby handlers sharing that
// State are serialised. Each handler keeps its own copy of the state pointer, so the State
// outlives this call.
void RegisterRoomHandlers(PlatformServer& server, const std::shared_ptr<State>& state) {
    using Fn = std::function<Reply(State&, const ReceivedRequest&)>;
    auto on = [&server, state](uint16_t id, Fn fn) {
        server.SetHandler(id, [state, fn](const ReceivedRequest& r) {
            std::lock_guard<std::mutex> lock(state->lock);
            return fn(*state, r);
        });
    };
    on(kRoomChatSync, [](State& s, const ReceivedRequest& r) {
        Room* room = Member(s, r);
        return room ? ChatSync(room->chat, kRoomChatSync, r) : Refuse(kRoomChatSync, 1);
    });
    on(kRoomChat, [](State& s, const ReceivedRequest& r) {
        Room* room = Member(s, r);
        return room ? ChatSend(s, room->chat, kRoomChat, r, u"") : Refuse(kRoomChat, 1);
    });
    // n entries of 8 bytes are skipped unread. A body whose size does not match n, or n above 8,
    // is refused.
    on(kPingReport, [](State& s, const ReceivedRequest& r) {
        In in(r.body);
        const uint32_t n = in.u32();
        in.skip(size_t(n) * 8);
        Room* room = Member(s, r);
        if (!in.ok() || !in.atEnd() || n > 8 || !room) return Refuse(kPingReport, 1);
        return SeatsReply(s, kPingReport, *room);
    });
    // Leaving is answered even when the user sits in no room.
    on(kLeaveRoom, [](State& s, const ReceivedRequest& r) {
        s.Leave(r.header.user);
        return Reply{kLeaveRoom, {}};
    });
    on(kSetReady, [](State& s, const ReceivedRequest& r) { return OnReady(s, r, kSetReady, true); });
    on(kCancelReady, [](State& s, const ReceivedRequest& r) { return OnReady(s, r, kCancelReady, false); });
    on(kRoomSeats, [](State& s, const ReceivedRequest& r) {
        Room* room = Member(s, r);
        return room ? SeatsReply(s, kRoomSeats, *room) : Refuse(kRoomSeats, 1);
    });
    on(kMatchStats, OnMatchStats);
    on(kGameState, OnGameState);
    on(kSeatChange, OnSeatChange);
    on(kGameData, OnGameData);
}

}  // namespace lobby
}  // namespace stub
