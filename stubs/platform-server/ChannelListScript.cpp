/*
 * Serves the room-list message from rows a test sets, under one lock shared with the test's
 * setters: each request's page and mode are recorded, then answered with a refusal or with that
 * page's rows written by kind.
 */
#include "stubs/platform-server/ChannelListScript.h"

#include <algorithm>

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {
constexpr uint16_t kRoomListId = 0x2001;

// Kind 1 writes the full room row, kind 2 only the quick-match triple, and any other kind just its
// kind byte.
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

void RoomListScript::SetRows(std::vector<ScriptedRoomRow> rows, int64_t total) {
    std::lock_guard<std::mutex> lock(lock_);
    rows_ = std::move(rows);
    total_ = total;
}

void RoomListScript::SetRefusal(uint32_t reason) {
    std::lock_guard<std::mutex> lock(lock_);
    refuseReason_ = reason;
}

std::vector<std::pair<uint32_t, uint32_t>> RoomListScript::Asked() const {
    std::lock_guard<std::mutex> lock(lock_);
    return asked_;
}

Reply RoomListScript::Answer(const ReceivedRequest& r) {
    BodyIn in(r.body);
    const uint32_t page = in.u32(), mode = in.u32();
    std::lock_guard<std::mutex> lock(lock_);
    // A malformed body is refused with reason 1 and is not recorded in Asked().
    if (!in.ok() || !in.atEnd()) return Reply{RefusalOf(kRoomListId, 1), {}};
    asked_.emplace_back(page, mode);
    if (refuseReason_) return Reply{RefusalOf(kRoomListId, refuseReason_), {}};
    // Pages hold 10 rows: with 25 rows, page 2 starts at row 20 and carries 5; a page past the end
    // carries none but still gives the total.
    const size_t first = size_t(page) * 10;
    const size_t count = first < rows_.size() ? std::min<size_t>(10, rows_.size() - first) : 0;
    BodyOut out;
    out.u32(total_ >= 0 ? uint32_t(total_) : uint32_t(rows_.size()));
    out.u32(uint32_t(count));
    for (size_t i = 0; i < count; ++i) PutRow(out, rows_[first + i]);
    return Reply{kRoomListId, out.b};
}

std::shared_ptr<RoomListScript> RegisterRoomListScript(PlatformServer& server) {
    auto script = std::make_shared<RoomListScript>();
    server.SetHandler(kRoomListId, [script](const ReceivedRequest& r) { return script->Answer(r); });
    return script;
}

}  // namespace stub
