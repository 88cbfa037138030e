#include "stubs/platform-server/ChannelListScript.h"

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {
constexpr uint16_t kRoomListId = 0x2001;

void PutRow(BodyOut& out, const ScriptedRoomRow& r) {
    out.u8(r.kind);
    if (r.kind == 1) {
        out.u32(r.roomId).text(r.name).u8(r.flags).u32(r.hostAddress).u16(r.hostPort).text(r.text).u32(r.firstUser);
        out.u8(r.capacity).u8(r.players).u16(r.tag[0]).u16(r.tag[1]).u32(r.secondUser);
    } else if (r.kind == 2) {
        out.u32(r.entryId).u32(r.entryPlayers).u32(r.entryFlags);
    }
}
}  // namespace

std::shared_ptr<RoomListScript> RegisterRoomListScript(PlatformServer& server) {
    auto script = std::make_shared<RoomListScript>();
    server.SetHandler(kRoomListId, [script](const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint32_t page = in.u32(), mode = in.u32();
        std::lock_guard<std::mutex> lock(script->lock);
        if (!in.ok() || !in.atEnd()) return Reply{RefusalOf(kRoomListId, 1), {}};
        script->asked.emplace_back(page, mode);
        if (script->refuseReason) return Reply{RefusalOf(kRoomListId, script->refuseReason), {}};
        const size_t first = size_t(page) * 10;
        const size_t count = first < script->rows.size() ? std::min<size_t>(10, script->rows.size() - first) : 0;
        BodyOut out;
        out.u32(script->total >= 0 ? uint32_t(script->total) : uint32_t(script->rows.size()));
        out.u32(uint32_t(count));
        for (size_t i = 0; i < count; ++i) PutRow(out, script->rows[first + i]);
        return Reply{kRoomListId, out.b};
    });
    return script;
}

}  // namespace stub
