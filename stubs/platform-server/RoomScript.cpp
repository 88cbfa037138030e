// The scripted room; see RoomScript.h.
#include "stubs/platform-server/RoomScript.h"

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {

// These ids match the lobby's, so registering this script replaces those handlers.
enum : uint16_t {
    kLobbyChatSync = 0x2004,
    kRoomChatSync = 0x3000,
    kPingReport = 0x3002,
    kLeaveRoom = 0x3005,
    kSetReady = 0x3006,
    kCancelReady = 0x3007,
    kRoomSeats = 0x3008,
    kSeatChange = 0x300B,
};

// {u32 n, n x {u8 seat, 59-byte seat}, u32 m, m x {u8 seat, u8 flags}, u32 stamp}
void SeatList(BodyOut& out, const RoomScript& room) {
    // Taken and empty seats are written into separate buffers because each group's count must come
    // before its rows; within a group seats keep index order.
    BodyOut taken, empty;
    uint32_t n = 0, m = 0;
    for (size_t i = 0; i < room.seats.size(); ++i) {
        const ScriptSeat& s = room.seats[i];
        if (s.userId) {
            taken.u8(uint32_t(i)).field(s.name, 20).u32(s.userId).u8(s.flags).u16(s.tag[0]).u16(s.tag[1]);
            taken.u32(s.address).u16(s.port).u32(s.serverPing);
            ++n;
        } else {
            empty.u8(uint32_t(i)).u8(s.flags);
            ++m;
        }
    }
    out.u32(n).raw(taken.b.data(), taken.b.size()).u32(m).raw(empty.b.data(), empty.b.size()).u32(room.stamp);
}

Reply Seats(uint16_t id, const RoomScript& room) {
    BodyOut out;
    SeatList(out, room);
    return Reply{id, out.b};
}

}  // namespace

void RegisterRoomScript(PlatformServer& server, const std::shared_ptr<RoomScript>& room) {
    auto on = [&server, room](uint16_t id, std::function<Reply(RoomScript&, const ReceivedRequest&)> fn) {
        server.SetHandler(id, [room, fn](const ReceivedRequest& r) {
            std::lock_guard<std::mutex> lock(room->lock);
            return fn(*room, r);
        });
    };
    // Two zero counts, i.e. no new chat lines.
    const auto noLines = [](uint16_t id) {
        return [id](RoomScript&, const ReceivedRequest&) { return Reply{id, BodyOut().u32(0).u32(0).b}; };
    };
    on(kRoomChatSync, noLines(kRoomChatSync));
    on(kLobbyChatSync, noLines(kLobbyChatSync));
    on(kPingReport, [](RoomScript& s, const ReceivedRequest&) { return Seats(kPingReport, s); });
    on(kRoomSeats, [](RoomScript& s, const ReceivedRequest&) { return Seats(kRoomSeats, s); });
    on(kLeaveRoom, [](RoomScript&, const ReceivedRequest&) { return Reply{kLeaveRoom, {}}; });
    // Bit 1 is the ready flag. The stamp advances on every call, even when the requester holds no
    // seat.
    for (const uint16_t id : {kSetReady, kCancelReady})
        on(id, [id](RoomScript& s, const ReceivedRequest& r) {
            for (ScriptSeat& seat : s.seats)
                if (seat.userId == r.header.user)
                    seat.flags = uint8_t(id == kSetReady ? seat.flags | 1 : seat.flags & ~1);
            ++s.stamp;
            return Seats(id, s);
        });
    // A seat change never alters the seats. A body that is not exactly three u32s is refused
    // unrecorded. Otherwise the request is recorded, and the reply is the unchanged list followed
    // by the scripted status and value, where a real room would carry its new stamp.
    on(kSeatChange, [](RoomScript& s, const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint32_t seat = in.u32(), action = in.u32(), stamp = in.u32();
        if (!in.ok() || !in.atEnd()) return Reply{RefusalOf(kSeatChange, 1), {}};
        s.changes.push_back({seat, action, stamp});
        BodyOut out;
        SeatList(out, s);
        out.u32(s.changeStatus).u32(s.changeValue);
        return Reply{kSeatChange, out.b};
    });
}

}  // namespace stub
