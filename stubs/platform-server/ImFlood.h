// A hostile instant-message server, for measuring what the client keeps: once it starts,
// every fetch is answered with as many new messages as one reply holds (messages from
// senders never seen before, the system contact's friend acceptances "2|id|name|tag" of
// users never seen before, and platform notices "7|text") and with a newest id far ahead of
// them, so that the client asks again at once. Only a test or the program's --im-flood
// switches it on; the stand-in's own fetch answers are gone while it is on. It prints "im
// flood started" before its first full reply and a line for each.
#pragma once
#include <cstdint>
#include <memory>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct ImFloodPlan {
    // Fetches within this many ms of the first one are answered with nothing new.
    uint32_t quietMs = 0;
    uint32_t acceptancesPerReply = 50;
    uint32_t noticesPerReply = 40;
    // New senders fill the rest of the reply (a row from one takes 10 bytes: about 2,700).
    uint32_t newestAhead = 1000000;
};

struct ImFloodCounts {
    uint64_t replies = 0;  // flooding replies sent
    uint64_t rows = 0;
};

class ImFlood;
// Replaces the fetch handler of `server`. The returned object counts what was sent.
std::shared_ptr<ImFlood> RegisterImFlood(PlatformServer& server, const ImFloodPlan& plan);
ImFloodCounts FloodCounts(const ImFlood& flood);

}  // namespace stub
