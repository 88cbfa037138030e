#include "stubs/platform-server/WatchStreams.h"

#include <zlib.h>

#include <algorithm>

namespace stub {

namespace {

constexpr uint32_t kBlockBytes = 512;
constexpr uint32_t kFrames = 60;

void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

Bytes Packed(const Bytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
    out.resize(size);
    return out;
}

}  // namespace

StubStream FinishedStream(const Recording& r) {
    StubStream s;
    const Bytes packed = Packed(r.start);
    Bytes file;
    PutU32(file, uint32_t(r.start.size()));
    PutU32(file, uint32_t(packed.size()));
    file.insert(file.end(), packed.begin(), packed.end());
    for (uint32_t b = 0; size_t(b) * kBlockBytes < file.size(); ++b) {
        const size_t from = size_t(b) * kBlockBytes, to = std::min(file.size(), from + kBlockBytes);
        s.blocks[b] = Bytes(file.begin() + long(from), file.begin() + long(to));
    }
    const uint32_t players = std::min(r.players, r.wordsPerFrame);
    const uint32_t frames = r.wordsPerFrame == 0 ? 0 : uint32_t(r.words.size() / r.wordsPerFrame);
    for (uint32_t seg = 0; (seg + 1) * kFrames <= frames; ++seg) {
        Bytes raw;
        for (uint32_t p = 0; p < players; ++p)
            for (uint32_t f = seg * kFrames; f < (seg + 1) * kFrames; ++f)
                PutU32(raw, r.words[size_t(f) * r.wordsPerFrame + p]);
        s.segments[seg] = Packed(raw);
    }
    s.broadcastPosition = frames;
    s.state = 1;
    return s;
}

StubStream LiveStream(const Recording& recording, uint32_t shownAtStart, uint32_t growEvery) {
    StubStream s = FinishedStream(recording);
    s.shown = shownAtStart;
    s.growEvery = growEvery;
    return s;
}

StubStream FailingStream(const Recording& recording, uint32_t failAt) {
    StubStream s = FinishedStream(recording);
    s.failAt = failAt;
    return s;
}

}  // namespace stub
