/*
 * Records what a running match sends and answers it. Game-state reports are parsed, stored and
 * answered from a scripted answer list; its cursor next_ advances until it rests on the last
 * entry. Ping reports and game-data uploads are stored as received, and ready cancels get a fixed
 * reply. RegisterIngameHandlers creates one shared IngameServer and binds its private handlers to
 * the server's message ids, so tests read Reports, PingReports and Uploads from the returned
 * object. Every member takes lock_, so handlers and test accessors may run on different threads.
 */
#include "stubs/platform-server/IngameHandlers.h"

#include <algorithm>

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {
enum : uint16_t { kPingReport = 0x3002, kCancelReady = 0x3007, kGameState = 0x300A, kGameData = 0x300C };
const Bytes kEmptySeatList = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
// Refusal with reason 1 and an empty body, used for every malformed request in this file.
Reply Refuse(uint16_t id) { return Reply{RefusalOf(id, 1), {}}; }
}  // namespace

void IngameServer::Script(std::vector<GameStateAnswer> answers) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_ = std::move(answers);
    next_ = 0;
}

void IngameServer::Push(const GameStateAnswer& answer) {
    std::lock_guard<std::mutex> guard(lock_);
    // Inserts at the cursor, so the pushed answer is the very next one given. Example: after {A,B}
    // have both been given, next_ is 2; Push(C) gives {A,B,C}, and the next report gets C instead
    // of a repeated B.
    answers_.insert(answers_.begin() + long(std::min(next_, answers_.size())), answer);
}

std::vector<GameStateReport> IngameServer::Reports() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
}

std::vector<std::vector<std::pair<uint32_t, uint32_t>>> IngameServer::PingReports() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pings_;
}

std::vector<GameDataUpload> IngameServer::Uploads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return uploads_;
}

Reply IngameServer::GameState(const ReceivedRequest& r) {
    std::lock_guard<std::mutex> guard(lock_);
    BodyIn in(r.body);
    GameStateReport report;
    report.roundCounter = in.u32();
    report.state = in.u32();
    // The body must be exactly the two u32 values; a short or longer body is refused and not
    // recorded.
    if (!in.ok() || !in.atEnd()) return Refuse(kGameState);
    reports_.push_back(report);
    GameStateAnswer answer;
    if (!answers_.empty()) {
        // next_ stops at size, so min picks the last answer once the script has run out. With no
        // script the default answer (state 0, flag 0, no values) is sent.
        answer = answers_[std::min(next_, answers_.size() - 1)];
        if (next_ < answers_.size()) ++next_;
    }
    BodyOut out;
    // Reply: u8 state, u8 flag, u16 value count, then the values; the count is cut to 16 bits.
    out.u8(answer.state).u8(answer.flag).u16(uint16_t(answer.values.size()));
    for (uint32_t v : answer.values) out.u32(v);
    return Reply{kGameState, out.b};
}

Reply IngameServer::PingReport(const ReceivedRequest& r) {
    std::lock_guard<std::mutex> guard(lock_);
    BodyIn in(r.body);
    const uint32_t n = in.u32();
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    // Reads at most eight rows, stopping early once the reader fails.
    for (uint32_t i = 0; i < n && i < 8 && in.ok(); ++i) {
        const uint32_t user = in.u32();
        const uint32_t ms = in.u32();
        rows.emplace_back(user, ms);
    }
    // A count above 8 is refused even when the body holds that many rows, and nothing is recorded.
    if (!in.ok() || !in.atEnd() || n > 8) return Refuse(kPingReport);
    pings_.push_back(rows);
    return Reply{kPingReport, kEmptySeatList};
}

Reply IngameServer::GameData(const ReceivedRequest& r) {
    std::lock_guard<std::mutex> guard(lock_);
    BodyIn in(r.body);
    GameDataUpload upload;
    upload.kind = in.u16();
    upload.players = in.u32();
    // Needs the six bytes of kind and players plus at least one data byte; the data is everything
    // after byte 6.
    if (!in.ok() || r.body.size() < 7) return Refuse(kGameData);
    upload.data.assign(r.body.begin() + 6, r.body.end());
    uploads_.push_back(upload);
    return Reply{kGameData, {}};
}

std::shared_ptr<IngameServer> RegisterIngameHandlers(PlatformServer& server) {
    auto state = std::make_shared<IngameServer>();
    server.SetHandler(kGameState, [state](const ReceivedRequest& r) { return state->GameState(r); });
    server.SetHandler(kPingReport, [state](const ReceivedRequest& r) { return state->PingReport(r); });
    // Cancel ready keeps no state, so this handler captures nothing.
    server.SetHandler(kCancelReady, [](const ReceivedRequest&) { return Reply{kCancelReady, kEmptySeatList}; });
    server.SetHandler(kGameData, [state](const ReceivedRequest& r) { return state->GameData(r); });
    return state;
}

}  // namespace stub
