// The stand-in's reading of match-statistics uploads; see MatchStatsBody.h.
#include "stubs/platform-server/MatchStatsBody.h"

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {
constexpr uint16_t kMatchStatsId = 0x3009;
}

bool ReadMatchStatsUpload(const Bytes& body, MatchStatsUpload* out) {
    BodyIn in(body);
    MatchStatsUpload u;
    u.kind = uint16_t(in.u16());
    u.players = in.u32();
    if (!in.ok() || u.players > 8) return false;
    if (u.kind == 0) {
        // Kind 0 is a players-by-players grid of (wins, losses) pairs: 3 players give 9 pairs, 72
        // bytes.
        for (uint32_t i = 0; i < u.players * u.players; ++i) {
            const uint32_t wins = in.u32();
            u.pairs.emplace_back(wins, in.u32());
        }
    } else if (u.kind == 1) {
        // Kind 1 is all the best gains first, then all the minutes.
        for (uint32_t i = 0; i < u.players; ++i) u.bestGains.push_back(in.u64());
        for (uint32_t i = 0; i < u.players; ++i) u.minutes.push_back(in.u32());
    } else {
        return false;
    }
    // Trailing or missing bytes fail the read, and out is left untouched on any failure.
    if (!in.ok() || !in.atEnd()) return false;
    *out = u;
    return true;
}

std::vector<MatchStatsUpload> ReceivedMatchStats(const PlatformServer& server) {
    std::vector<MatchStatsUpload> uploads;
    for (const ReceivedRequest& r : server.Received()) {
        MatchStatsUpload u;
        // Only requests with id 0x3009 and transmission 1 that read whole are kept.
        if (r.header.id == kMatchStatsId && r.transmission == 1 && ReadMatchStatsUpload(r.body, &u))
            uploads.push_back(u);
    }
    return uploads;
}

Rule MatchStatsFailedRule() {
    Rule rule;
    rule.hasBody = true;
    // This fixed two-byte body is sent instead of the handler's own answer.
    rule.body = {3, 0};
    return rule;
}

Rule MatchStatsSilentRule() {
    Rule rule;
    rule.dropFirst = -1;
    return rule;
}

}  // namespace stub
