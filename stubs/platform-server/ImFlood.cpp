/*
 * Replaces the instant-message fetch with one ImFlood whose clock starts at the first fetch; after
 * the quiet period each fetch builds a full reply of acceptances, notices and empty messages from
 * new senders, and the totals are read through FloodCounts.
 */
#include "stubs/platform-server/ImFlood.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {

constexpr uint16_t kFetch = 0x7004;
// What one reply body can hold: a packet of 32,768 bytes less the 19-byte header.
constexpr size_t kReplyBodyBytes = 32749;
// Ids of the invented users, far from the stand-in's accounts.
constexpr uint32_t kFirstSender = 20000000;
constexpr uint32_t kFirstFriend = 40000000;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

class ImFlood {
public:
    explicit ImFlood(const ImFloodPlan& plan) : plan_(plan) {}

    Reply Answer() {
        std::lock_guard<std::mutex> g(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            first_ = now;
        }
        BodyOut rows;
        uint32_t n = 0;
        // Within the quiet period the reply has no rows and repeats the last id, so the client
        // sees nothing new.
        if (now - first_ >= std::chrono::milliseconds(plan_.quietMs)) {
            if (counts_.replies == 0) std::printf("im flood started\n");
            auto add = [&](uint32_t sender, const std::u16string& text) {
                // An empty-text row takes 10 bytes; the extra 8 leave room for the count and the
                // newest id around the rows. A row that does not fit is dropped, and the sender
                // loop stops at the first one.
                if (rows.b.size() + 10 + 2 * text.size() + 8 > kReplyBodyBytes) return false;
                rows.u32(++lastId_).u32(sender).text(text);
                ++n;
                return true;
            };
            for (uint32_t i = 0; i < plan_.acceptancesPerReply; ++i) {
                const std::string id = std::to_string(nextFriend_++);
                add(0, Wide("2|" + id + "|f" + id + "|T"));
            }
            for (uint32_t i = 0; i < plan_.noticesPerReply; ++i)
                add(0, Wide("7|notice " + std::to_string(lastId_ + 1)));
            while (add(nextSender_, u"")) ++nextSender_;
            ++counts_.replies;
            counts_.rows += n;
            std::printf("im flood reply %llu: %u rows\n", static_cast<unsigned long long>(counts_.replies), n);
            std::fflush(stdout);
        }
        BodyOut out;
        // With rows, the newest id runs newestAhead past the last row, e.g. 1,000,000 past it, so
        // the client fetches again at once.
        out.u32(n).raw(rows.b.data(), rows.b.size()).u32(n ? lastId_ + plan_.newestAhead : lastId_);
        return Reply{kFetch, out.b};
    }

    ImFloodCounts Counts() const {
        std::lock_guard<std::mutex> g(lock_);
        return counts_;
    }

private:
    const ImFloodPlan plan_;
    mutable std::mutex lock_;
    bool started_ = false;
    std::chrono::steady_clock::time_point first_;
    // Message ids start after 1000, so the first flooded row has id 1001.
    uint32_t lastId_ = 1000;
    uint32_t nextSender_ = kFirstSender;
    uint32_t nextFriend_ = kFirstFriend;
    ImFloodCounts counts_;
};

std::shared_ptr<ImFlood> RegisterImFlood(PlatformServer& server, const ImFloodPlan& plan) {
    auto flood = std::make_shared<ImFlood>(plan);
    server.SetHandler(kFetch, [flood](const ReceivedRequest&) { return flood->Answer(); });
    return flood;
}

ImFloodCounts FloodCounts(const ImFlood& flood) { return flood.Counts(); }

}  // namespace stub
