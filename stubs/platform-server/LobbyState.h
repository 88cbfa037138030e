// What the stand-in's lobby and room handlers share: the message ids, the request
// reader and reply writer, and the state of the channel (users, rooms, seats, chats).
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/StubBody.h"

namespace stub {
namespace lobby {

enum : uint16_t {
    // Ids run on from 0x2000: kRoomList is 0x2001, kUserInfo 0x2007, and so on up to
    // kAutoMatchLeave at 0x200D.
    kJoinRoom = 0x2000, kRoomList, kCreateRoom, kUserList, kLobbyChatSync, kLobbyChat, kChangePassword,
    kUserInfo, kAvatarList, kSetAvatar, kBroadcast, kAutoMatchJoin, kAutoMatchReport, kAutoMatchLeave,
};
enum : uint16_t {
    // kPingReport is 0x3002; kLeaveRoom restarts at 0x3005, making kGameState 0x300A and kGameData
    // 0x300C, the same values IngameHandlers.cpp defines for itself.
    kRoomChatSync = 0x3000, kRoomChat, kPingReport, kLeaveRoom = 0x3005, kSetReady, kCancelReady, kRoomSeats,
    kMatchStats, kGameState, kSeatChange, kGameData,
};
// Seat flag bits: a fresh seat is only open, and MakeRoom adds owner to seat 0.
constexpr uint8_t kReady = 1, kOpen = 2, kOwner = 4;

inline uint16_t Refusal(uint16_t id, uint32_t reason) { return RefusalOf(id, reason); }
inline Reply Refuse(uint16_t id, uint32_t reason) { return Reply{Refusal(id, reason), {}}; }

using In = BodyIn;
using Out = BodyOut;

struct Line {
    uint32_t id;
    uint32_t userId;
    std::u16string text;
};

// Lines of one chat (the lobby's or a room's) and the acknowledgements owed to senders.
struct Chat {
    std::vector<Line> lines;
    // For each sender, the (entry, line) pairs of the lines they sent since their last sync.
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> acks;  // user -> (entry, line)
    // Line ids start at 1 and rise by one within each chat.
    uint32_t nextId = 1;
};

struct Seat {
    uint32_t userId = 0;
    uint8_t flags = kOpen;
};

struct Room {
    LobbyRoom info;
    std::vector<Seat> seats;
    // Bumped on every sit and leave, and sent at the end of each seat list.
    uint32_t stamp = 1;
    Chat chat;
};

struct State {
    std::mutex lock;
    LobbyScript script;
    std::map<uint32_t, Room> rooms;
    std::map<uint32_t, uint32_t> roomOf;  // user -> room
    std::map<uint32_t, int> reports;      // user -> automatic-match reports seen
    Chat lobby;

    // An id not in the script gets a made-up ASCII name such as user42, widened character by
    // character.
    std::u16string Name(uint32_t id) const {
        for (const auto& u : script.users)
            if (u.userId == id) return u.name;
        std::string s = "user" + std::to_string(id);
        return std::u16string(s.begin(), s.end());
    }
    // Linear search. The pointer is into script.users and holds only while that vector is not
    // resized.
    LobbyUser* User(uint32_t id) {
        for (auto& u : script.users)
            if (u.userId == id) return &u;
        return nullptr;
    }
    // Null when the user is in no room or the mapped room no longer exists.
    Room* RoomOf(uint32_t user) {
        auto it = roomOf.find(user);
        if (it == roomOf.end()) return nullptr;
        auto room = rooms.find(it->second);
        return room == rooms.end() ? nullptr : &room->second;
    }
    Room& MakeRoom(const LobbyRoom& info) {
        // A room with the same id gets new info and seats but keeps its stamp and chat.
        Room& room = rooms[info.roomId];
        room.info = info;
        room.seats.assign(info.seatCount, Seat{});
        // Members beyond the seat count are dropped and get no roomOf entry.
        for (size_t i = 0; i < info.members.size() && i < room.seats.size(); ++i) {
            room.seats[i].userId = info.members[i];
            roomOf[info.members[i]] = info.roomId;
        }
        // Seat 0 is marked owner even when it is empty.
        if (!room.seats.empty()) room.seats[0].flags |= kOwner;
        return room;
    }
    void Leave(uint32_t user) {
        Room* room = RoomOf(user);
        // The mapping is dropped even when the room itself is already gone.
        roomOf.erase(user);
        if (!room) return;
        for (Seat& s : room->seats)
            if (s.userId == user) s = Seat{};
        ++room->stamp;
        bool empty = std::none_of(room->seats.begin(), room->seats.end(), [](const Seat& s) { return s.userId; });
        // The last player leaving erases the room unless it is standing, so a held Room reference
        // must be looked up again.
        if (empty && !room->info.standing) rooms.erase(room->info.roomId);
    }
    int Sit(Room& room, uint32_t user) {
        for (size_t i = 0; i < room.seats.size(); ++i)
            if (room.seats[i].userId == 0 && (room.seats[i].flags & kOpen)) {
                room.seats[i].userId = user;
                // Sitting clears ready and owner, leaving only open.
                room.seats[i].flags = kOpen;
                roomOf[user] = room.info.roomId;
                ++room.stamp;
                return int(i);
            }
        return -1;
    }
    // {u32 n, n x {u8 seat, 59-byte seat}, u32 m, m x {u8 seat, u8 flags}, u32 stamp}
    void SeatList(Out& out, const Room& room) const {
        Out taken, empty;
        uint32_t n = 0, m = 0;
        for (size_t i = 0; i < room.seats.size(); ++i) {
            const Seat& s = room.seats[i];
            if (s.userId) {
                taken.u8(uint32_t(i)).field(Name(s.userId), 20).u32(s.userId).u8(s.flags).u16('v').u16('1');
                // Each taken row ends with the host address, port 7000 plus the seat index, and 20
                // plus the seat index.
                taken.u32(script.hostAddress).u16(7000 + uint32_t(i)).u32(20 + uint32_t(i));
                ++n;
            } else {
                empty.u8(uint32_t(i)).u8(s.flags);
                ++m;
            }
        }
        out.u32(n);
        out.b.insert(out.b.end(), taken.b.begin(), taken.b.end());
        out.u32(m);
        out.b.insert(out.b.end(), empty.b.begin(), empty.b.end());
        out.u32(room.stamp);
    }
};

// ---- Chat

inline Reply ChatSync(Chat& chat, uint16_t id, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t after = in.u32();
    if (!in.ok()) return Refuse(id, 1);
    Out out;
    uint32_t n = 0;
    Out rows;
    for (const Line& l : chat.lines)
        if (int32_t(l.id) > int32_t(after)) {
            rows.u32(l.id).u32(l.userId).text(l.text);
            ++n;
        }
    out.u32(n);
    out.b.insert(out.b.end(), rows.b.begin(), rows.b.end());
    // operator[] creates an empty list for users who never sent.
    auto& owed = chat.acks[r.header.user];
    out.u32(uint32_t(owed.size()));
    for (const auto& a : owed) out.u32(a.first).u32(a.second);
    // Acknowledgements are reported once and cleared by this sync.
    owed.clear();
    return Reply{id, out.b};
}

inline Reply ChatSend(State& s, Chat& chat, uint16_t id, const ReceivedRequest& r, const std::u16string& prefix) {
    In in(r.body);
    const uint32_t entry = in.u32(), line = in.u32();
    const std::u16string text = in.text();
    // Text must be 1 to 99 units long; the entry and line numbers are handed back in the sender's
    // acknowledgements.
    if (!in.ok() || !in.atEnd() || text.empty() || text.size() > 99) return Refuse(id, 1);
    // The stored text is prefix, sender name, colon and text, e.g. a line from tester reads
    // "tester: hi".
    chat.lines.push_back({chat.nextId++, r.header.user, prefix + s.Name(r.header.user) + u": " + text});
    chat.acks[r.header.user].emplace_back(entry, line);
    return Reply{id, {}};
}

// Installs the room group's handlers over the state the lobby group made.
void RegisterRoomHandlers(PlatformServer& server, const std::shared_ptr<State>& state);

}  // namespace lobby
}  // namespace stub
