// Harness of the replay reader: a .evp file comes from the Replay folder, a launch command
// line or another player, so every byte after the header's check value is outside input.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "emuvs/Replay.h"
#include "fuzz/Fuzz.h"
#include "base/Checksums.h"

namespace fuzz {
namespace {

// The reader's geometry, then the file. The check value is set over the file's bytes (the
// header's first flag byte keeps the input's own) and the game asked for is the header's
// name, so that most inputs reach the body; the frames are then read across the file.
struct ReplayInput {
    uint8_t how = 0;            // bit 0: keep the check value; bit 1: ask for another game
    uint16_t stateBytes = 0;    // what the caller's state buffer takes
    uint8_t stride = 0;         // ring slot bytes - 1
    uint8_t ringFrames = 0;     // ring slots - 1
};

Bytes ReplayHead(const ReplayInput& in) {
    Bytes b{in.how};
    Put16(b, in.stateBytes);
    b.push_back(in.stride);
    b.push_back(in.ringFrames);
    return b;
}

void RunReplay(const uint8_t* data, size_t size) {
    Reader r(data, size);
    ReplayInput in;
    in.how = r.U8();
    in.stateBytes = r.U16();
    in.stride = r.U8();
    in.ringFrames = r.U8();
    Bytes file = r.Rest();

    std::u16string game = u"fuzzgame";
    if (file.size() >= kReplayHeaderBytes) {
        if (!(in.how & 2)) {
            game.clear();
            for (uint32_t i = 0; i < kReplayGameNameUnits; ++i) {
                const char16_t c = char16_t(file[16 + 2 * i] | file[17 + 2 * i] << 8);
                if (!c) break;
                game += c;
            }
        }
        if (!(in.how & 1)) {
            const uint32_t check = Crc32(file.data() + 4, int32_t(file.size() - 4));
            for (int i = 0; i < 4; ++i) file[i] = uint8_t(check >> (8 * i));
        }
    }

    const uint32_t stride = 1u + in.stride % 64, frames = 1u + in.ringFrames % 32;
    static Bytes ring, state;
    ring.assign(size_t(stride) * frames, 0);
    state.assign(in.stateBytes, 0);
    uint32_t stateBytes = in.stateBytes, version = 0, frameCount = 0, flags = 0;
    if (LoadReplayBytes(std::move(file), &version, game.c_str(), ring.data(), uint32_t(ring.size()), stride, frames,
                        &frameCount, state.empty() ? nullptr : state.data(), &stateBytes, &flags) != 0)
        return;
    // The first frames, both ends, one past the end and a spread over the whole count: a
    // frame beyond what the file holds must read as missing, not from beyond a block.
    for (int32_t n = 0; n < 4; ++n) ReadReplayFrame(n);
    for (uint32_t i = 0; i <= 16; ++i) ReadReplayFrame(int32_t(uint64_t(frameCount) * i / 16));
    ReadReplayFrame(int32_t(frameCount - 1));
    ReadReplayFrame(int32_t(frameCount + 1));
    ReadReplayFrame(-1);
    CloseReplayFile();
}

// A recording of `frames` frames saved by the recorder, read back from the scratch folder.
Bytes RecordedFile(uint32_t version, uint32_t frameBytes, uint32_t ringFrames, uint32_t frames, const Bytes& state) {
    InScratchFolder here;
    Bytes ring(size_t(frameBytes) * ringFrames);
    if (BeginReplayRecord(version, ring.data(), uint32_t(ring.size()), frameBytes, ringFrames) != 0) return {};
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t b = 0; b < frameBytes; ++b)
            ring[size_t(f % ringFrames) * frameBytes + b] = uint8_t(f * 31 + b * 7);
        RecordReplayFrame(int32_t(f));
    }
    if (SaveReplayFile(u"kof98", u"seed.evp", frames, state.data(), uint32_t(state.size()), kReplayFlagSession) != 0)
        return {};
    std::ifstream in("Replay/kof98/seed.evp", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> ReplaySeeds() {
    Bytes state(1500);
    for (size_t i = 0; i < state.size(); ++i) state[i] = uint8_t(i * 13 / 7);
    auto seed = [&](uint8_t stride, uint8_t ringFrames, const Bytes& file) {
        Bytes b = ReplayHead({0, uint16_t(state.size()), uint8_t(stride - 1), uint8_t(ringFrames - 1)});
        b.insert(b.end(), file.begin(), file.end());
        return b;
    };
    std::vector<Bytes> seeds;
    // Each version the reader knows: flat tables (1, 2), 8,192-frame blocks (3), blocks of
    // the recorder's own geometry (4), one of them cut inside its last block.
    seeds.push_back(seed(8, 16, RecordedFile(1, 8, 16, 300, state)));
    seeds.push_back(seed(8, 16, RecordedFile(2, 8, 16, 300, state)));
    seeds.push_back(seed(8, 16, RecordedFile(3, 8, kReplayBlockFrames, 9000, state)));
    const Bytes v4 = RecordedFile(4, kReplayFrameBytes, 16, 100, state);
    seeds.push_back(seed(kReplayFrameBytes, 16, v4));
    seeds.push_back(seed(kReplayFrameBytes, 16, Bytes(v4.begin(), v4.end() - 20)));
    return seeds;
}

}  // namespace

TOLVEX_FUZZ_TARGET("replay", RunReplay, ReplaySeeds)

}  // namespace fuzz
