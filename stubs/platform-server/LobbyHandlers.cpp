#include "stubs/platform-server/LobbyHandlers.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace stub {

namespace {

enum : uint16_t {
    kJoinRoom = 0x2000, kRoomList, kCreateRoom, kUserList, kLobbyChatSync, kLobbyChat, kChangePassword,
    kUserInfo, kAvatarList, kSetAvatar, kBroadcast, kAutoMatchJoin, kAutoMatchReport, kAutoMatchLeave,
};
enum : uint16_t {
    kRoomChatSync = 0x3000, kRoomChat, kPingReport, kLeaveRoom = 0x3005, kSetReady, kCancelReady, kRoomSeats,
    kMatchStats, kGameState, kSeatChange, kGameData,
};
constexpr uint8_t kReady = 1, kOpen = 2, kOwner = 4;

uint16_t Refusal(uint16_t id, uint32_t reason) {
    return uint16_t((id & 0xF000u) | (reason & 0xFu) << 8 | (id & 0xFFu));
}
Reply Refuse(uint16_t id, uint32_t reason) { return Reply{Refusal(id, reason), {}}; }

class In {
public:
    explicit In(const Bytes& b) : b_(b) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == b_.size(); }
    uint32_t u8() { return Has(1) ? b_[at_++] : 0; }
    uint32_t u16() {
        if (!Has(2)) return 0;
        uint32_t v = b_[at_] | b_[at_ + 1] << 8;
        at_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t lo = u16();
        return lo | u16() << 16;
    }
    std::u16string field(size_t units) {
        std::u16string s;
        bool ended = false;
        for (size_t i = 0; i < units; ++i) {
            char16_t c = char16_t(u16());
            if (!c) ended = true;
            if (!ended) s += c;
        }
        return s;
    }
    std::u16string text() {
        std::u16string s;
        while (Has(2)) {
            char16_t c = char16_t(u16());
            if (!c) return s;
            s += c;
        }
        return {};
    }
    void skip(size_t n) {
        if (Has(n)) at_ += n;
    }

private:
    bool Has(size_t n) {
        if (ok_ && b_.size() - at_ >= n) return true;
        ok_ = false;
        return false;
    }
    const Bytes& b_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct Out {
    Bytes b;
    Out& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    Out& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Out& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Out& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    Out& text(const std::u16string& s) {
        for (char16_t c : s) u16(c);
        return u16(0);
    }
    Out& field(const std::u16string& s, size_t units) {
        for (size_t i = 0; i < units; ++i) u16(i + 1 < units && i < s.size() ? s[i] : 0);
        return *this;
    }
    Out& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
};

struct Line {
    uint32_t id;
    uint32_t userId;
    std::u16string text;
};

// Lines of one chat (the lobby's or a room's) and the acknowledgements owed to senders.
struct Chat {
    std::vector<Line> lines;
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> acks;  // user -> (entry, line)
    uint32_t nextId = 1;
};

struct Seat {
    uint32_t userId = 0;
    uint8_t flags = kOpen;
};

struct Room {
    LobbyRoom info;
    std::vector<Seat> seats;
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

    std::u16string Name(uint32_t id) const {
        for (const auto& u : script.users)
            if (u.userId == id) return u.name;
        std::string s = "user" + std::to_string(id);
        return std::u16string(s.begin(), s.end());
    }
    LobbyUser* User(uint32_t id) {
        for (auto& u : script.users)
            if (u.userId == id) return &u;
        return nullptr;
    }
    Room* RoomOf(uint32_t user) {
        auto it = roomOf.find(user);
        if (it == roomOf.end()) return nullptr;
        auto room = rooms.find(it->second);
        return room == rooms.end() ? nullptr : &room->second;
    }
    Room& MakeRoom(const LobbyRoom& info) {
        Room& room = rooms[info.roomId];
        room.info = info;
        room.seats.assign(info.seatCount, Seat{});
        for (size_t i = 0; i < info.members.size() && i < room.seats.size(); ++i) {
            room.seats[i].userId = info.members[i];
            roomOf[info.members[i]] = info.roomId;
        }
        if (!room.seats.empty()) room.seats[0].flags |= kOwner;
        return room;
    }
    void Leave(uint32_t user) {
        Room* room = RoomOf(user);
        roomOf.erase(user);
        if (!room) return;
        for (Seat& s : room->seats)
            if (s.userId == user) s = Seat{};
        ++room->stamp;
        bool empty = std::none_of(room->seats.begin(), room->seats.end(), [](const Seat& s) { return s.userId; });
        if (empty) rooms.erase(room->info.roomId);
    }
    int Sit(Room& room, uint32_t user) {
        for (size_t i = 0; i < room.seats.size(); ++i)
            if (room.seats[i].userId == 0 && (room.seats[i].flags & kOpen)) {
                room.seats[i].userId = user;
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

Reply ChatSync(Chat& chat, uint16_t id, const ReceivedRequest& r) {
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
    auto& owed = chat.acks[r.header.user];
    out.u32(uint32_t(owed.size()));
    for (const auto& a : owed) out.u32(a.first).u32(a.second);
    owed.clear();
    return Reply{id, out.b};
}

Reply ChatSend(State& s, Chat& chat, uint16_t id, const ReceivedRequest& r, const std::u16string& prefix) {
    In in(r.body);
    const uint32_t entry = in.u32(), line = in.u32();
    const std::u16string text = in.text();
    if (!in.ok() || !in.atEnd() || text.empty() || text.size() > 99) return Refuse(id, 1);
    chat.lines.push_back({chat.nextId++, r.header.user, prefix + s.Name(r.header.user) + u": " + text});
    chat.acks[r.header.user].emplace_back(entry, line);
    return Reply{id, {}};
}

// ---- Lobby

Reply OnRoomList(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t page = in.u32(), filter = in.u32();
    if (!in.ok() || !in.atEnd() || filter > 2) return Refuse(kRoomList, 1);
    std::vector<Out> rows;
    if (filter == 2) {
        for (uint32_t entry : s.script.matchEntries) {
            Out o;
            o.u8(2).u32(entry).u32(2).u32(2);
            rows.push_back(o);
        }
    } else {
        for (const auto& [id, room] : s.rooms) {
            uint8_t players = uint8_t(std::count_if(room.seats.begin(), room.seats.end(),
                                                    [](const Seat& x) { return x.userId != 0; }));
            if (filter == 1 && players >= room.seats.size()) continue;
            Out o;
            o.u8(1).u32(id).text(room.info.name).u8(room.info.flags).u32(s.script.hostAddress).u16(0)
                .text(room.info.password == 0xFFFFFFFFu ? u"" : u"*").u32(0).u8(uint32_t(room.seats.size()))
                .u8(players).u16('v').u16('1').u32(0);
            rows.push_back(o);
        }
    }
    Out out;
    out.u32(uint32_t(rows.size()));
    const size_t first = size_t(page) * 10;
    const size_t count = first < rows.size() ? std::min<size_t>(10, rows.size() - first) : 0;
    out.u32(uint32_t(count));
    for (size_t i = 0; i < count; ++i) out.b.insert(out.b.end(), rows[first + i].b.begin(), rows[first + i].b.end());
    return Reply{kRoomList, out.b};
}

Reply OnUserList(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t page = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kUserList, 1);
    const auto& users = s.script.users;
    Out names, ids, tags;
    for (size_t i = 0; i < 12; ++i) {
        const size_t k = size_t(page) * 12 + i;
        const bool has = k < users.size();
        names.field(has ? users[k].name : u"", 20);
        ids.u32(has ? users[k].userId : 0xFFFFFFFFu);
        tags.u16(has ? 'v' : 0).u16(has ? '1' : 0);
    }
    Out out;
    out.b = names.b;
    out.b.insert(out.b.end(), ids.b.begin(), ids.b.end());
    out.b.insert(out.b.end(), tags.b.begin(), tags.b.end());
    out.u32(uint32_t(users.size()));
    return Reply{kUserList, out.b};
}

Reply OnUserInfo(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t id = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kUserInfo, 1);
    const LobbyUser* u = s.User(id);
    if (!u) return Refuse(kUserInfo, 2);
    Out out;
    out.u32(u->userId).text(u->name).text(u->note);
    out.u8(1).u16(uint16_t(u->avatarId)).u16(2).u16(3);         // avatar style
    out.u64(1000 + id).u64(0);                                    // coins
    out.u64(500).u32(3).field(u"新手", 20).u32(0);                // level
    out.u16(0).u16(0).u16(0).u32(7).u32(2).u64(0).u32(0).u32(0);  // game record
    out.text(u"");
    return Reply{kUserInfo, out.b};
}

Reply OnChangePassword(State& s, const ReceivedRequest& r) {
    if (r.body.size() != 140) return Refuse(kChangePassword, 1);
    In in(r.body);
    const std::u16string old = in.field(20), fresh = in.field(20), again = in.field(20);
    LobbyUser* u = s.User(r.header.user);
    if (!u || u->password != old) return Refuse(kChangePassword, 2);
    if (fresh.empty() || fresh != again) return Refuse(kChangePassword, 1);
    u->password = fresh;
    return Reply{kChangePassword, {}};
}

Reply OnAvatarList(State& s, const ReceivedRequest&) {
    Out out;
    out.u32(uint32_t(s.script.avatarIds.size())).u32(0);
    for (uint32_t id : s.script.avatarIds) out.u32(id).u8(1).u16(uint16_t(id)).u16(2).u16(3);
    return Reply{kAvatarList, out.b};
}

Reply OnSetAvatar(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t avatar = in.u32();
    in.skip(7);
    if (!in.ok() || !in.atEnd()) return Refuse(kSetAvatar, 1);
    if (std::find(s.script.avatarIds.begin(), s.script.avatarIds.end(), avatar) == s.script.avatarIds.end())
        return Refuse(kSetAvatar, 2);
    if (LobbyUser* u = s.User(r.header.user)) u->avatarId = avatar;
    return Reply{kSetAvatar, {}};
}

Reply OnJoinRoom(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t id = in.u32(), password = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kJoinRoom, 1);
    auto it = s.rooms.find(id);
    if (it == s.rooms.end()) return Refuse(kJoinRoom, 1);
    if (it->second.info.password != 0xFFFFFFFFu && it->second.info.password != password) return Refuse(kJoinRoom, 2);
    s.Leave(r.header.user);
    it = s.rooms.find(id);
    if (it == s.rooms.end()) return Refuse(kJoinRoom, 1);
    const int seat = s.Sit(it->second, r.header.user);
    if (seat < 0) return Refuse(kJoinRoom, 1);
    Out out;
    out.u8(uint32_t(it->second.seats.size())).u32(uint32_t(seat)).zeros(20);
    return Reply{kJoinRoom, out.b};
}

Reply OnCreateRoom(State& s, const ReceivedRequest& r) {
    if (r.body.size() != 45) return Refuse(kCreateRoom, 1);
    In in(r.body);
    LobbyRoom info;
    info.flags = uint8_t(in.u32());
    info.seatCount = uint8_t(in.u8());
    info.name = in.field(20);
    if (info.seatCount < 2 || info.seatCount > 8 || info.name.empty()) return Refuse(kCreateRoom, 1);
    s.Leave(r.header.user);
    info.roomId = s.script.nextRoomId++;
    info.members = {r.header.user};
    Room& room = s.MakeRoom(info);
    Out out;
    out.u32(info.roomId).u32(info.password).u8(uint32_t(room.seats.size()));
    return Reply{kCreateRoom, out.b};
}

Reply OnAutoMatchJoin(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t entry = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kAutoMatchJoin, 1);
    const auto& entries = s.script.matchEntries;
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) return Refuse(kAutoMatchJoin, 1);
    s.reports[r.header.user] = 0;
    return Reply{kAutoMatchJoin, {}};
}

Reply OnAutoMatchReport(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t n = in.u32();
    in.skip(size_t(n) * 6);
    if (!in.ok() || !in.atEnd() || n > 64) return Refuse(kAutoMatchReport, 1);
    auto seen = s.reports.find(r.header.user);
    if (seen == s.reports.end()) return Refuse(kAutoMatchReport, 2);  // not joined
    Out out;
    if (seen->second++ < s.script.reportsBeforeMatch) {
        out.u8(0).u32(uint32_t(s.script.candidates.size()));
        for (size_t i = 0; i < s.script.candidates.size(); ++i)
            out.u32(s.script.candidates[i]).u32(s.script.hostAddress).u32(7100 + uint32_t(i));
        return Reply{kAutoMatchReport, out.b};
    }
    s.reports.erase(seen);
    s.Leave(r.header.user);
    LobbyRoom info;
    info.roomId = s.script.nextRoomId++;
    info.name = u"自动匹配";
    info.seatCount = 2;
    info.members = {r.header.user};
    if (!s.script.candidates.empty()) info.members.push_back(s.script.candidates[0]);
    Room& room = s.MakeRoom(info);
    out.u8(1).u32(info.roomId);
    s.SeatList(out, room);
    return Reply{kAutoMatchReport, out.b};
}

// ---- Room

// The requester's room, or a refusal of `id`.
Room* Member(State& s, const ReceivedRequest& r) { return s.RoomOf(r.header.user); }

Reply SeatsReply(State& s, uint16_t id, const Room& room) {
    Out out;
    s.SeatList(out, room);
    return Reply{id, out.b};
}

Reply OnReady(State& s, const ReceivedRequest& r, uint16_t id, bool ready) {
    Room* room = Member(s, r);
    if (!room) return Refuse(id, 1);
    for (Seat& seat : room->seats)
        if (seat.userId == r.header.user) seat.flags = uint8_t(ready ? seat.flags | kReady : seat.flags & ~kReady);
    ++room->stamp;
    return SeatsReply(s, id, *room);
}

Reply OnSeatChange(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t seat = in.u32(), action = in.u32(), stamp = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kSeatChange, 1);
    Room* room = Member(s, r);
    if (!room) return Refuse(kSeatChange, 1);
    uint32_t status = 1;  // done
    if (stamp != room->stamp) {
        status = 2;  // the list changed meanwhile
    } else if (seat >= room->seats.size() || action < 1 || action > 6) {
        status = 3;  // refused
    } else {
        Seat& target = room->seats[seat];
        switch (action) {
            case 1:  // close an empty seat
                if (target.userId) status = 3;
                else target.flags = 0;
                break;
            case 2:  // open
                if (!target.userId) target.flags = kOpen;
                break;
            case 3:                                               // move the requester there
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
    out.u8(state).u8(0).u16(1).u32(rounds);
    return Reply{kGameState, out.b};
}

Reply OnMatchStats(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t kind = in.u16(), n = in.u32();
    if (!in.ok() || n > 8) return Refuse(kMatchStats, 1);
    const size_t want = kind == 0 ? 6 + 8 * n * n : kind == 1 ? 6 + 12 * n : 0;
    if (r.body.size() != want || !Member(s, r)) return Refuse(kMatchStats, 1);
    Out out;
    out.u16(2);
    out.u64(600).u32(4).field(u"高手", 20).u32(0);                 // level
    out.u16(0).u16(0).u16(0).u32(8).u32(2).u64(0).u32(0).u32(0);  // game record
    out.u64(1100).u64(0);                                          // coins
    return Reply{kMatchStats, out.b};
}

Reply OnGameData(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t kind = in.u16(), n = in.u32();
    if (!in.ok() || kind != 0 || n > 8 || r.body.size() < 7 || !Member(s, r)) return Refuse(kGameData, 1);
    return Reply{kGameData, {}};
}

}  // namespace

LobbyScript DefaultLobbyScript() {
    LobbyScript s;
    s.users = {
        {10001, u"tester", u"测试用户", u"tester", 1},
        {10002, u"coder", u"", u"coder", 2},
        {10003, u"picture", u"", u"picture", 1},
        {10010, u"阿强", u"", u"", 1},
        {10011, u"小明", u"", u"", 2},
    };
    s.rooms = {
        {4001, u"快来玩", 0xFFFFFFFFu, 0, 2, {10010}},
        {4002, u"高手房", 1234, 1, 4, {10011}},
    };
    s.matchEntries = {9001};
    s.avatarIds = {1, 2, 3};
    s.candidates = {10010};
    return s;
}

void RegisterLobbyHandlers(PlatformServer& server, const LobbyScript& script) {
    auto state = std::make_shared<State>();
    state->script = script;
    for (const LobbyRoom& room : script.rooms) state->MakeRoom(room);
    using Fn = std::function<Reply(State&, const ReceivedRequest&)>;
    auto on = [&server, state](uint16_t id, Fn fn) {
        server.SetHandler(id, [state, fn](const ReceivedRequest& r) {
            std::lock_guard<std::mutex> lock(state->lock);
            return fn(*state, r);
        });
    };
    on(kJoinRoom, OnJoinRoom);
    on(kRoomList, OnRoomList);
    on(kCreateRoom, OnCreateRoom);
    on(kUserList, OnUserList);
    on(kLobbyChatSync, [](State& s, const ReceivedRequest& r) { return ChatSync(s.lobby, kLobbyChatSync, r); });
    on(kLobbyChat, [](State& s, const ReceivedRequest& r) { return ChatSend(s, s.lobby, kLobbyChat, r, u""); });
    on(kChangePassword, OnChangePassword);
    on(kUserInfo, OnUserInfo);
    on(kAvatarList, OnAvatarList);
    on(kSetAvatar, OnSetAvatar);
    on(kBroadcast, [](State& s, const ReceivedRequest& r) { return ChatSend(s, s.lobby, kBroadcast, r, u"[广播] "); });
    on(kAutoMatchJoin, OnAutoMatchJoin);
    on(kAutoMatchReport, OnAutoMatchReport);
    on(kAutoMatchLeave, [](State& s, const ReceivedRequest& r) {
        s.reports.erase(r.header.user);
        return Reply{kAutoMatchLeave, {}};
    });

    on(kRoomChatSync, [](State& s, const ReceivedRequest& r) {
        Room* room = Member(s, r);
        return room ? ChatSync(room->chat, kRoomChatSync, r) : Refuse(kRoomChatSync, 1);
    });
    on(kRoomChat, [](State& s, const ReceivedRequest& r) {
        Room* room = Member(s, r);
        return room ? ChatSend(s, room->chat, kRoomChat, r, u"") : Refuse(kRoomChat, 1);
    });
    on(kPingReport, [](State& s, const ReceivedRequest& r) {
        In in(r.body);
        const uint32_t n = in.u32();
        in.skip(size_t(n) * 8);
        Room* room = Member(s, r);
        if (!in.ok() || !in.atEnd() || n > 8 || !room) return Refuse(kPingReport, 1);
        return SeatsReply(s, kPingReport, *room);
    });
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

}  // namespace stub
