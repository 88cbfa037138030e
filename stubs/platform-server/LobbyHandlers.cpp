/*
 * Implements the lobby group of handlers over one shared lobby::State: room and user pages, user
 * records, password and avatar changes, joining and creating rooms, and lobby chat and broadcasts.
 * RegisterLobbyHandlers copies the script into a fresh State and builds a Room for each scripted
 * room. It then wraps every handler so it runs under State::lock. The automatic-match and room
 * groups are registered over the same State, so all three share rooms, seats and chats.
 */
#include "stubs/platform-server/LobbyHandlers.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "stubs/platform-server/AutoMatchHandlers.h"
#include "stubs/platform-server/LobbyState.h"

namespace stub {

using namespace lobby;

namespace {

Reply OnRoomList(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t page = in.u32(), filter = in.u32();
    // Filter 0 lists every room, 1 only rooms with a free seat, 2 the match entries and then every
    // room; anything larger is refused.
    if (!in.ok() || !in.atEnd() || filter > 2) return Refuse(kRoomList, 1);
    std::vector<Out> rows;
    // The recommended tab (2) lists the matchmaking entries first, then every room.
    if (filter == 2) {
        for (uint32_t entry : s.script.matchEntries) {
            Out o;
            o.u8(2).u32(entry).u32(2).u32(1);  // an open quick match of two
            rows.push_back(o);
        }
    }
    {
        for (const auto& [id, room] : s.rooms) {
            // Occupied seats are those with a nonzero user id.
            uint8_t players = uint8_t(std::count_if(room.seats.begin(), room.seats.end(),
                                                    [](const Seat& x) { return x.userId != 0; }));
            // Filter 1 skips full rooms.
            if (filter == 1 && players >= room.seats.size()) continue;
            // The room's first two players, whose records the lobby shows for a clicked room.
            uint32_t firstTwo[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
            for (size_t k = 0, n = 0; k < room.seats.size() && n < 2; ++k)
                if (room.seats[k].userId) firstTwo[n++] = room.seats[k].userId;
            Out o;
            // The password itself is never sent, only a marker: empty text for none, an asterisk
            // when one is set.
            o.u8(1).u32(id).text(room.info.name).u8(room.info.flags).u32(s.script.hostAddress).u16(0)
                .text(room.info.password == 0xFFFFFFFFu ? u"" : u"*").u32(firstTwo[0])
                .u8(uint32_t(room.seats.size())).u8(players).u16('v').u16('1').u32(firstTwo[1]);
            rows.push_back(o);
        }
    }
    Out out;
    out.u32(uint32_t(rows.size()));
    // Pages hold ten rows; the first u32 counts all rows, the second only the rows that follow.
    // Example: 23 rows, page 2 gives first 20 and count 3; page 3 gives count 0.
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
    // Always writes twelve slots as three whole blocks (names, ids, tags) rather than one row per
    // user; slots past the end get an empty name, id 0xFFFFFFFF and zero tags.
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
    // The total user count closes the reply, so the client can tell how many pages exist.
    out.u32(uint32_t(users.size()));
    return Reply{kUserList, out.b};
}

Reply OnUserInfo(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t id = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kUserInfo, 1);
    const LobbyUser* u = s.User(id);
    // Reason 1 is a malformed body, reason 2 an id not in the script's users.
    if (!u) return Refuse(kUserInfo, 2);
    Out out;
    out.u32(u->userId).text(u->name).text(u->note);
    auto scripted = s.script.records.find(id);
    // Users without a scripted record get LobbyUserRecord's defaults.
    const LobbyUserRecord rec = scripted == s.script.records.end() ? LobbyUserRecord{} : scripted->second;
    out.u8(rec.styleKind).u16(uint16_t(u->avatarId)).u16(rec.style2).u16(rec.style3);  // avatar style
    // Coins are derived from the id: user 10001 gets 11001.
    out.u64(1000 + id).u64(0);                                                          // coins
    out.u64(rec.experience).u32(rec.level).field(rec.title, 20).u32(0);                 // level
    out.u16(rec.gameKind).u16(0).u16(0).u32(rec.wins).u32(rec.losses).u64(rec.highScore).u32(0).u32(0);
    out.text(rec.teamName);
    return Reply{kUserInfo, out.b};
}

Reply OnChangePassword(State& s, const ReceivedRequest& r) {
    // Any body other than exactly 140 bytes is refused before reading.
    if (r.body.size() != 140) return Refuse(kChangePassword, 1);
    In in(r.body);
    const std::u16string old = in.field(20), fresh = in.field(20), again = in.field(20);
    LobbyUser* u = s.User(r.header.user);
    // The old password is checked first (reason 2); an empty or mistyped new one is reason 1, and
    // the stored password is left unchanged.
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
    // The seven bytes after the avatar id are not read but must be present.
    in.skip(7);
    if (!in.ok() || !in.atEnd()) return Refuse(kSetAvatar, 1);
    if (std::find(s.script.avatarIds.begin(), s.script.avatarIds.end(), avatar) == s.script.avatarIds.end())
        return Refuse(kSetAvatar, 2);
    // A sender not in the script still gets success, with nothing changed.
    if (LobbyUser* u = s.User(r.header.user)) u->avatarId = avatar;
    return Reply{kSetAvatar, {}};
}

Reply OnJoinRoom(State& s, const ReceivedRequest& r) {
    In in(r.body);
    const uint32_t id = in.u32(), password = in.u32();
    if (!in.ok() || !in.atEnd()) return Refuse(kJoinRoom, 1);
    auto it = s.rooms.find(id);
    if (it == s.rooms.end()) return Refuse(kJoinRoom, 1);
    // 0xFFFFFFFF means no password, so any sent value is accepted.
    if (it->second.info.password != 0xFFFFFFFFu && it->second.info.password != password) return Refuse(kJoinRoom, 2);
    // Leaving can erase the room being joined (the sender was its last player and it is not
    // standing), so the room is looked up again and the join refused if it is gone.
    s.Leave(r.header.user);
    it = s.rooms.find(id);
    if (it == s.rooms.end()) return Refuse(kJoinRoom, 1);
    const int seat = s.Sit(it->second, r.header.user);
    if (seat < 0) return Refuse(kJoinRoom, 6);  // 0x2600: full
    Out out;
    // Reply: seat count, the seat taken, then 20 zero bytes.
    out.u8(uint32_t(it->second.seats.size())).u32(uint32_t(seat)).zeros(20);
    return Reply{kJoinRoom, out.b};
}

Reply OnCreateRoom(State& s, const ReceivedRequest& r) {
    // Only 45-byte bodies are read.
    if (r.body.size() != 45) return Refuse(kCreateRoom, 1);
    In in(r.body);
    LobbyRoom info;
    // Only the low byte of the u32 is kept as flags.
    info.flags = uint8_t(in.u32());
    // The player count is kept within 2 and the channel's room size.
    info.seatCount = uint8_t(std::clamp<uint32_t>(in.u8(), 2, std::clamp<uint32_t>(s.script.roomSize, 2, 8)));
    info.name = in.field(20);
    if (info.name.empty()) return Refuse(kCreateRoom, 1);
    s.Leave(r.header.user);
    // Room ids come from the script's counter, 5001 first by default, and are not reused.
    info.roomId = s.script.nextRoomId++;
    // A room created with the option bit gets a password of the server's choosing.
    if (info.flags & 1) info.password = 1000 + info.roomId % 9000;
    info.members = {r.header.user};
    Room& room = s.MakeRoom(info);
    Out out;
    out.u32(info.roomId).u32(info.password).u8(uint32_t(room.seats.size()));
    return Reply{kCreateRoom, out.b};
}

}  // namespace

// The five users, room 4001 (no password, two seats, one player) and room 4002 (password 1234,
// four seats, one player), match entry 9001, avatars 1 to 3 and candidate 10010.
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

LobbyScript LocalRunLobbyScript() {
    LobbyScript s = DefaultLobbyScript();
    for (LobbyRoom& room : s.rooms)
        if (room.roomId == 4001) {
            room.members.clear();
            room.standing = true;
        }
    return s;
}

void RegisterLobbyHandlers(PlatformServer& server, const LobbyScript& script) {
    auto state = std::make_shared<State>();
    state->script = script;
    // Live rooms are built from the script, seating the listed members and making seat 0 owner.
    for (const LobbyRoom& room : script.rooms) state->MakeRoom(room);
    using Fn = std::function<Reply(State&, const ReceivedRequest&)>;
    // Each handler holds State::lock for the whole call; its copy of the shared_ptr keeps the
    // State alive as long as the handler is installed.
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
    // Lobby lines get no prefix; broadcasts below go into the same lobby chat with a prefix.
    on(kLobbyChat, [](State& s, const ReceivedRequest& r) { return ChatSend(s, s.lobby, kLobbyChat, r, u""); });
    on(kChangePassword, OnChangePassword);
    on(kUserInfo, OnUserInfo);
    on(kAvatarList, OnAvatarList);
    on(kSetAvatar, OnSetAvatar);
    on(kBroadcast, [](State& s, const ReceivedRequest& r) { return ChatSend(s, s.lobby, kBroadcast, r, u"[广播] "); });
    // The other two groups get the same State, so they share rooms, seats and the lock.
    RegisterAutoMatchHandlers(server, state);
    RegisterRoomHandlers(server, state);
}

}  // namespace stub
