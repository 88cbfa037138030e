// The stand-in's stream service: the watch list and entries on the channel slot, an
// upload server for the asker a test names, and on the data slot the streams: file
// blocks, per-second segments (withheld when a test says so), status, the other
// watchers as stream peers, and uploads with their acknowledgements.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

using StreamKey = std::array<uint8_t, 16>;

struct StubWatchEntry {
    StreamKey streamId{};
    uint32_t watchId = 0;
    std::u16string title;
    std::vector<std::u16string> players;
    std::u16string label;
    uint32_t length = 7;     // the match's length in frames, as the list shows it
    uint8_t finished = 1;    // 0: the match is still being played ("进行中")
    // The data server that serves the stream: this server's data slot, or the address and
    // port written as they stand (network byte order address).
    bool servedHere = false;
    uint32_t dataAddress = 9;
    uint16_t dataPort = 10;
};

constexpr uint32_t kAllShown = 0xFFFFFFFFu;
constexpr uint32_t kNeverFails = 0xFFFFFFFFu;

struct StubStream {
    std::map<uint32_t, Bytes> blocks;    // file blocks
    std::map<uint32_t, Bytes> segments;  // per-second segments
    std::set<uint32_t> withheld;         // segments answered as missing
    // Segments given to the first watcher that asks only; others must get them elsewhere.
    std::set<uint32_t> servedOnce;
    std::map<uint32_t, std::pair<uint32_t, uint16_t>> servedTo;
    uint32_t broadcastPosition = 0;
    uint8_t state = 1;
    // Watchers by listen address, with the highest segment each fetched (-1: none).
    std::map<std::pair<uint32_t, uint16_t>, int32_t> watchers;
    // The last segment each asker of the status holds with all before it (-1: none).
    std::map<std::pair<uint32_t, uint16_t>, int32_t> readyTops;
    // A live recording: only the first `shown` segments are out yet, the state reads 0
    // (live) and the broadcast position is their end; every `growEvery`-th status request
    // puts one more out, and once all are out the stream reads `state`. kAllShown: a
    // finished recording.
    uint32_t shown = kAllShown;
    uint32_t growEvery = 1;
    uint32_t statusRequests = 0;
    // The data server loses the stream when a watcher first asks for this segment: that
    // request and every later one on the stream are refused. kNeverFails: it never does.
    uint32_t failAt = kNeverFails;
    bool failed = false;
    // What the uploader sent.
    uint32_t uploadedBlockCount = 0;
    std::vector<uint32_t> uploadedSegments;
    uint8_t lastUploadState = 0;
};

class StreamService {
public:
    void AddWatchEntry(const StubWatchEntry& entry);
    void AddStream(const StreamKey& id, const StubStream& stream);
    void Withhold(const StreamKey& id, uint32_t segment);
    // The user whose upload-server request gets status 0; others get `refusedStatus`.
    void SetUploader(uint32_t userId, uint8_t refusedStatus = 3);
    StubStream Stream(const StreamKey& id) const;

    mutable std::mutex lock;
    std::vector<StubWatchEntry> entries;
    std::map<StreamKey, StubStream> streams;
    uint32_t uploader = 0xFFFFFFFFu;
    uint8_t refusedStatus = 3;
    StreamKey uploadStream{};
    std::map<std::pair<uint32_t, uint16_t>, StreamKey> uploads;  // uploader's address -> stream
};

std::shared_ptr<StreamService> RegisterStreamHandlers(PlatformServer& server);

// The wire form of a watch entry, as the channel server writes it.
Bytes WriteWatchEntry(const StubWatchEntry& e);
// The same with the data server's address and port filled in for an entry served here.
Bytes WriteWatchEntry(const StubWatchEntry& e, const PlatformServer& server);

}  // namespace stub
