#include "stubs/platform-server/WatchStreams.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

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
    // Packing is at level 9, and a failure gives an empty result rather than an error.
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
    out.resize(size);
    return out;
}

// Little-endian reads within the file.
struct Reader {
    const Bytes& b;
    size_t pos = 0;
    bool ok = true;
    uint32_t U32() {
        // A failed read leaves `ok` false for every later read, so the loops below can check `ok`
        // once after a group of reads.
        if (!ok || b.size() - pos < 4) {
            ok = false;
            return 0;
        }
        const uint32_t v = uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 |
                           uint32_t(b[pos + 3]) << 24;
        pos += 4;
        return v;
    }
    // `packed` bytes unpacked to exactly `size`.
    bool Unpack(uint32_t packed, uint8_t* out, uint32_t size) {
        if (!ok || packed > b.size() - pos) return ok = false;
        uLongf got = size;
        // Unpacking must fill exactly `size` bytes, and a shorter result counts as a failure.
        ok = uncompress(out, &got, b.data() + pos, packed) == Z_OK && got == size;
        pos += packed;
        return ok;
    }
};

constexpr size_t kHeaderBytes = 80;
constexpr uint64_t kMostBytes = 64ull << 20;

}  // namespace

bool RecordingFromReplayFile(const std::string& path, uint32_t players, uint32_t startBytes, Recording* out,
                             std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot be read");
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < kHeaderBytes) return fail("too short for a replay");
    // Reading starts after the first four bytes, which are not checked. The version and frame
    // count follow them, and the start-state pieces begin at byte 80.
    Reader r{file, 4};
    const uint32_t version = r.U32(), frames = r.U32();
    if (version != 3 && version != 4) return fail("not a replay of version 3 or 4");
    r.pos = kHeaderBytes;

    Bytes state;
    const uint32_t pieces = r.U32();
    for (uint32_t i = 0; r.ok && i < pieces; ++i) {
        const uint32_t size = r.U32();
        r.U32();
        const uint32_t packed = r.U32();
        if (!r.ok || state.size() + size > kMostBytes) return fail("start state does not fit");
        state.resize(state.size() + size);
        if (!r.Unpack(packed, state.data() + state.size() - size, size)) return fail("start state does not unpack");
    }
    const uint32_t blocks = r.U32();
    // Version 3 files carry no frame layout, so they use 8 bytes a frame and 8192 frames a block,
    // which makes 64 KiB blocks.
    uint32_t frameBytes = 8, blockFrames = 8192;
    if (version == 4) {
        frameBytes = r.U32();
        blockFrames = r.U32();
    }
    const uint64_t blockBytes = uint64_t(frameBytes) * blockFrames;
    if (!r.ok || frameBytes < 4 || frameBytes % 4 != 0 || blockBytes == 0 || blockBytes > kMostBytes ||
        uint64_t(blocks) * blockBytes > kMostBytes)
        return fail("frame table does not fit");
    // Blocks are placed by their own index, so they may arrive in any order. A repeated index
    // overwrites the earlier block, and a block that never arrives stays zero.
    Bytes table(size_t(blocks) * size_t(blockBytes));
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t size = r.U32(), index = r.U32(), packed = r.U32();
        if (!r.ok || size != blockBytes || index >= blocks) return fail("frame block out of place");
        if (!r.Unpack(packed, table.data() + size_t(index) * size_t(blockBytes), size))
            return fail("frame block does not unpack");
    }
    const uint32_t wordsPerFrame = frameBytes / 4;
    // Frames beyond what the blocks hold are dropped: a count of 20000 frames with two version-3
    // blocks keeps 16384.
    const uint64_t kept = std::min<uint64_t>(frames, uint64_t(blocks) * blockFrames);
    Recording rec;
    // Example: a 1000-byte start state with startBytes 64 keeps its first 64 bytes, while a
    // startBytes of 0, or of 1000 and up, keeps all of it.
    rec.start = startBytes == 0 || startBytes >= state.size() ? state : Bytes(state.begin(), state.begin() + startBytes);
    rec.wordsPerFrame = wordsPerFrame;
    rec.players = std::min(players, wordsPerFrame);
    rec.words.resize(size_t(kept) * wordsPerFrame);
    for (size_t w = 0; w < rec.words.size(); ++w) {
        const uint8_t* p = table.data() + 4 * w;
        rec.words[w] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    *out = std::move(rec);
    return true;
}

Recording ScriptedMatch(uint32_t players, uint32_t seconds) {
    constexpr uint32_t kCoin = 1u << 12, kStart = 1u << 11;
    Recording r;
    r.wordsPerFrame = 8;
    r.players = std::min<uint32_t>(players, r.wordsPerFrame);
    r.start = {0x54, 0x56, 0x58, 0x01};
    const uint32_t frames = seconds * kFrames;
    r.words.assign(size_t(frames) * r.wordsPerFrame, 0);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t p = 0; p < r.players; ++p) {
            uint32_t word = 0;
            // Player p inserts a coin in frames 10+20p..13+20p and presses start in
            // 60+20p..63+20p. These windows take precedence over moves, so player 7's coin still
            // lands at frames 150..153.
            if (f >= 10 + 20 * p && f < 14 + 20 * p) {
                word = kCoin;
            } else if (f >= 60 + 20 * p && f < 64 + 20 * p) {
                word = kStart;
            } else if (f >= 120) {
                // Held moves of a few frames, a pause now and then; no opposite directions.
                const uint32_t phase = (f + 13 * p) / 7;
                if (phase % 5 != 4) {
                    word = ((phase + 0x9E37u * (p + 1)) * 2654435761u >> 20) & 0x3FFu;
                    // Bits 0 and 1, and likewise bits 2 and 3, are never set together: the higher
                    // bit of each clashing pair is cleared.
                    if ((word & 3u) == 3u) word &= ~2u;
                    if ((word & 12u) == 12u) word &= ~8u;
                }
            }
            r.words[size_t(f) * r.wordsPerFrame + p] = word;
        }
    return r;
}

StubStream FinishedStream(const Recording& r) {
    StubStream s;
    const Bytes packed = Packed(r.start);
    Bytes file;
    // Example: a 600-byte start file gives block 0 of 512 bytes and block 1 of 88.
    PutU32(file, uint32_t(r.start.size()));
    PutU32(file, uint32_t(packed.size()));
    file.insert(file.end(), packed.begin(), packed.end());
    for (uint32_t b = 0; size_t(b) * kBlockBytes < file.size(); ++b) {
        const size_t from = size_t(b) * kBlockBytes, to = std::min(file.size(), from + kBlockBytes);
        s.blocks[b] = Bytes(file.begin() + long(from), file.begin() + long(to));
    }
    const uint32_t players = std::min(r.players, r.wordsPerFrame);
    const uint32_t frames = r.wordsPerFrame == 0 ? 0 : uint32_t(r.words.size() / r.wordsPerFrame);
    // Only whole segments are made: 150 frames give segments 0 and 1, and frames 120..149 are not
    // sent.
    for (uint32_t seg = 0; (seg + 1) * kFrames <= frames; ++seg) {
        Bytes raw;
        // Each segment holds player 0's 60 words, then player 1's, so two players give 480 bytes
        // before packing.
        for (uint32_t p = 0; p < players; ++p)
            for (uint32_t f = seg * kFrames; f < (seg + 1) * kFrames; ++f)
                PutU32(raw, r.words[size_t(f) * r.wordsPerFrame + p]);
        s.segments[seg] = Packed(raw);
    }
    // The position is the full frame count, including any frames left out of the segments.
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
