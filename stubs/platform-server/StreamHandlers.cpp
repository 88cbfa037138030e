/*
 * Serves watch lists, stream reading and stream uploading from one StreamService shared by all the
 * handlers, each of which takes its lock. An uploader first asks for an upload server, which hands
 * out a fixed 16-byte stream id. It then opens an upload with that id and sends blocks and
 * segments into the stream. Watchers open a stream and ask for peers, status, blocks and segments.
 * Watchers and uploaders are keyed by their session's address and port. The StubStream fields
 * tested below shape how much of a stream is visible, when it fails and who may fetch a segment.
 */
#include "stubs/platform-server/StreamHandlers.h"

#include <arpa/inet.h>

#include <iterator>

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {

constexpr uint16_t kWatchList = 0x5001, kOpenStream = 0x5002, kCloseStream = 0x5003, kStreamPeers = 0x5004,
                   kStreamBlock = 0x5005, kStreamStatus = 0x5006, kStreamSegment = 0x5007, kUploadBlock = 0x5008,
                   kUploadSegment = 0x5009, kWatchEntry = 0x500A, kUploadServer = 0x500B, kOpenUpload = 0x500C,
                   kCloseUpload = 0x500D;
// Marks "no index": an empty chunk, no newest segment yet, or an upload without data.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// While a stream is only partly shown, its position is 60 frames per shown segment.
constexpr uint32_t kSegmentFrames = 60;

using Address = std::pair<uint32_t, uint16_t>;
// Keyed by the session's address as stored and its port in host order.
Address AddressOf(const ReceivedRequest& r) {
    return {r.sessionAddress.sin_addr.s_addr, ntohs(r.sessionAddress.sin_port)};
}

bool ReadKey(BodyIn& in, StreamKey& key) { return in.raw(key.data(), key.size()); }

Reply Refuse(uint16_t id) { return Reply{RefusalOf(id, 1), {}}; }

// A chunk is index, length and data; a missing chunk is kNone with length 0 and no data.
Bytes Chunk(uint32_t index, const Bytes* data) {
    BodyOut out;
    if (!data) return out.u32(kNone).u32(0).b;
    out.u32(index).u32(uint32_t(data->size())).raw(data->data(), data->size());
    return out.b;
}

}  // namespace

// Each player gets the id 100 plus its position in the list; the 8 and 11 are written as they
// stand for every entry.
Bytes WriteWatchEntry(const StubWatchEntry& e) {
    BodyOut out;
    out.raw(e.streamId.data(), 16).u32(e.watchId).text(e.title).u32(uint32_t(e.players.size()));
    for (const auto& p : e.players) out.text(p);
    for (size_t i = 0; i < e.players.size(); ++i) out.u32(uint32_t(100 + i));
    out.text(e.label).u32(e.length).u8(e.finished).u32(8).u32(e.dataAddress).u16(e.dataPort).u32(11);
    return out.b;
}

// Entries marked servedHere point the watcher at this server's host and slot-4 port instead of
// their scripted data address.
Bytes WriteWatchEntry(const StubWatchEntry& e, const PlatformServer& server) {
    if (!e.servedHere) return WriteWatchEntry(e);
    StubWatchEntry here = e;
    in_addr a{};
    inet_pton(AF_INET, server.Host().c_str(), &a);
    here.dataAddress = a.s_addr;
    here.dataPort = server.SlotPort(4);
    return WriteWatchEntry(here);
}

void StreamService::AddWatchEntry(const StubWatchEntry& entry) {
    std::lock_guard<std::mutex> g(lock);
    entries.push_back(entry);
}
void StreamService::AddStream(const StreamKey& id, const StubStream& stream) {
    std::lock_guard<std::mutex> g(lock);
    streams[id] = stream;
}
void StreamService::Withhold(const StreamKey& id, uint32_t segment) {
    std::lock_guard<std::mutex> g(lock);
    streams[id].withheld.insert(segment);
}
void StreamService::SetUploader(uint32_t userId, uint8_t refused) {
    std::lock_guard<std::mutex> g(lock);
    uploader = userId;
    refusedStatus = refused;
}
StubStream StreamService::Stream(const StreamKey& id) const {
    std::lock_guard<std::mutex> g(lock);
    const auto it = streams.find(id);
    return it == streams.end() ? StubStream{} : it->second;
}

std::shared_ptr<StreamService> RegisterStreamHandlers(PlatformServer& server) {
    auto s = std::make_shared<StreamService>();
    // Pages hold up to 100 entries: total count, rows on this page, then the rows. With 250
    // entries, page 1 gives rows 100–199 and page 2 gives 50; a page past the end gives 0. The
    // start is computed in size_t.
    server.SetHandler(kWatchList, [s, &server](const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint32_t page = in.u32();
        if (!in.ok()) return Refuse(kWatchList);
        std::lock_guard<std::mutex> g(s->lock);
        BodyOut rows;
        uint32_t count = 0;
        for (size_t i = size_t(page) * 100; i < s->entries.size() && count < 100; ++i, ++count) {
            const Bytes e = WriteWatchEntry(s->entries[i], server);
            rows.raw(e.data(), e.size());
        }
        BodyOut out;
        out.u32(uint32_t(s->entries.size())).u32(count).raw(rows.b.data(), rows.b.size());
        return Reply{kWatchList, out.b};
    });
    // The first entry with a matching id is sent. A body that fails to read is refused even when
    // an entry matches.
    server.SetHandler(kWatchEntry, [s, &server](const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint32_t id = in.u32();
        std::lock_guard<std::mutex> g(s->lock);
        for (const auto& e : s->entries)
            if (in.ok() && e.watchId == id) return Reply{kWatchEntry, WriteWatchEntry(e, server)};
        return Refuse(kWatchEntry);  // 0x510A: no such entry
    });
    // Anyone but the scripted uploader gets only the refused status byte. The uploader gets status
    // 0, the stream id A0..AF (the same on every call), the server's address and the slot-4 port.
    // Only that id can later open an upload.
    server.SetHandler(kUploadServer, [s, &server](const ReceivedRequest& r) {
        std::lock_guard<std::mutex> g(s->lock);
        if (r.header.user != s->uploader) return Reply{kUploadServer, BodyOut().u8(s->refusedStatus).b};
        for (size_t i = 0; i < 16; ++i) s->uploadStream[i] = uint8_t(0xA0 + i);
        in_addr a{};
        inet_pton(AF_INET, server.Host().c_str(), &a);
        BodyOut out;
        out.u8(0).raw(s->uploadStream.data(), 16).raw(&a.s_addr, 4).u16(server.SlotPort(4));
        return Reply{kUploadServer, out.b};
    });
    // A new watcher starts with newest served segment -1. Opening again keeps the existing value,
    // since emplace does not overwrite.
    server.SetHandler(kOpenStream, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        StreamKey key;
        std::lock_guard<std::mutex> g(s->lock);
        if (!ReadKey(in, key) || !s->streams.count(key)) return Refuse(kOpenStream);
        s->streams[key].watchers.emplace(AddressOf(r), -1);
        return Reply{kOpenStream, {}};
    });
    // Closing is answered whether or not the key or the watcher existed.
    server.SetHandler(kCloseStream, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        StreamKey key;
        std::lock_guard<std::mutex> g(s->lock);
        if (ReadKey(in, key) && s->streams.count(key)) s->streams[key].watchers.erase(AddressOf(r));
        return Reply{kCloseStream, {}};
    });
    // Lists every other watcher of the stream: the raw address, the port as u32 and its newest
    // served segment (-1 for none). A failed stream is refused.
    server.SetHandler(kStreamPeers, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        StreamKey key;
        std::lock_guard<std::mutex> g(s->lock);
        if (!ReadKey(in, key) || !s->streams.count(key) || s->streams[key].failed) return Refuse(kStreamPeers);
        BodyOut rows;
        uint32_t n = 0;
        for (const auto& w : s->streams[key].watchers) {
            if (w.first == AddressOf(r)) continue;
            rows.raw(&w.first.first, 4).u32(w.first.second).u32(uint32_t(w.second));
            ++n;
        }
        BodyOut out;
        out.u32(n).raw(rows.b.data(), rows.b.size());
        return Reply{kStreamPeers, out.b};
    });
    // An unknown block is answered with an empty chunk, not a refusal. Only a failed stream or a
    // bad body refuses.
    server.SetHandler(kStreamBlock, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        StreamKey key;
        ReadKey(in, key);
        const uint32_t index = in.u32();
        std::lock_guard<std::mutex> g(s->lock);
        const auto st = s->streams.find(key);
        if (!in.ok() || st == s->streams.end() || st->second.failed) return Refuse(kStreamBlock);
        const auto b = st->second.blocks.find(index);
        return Reply{kStreamBlock, Chunk(index, b == st->second.blocks.end() ? nullptr : &b->second)};
    });
    // Each status request is counted and stores the requester's ready top. Every growEvery-th
    // request shows one more segment until all are shown. While some are hidden, newest is the
    // last shown segment's index, position is shown × 60 and the state is 0. With five segments,
    // shown 2 and growEvery 3, the third request makes shown 3 and position 180. With none shown,
    // newest is kNone.
    server.SetHandler(kStreamStatus, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        StreamKey key;
        ReadKey(in, key);
        const uint32_t readyTop = in.u32();
        std::lock_guard<std::mutex> g(s->lock);
        const auto st = s->streams.find(key);
        if (!in.ok() || st == s->streams.end() || st->second.failed) return Refuse(kStreamStatus);
        StubStream& x = st->second;
        ++x.statusRequests;
        x.readyTops[AddressOf(r)] = int32_t(readyTop);
        const bool growing = x.shown < x.segments.size();
        if (growing && x.growEvery != 0 && x.statusRequests % x.growEvery == 0) ++x.shown;
        uint32_t newest = x.segments.empty() ? kNone : x.segments.rbegin()->first;
        uint32_t position = x.broadcastPosition;
        uint8_t state = x.state;
        if (x.shown < x.segments.size()) {
            newest = x.shown == 0 ? kNone : std::next(x.segments.begin(), long(x.shown) - 1)->first;
            position = x.shown * kSegmentFrames;
            state = 0;
        }
        BodyOut out;
        out.u32(position).u32(newest).u8(state).u32(uint32_t(x.watchers.size()));
        return Reply{kStreamStatus, out.b};
    });
    // Asking for an index at or above failAt marks the stream failed for good, which also refuses
    // later peer, block and status requests.
    server.SetHandler(kStreamSegment, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        StreamKey key;
        ReadKey(in, key);
        const uint32_t index = in.u32();
        std::lock_guard<std::mutex> g(s->lock);
        const auto st = s->streams.find(key);
        if (!in.ok() || st == s->streams.end()) return Refuse(kStreamSegment);
        StubStream& x = st->second;
        if (index >= x.failAt) x.failed = true;
        if (x.failed) return Refuse(kStreamSegment);
        const auto seg = x.segments.find(index);
        // A segment whose place in index order is at or past the shown count is still hidden: with
        // shown 2, the third segment is withheld.
        const bool notYet = x.shown < x.segments.size() && seg != x.segments.end() &&
                            uint32_t(std::distance(x.segments.begin(), seg)) >= x.shown;
        if (seg == x.segments.end() || x.withheld.count(index) || notYet)
            return Reply{kStreamSegment, Chunk(index, nullptr)};
        // For a once-only segment, the first address to fetch it owns it; anyone else gets an
        // empty chunk.
        if (x.servedOnce.count(index)) {
            const auto first = x.servedTo.emplace(index, AddressOf(r)).first;
            if (first->second != AddressOf(r)) return Reply{kStreamSegment, Chunk(index, nullptr)};
        }
        // Records the highest index served to this watcher, which later peer lists report.
        const auto w = x.watchers.find(AddressOf(r));
        if (w != x.watchers.end() && int32_t(index) > w->second) w->second = int32_t(index);
        return Reply{kStreamSegment, Chunk(index, &seg->second)};
    });
    server.SetHandler(kOpenUpload, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        StreamKey key;
        std::lock_guard<std::mutex> g(s->lock);
        // Only the id handed out by the upload-server request opens an upload. Opening creates the
        // stream if missing, and reopening from the same address just rebinds it.
        if (!ReadKey(in, key) || key != s->uploadStream) return Refuse(kOpenUpload);
        s->uploads[AddressOf(r)] = key;
        s->streams[key];
        return Reply{kOpenUpload, {}};
    });
    server.SetHandler(kCloseUpload, [s](const ReceivedRequest& r) {
        std::lock_guard<std::mutex> g(s->lock);
        s->uploads.erase(AddressOf(r));
        return Reply{kCloseUpload, {}};
    });
    // Uploads: the stream is the one the sender opened.
    auto upload = [s](const ReceivedRequest& r, bool segment) {
        // Body: u32 first, a state byte for segments only, u32 index, u32 length, then the data.
        // The body must end exactly there. A length larger than the bytes left reads no data.
        const uint16_t id = segment ? kUploadSegment : kUploadBlock;
        BodyIn in(r.body);
        const uint32_t first = in.u32();
        const uint8_t state = segment ? in.u8() : 0;
        const uint32_t index = in.u32();
        const uint32_t length = in.u32();
        Bytes data(in.ok() && length <= in.left() ? length : 0);
        if (!data.empty()) in.raw(data.data(), data.size());
        std::lock_guard<std::mutex> g(s->lock);
        const auto up = s->uploads.find(AddressOf(r));
        if (!in.ok() || in.left() != 0 || up == s->uploads.end()) return Refuse(id);
        StubStream& x = s->streams[up->second];
        if (!segment) {
            // For blocks, first is the uploader's total block count. An index of kNone stores
            // nothing, and the reply echoes the index.
            x.uploadedBlockCount = first;
            if (index != kNone) x.blocks[index] = data;
            return Reply{id, BodyOut().u32(index).b};
        }
        // For segments, first becomes the broadcast position. Every index, kNone included, is
        // appended to uploadedSegments, and the reply adds the stream's watcher count.
        x.broadcastPosition = first;
        x.lastUploadState = state;
        x.uploadedSegments.push_back(index);
        if (index != kNone) x.segments[index] = data;
        return Reply{id, BodyOut().u32(index).u32(uint32_t(x.watchers.size())).b};
    };
    server.SetHandler(kUploadBlock, [upload](const ReceivedRequest& r) { return upload(r, false); });
    server.SetHandler(kUploadSegment, [upload](const ReceivedRequest& r) { return upload(r, true); });
    return s;
}

}  // namespace stub
