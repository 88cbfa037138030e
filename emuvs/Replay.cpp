/*
 * Records a match's per-frame data from a caller's ring buffer and writes it as a replay file,
 * then reads such files back into a ring. A file is a header (a CRC-32 of everything after its
 * first 4 bytes, then the version, frame count, flags and a UTF-16LE game name) followed by zlib
 * streams. Versions 1 and 2 keep one flat array of every frame, while versions 3 and 4 keep the
 * start state and then whole ring blocks, unpacked one at a time when read. Recording goes
 * BeginReplayRecord, RecordReplayFrame once per frame, then SaveReplayFile, which resets the
 * recorder. Reading goes LoadReplayFile or LoadReplayBytes, then ReadReplayFrame, then
 * CloseReplayFile.
 */
#include "emuvs/Replay.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>

#include "emuvs/ReplayLaunchFile.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "base/Checksums.h"
#include "base/TextConv.h"

// Path of the last version 4 replay saved; each version 4 save clears it first and fills it only
// when the save succeeds and the path fits.
char g_szRplayFileName[kReplayPathBytes];

namespace {

namespace fs = std::filesystem;

// Largest replay file read into memory, and largest block a file may ask for.
constexpr size_t kMaxReplayFileBytes = size_t(512) << 20;
// The size of one unpacked block, frame size times frames per block, may not exceed this, so a
// file cannot make the reader allocate more than 64 MiB for its block buffer.
constexpr uint64_t kMaxBlockBytes = uint64_t(64) << 20;

// Every u32 in the file is little-endian, whatever the host's byte order.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void SetU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::u16string Wide(const char16_t* text) {
    return text ? std::u16string(text, platform::U16Length(text)) : std::u16string();
}

// The game name as the header holds it: at most 31 units.
std::u16string HeaderName(const char16_t* game) { return Wide(game).substr(0, kReplayGameNameUnits - 1); }

// Replay/<game>[/<file>] under the current directory, or empty when a name is not plain.
fs::path ReplayPath(const char16_t* game, const char16_t* file) {
    // An empty path stands for failure, and every caller checks for it before using the path.
    std::u16string g = Wide(game);
    if (!platform::IsPlainFileName(g)) return {};
    std::error_code ec;
    fs::path path = fs::current_path(ec);
    if (ec) return {};
    path /= "Replay";
    path /= U16ToUtf8(g);
    if (file) {
        std::u16string f = Wide(file);
        if (!platform::IsPlainFileName(f)) return {};
        path /= U16ToUtf8(f);
    }
    return path;
}

uint32_t CopyPathOut(const fs::path& path, char16_t* out, size_t outUnits) {
    // There must be room for the terminating zero: a path of 10 units needs outUnits of at least
    // 11.
    if (path.empty() || !out) return 1;
    std::u16string wide = Utf8ToU16(path.string());
    if (wide.size() + 1 > outUnits) return 1;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return 0;
}

// Writes zlib streams (default level, as compress does) one after another into one
// growing buffer, reusing one deflate state for all of them.
class StreamWriter {
public:
    // When deflateInit fails, ok_ stays false and every Append returns false.
    explicit StreamWriter(std::vector<uint8_t>* out) : out_(out) {
        ok_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK;
    }
    ~StreamWriter() {
        if (ok_) deflateEnd(&z_);
    }
    // Appends the stream of `bytes`, after its u32 length when asked. Room is made for
    // incompressible input, so any input fits.
    bool Append(const uint8_t* bytes, uint32_t size, bool withLength) {
        // Resetting lets one deflate state serve every stream; total_out then counts only the
        // current stream's bytes.
        if (!ok_ || deflateReset(&z_) != Z_OK) return false;
        size_t lengthAt = out_->size();
        size_t at = lengthAt + (withLength ? 4 : 0);
        // deflateBound gives enough output room for one deflate call with Z_FINISH to end the
        // stream, so no output loop is needed. The capacity at least doubles, which keeps repeated
        // appends from reallocating each time.
        uLong bound = deflateBound(&z_, size);
        if (out_->capacity() < at + bound) out_->reserve(std::max(out_->capacity() * 2, at + bound));
        out_->resize(at + bound);
        z_.next_in = const_cast<Bytef*>(bytes);
        z_.avail_in = size;
        z_.next_out = out_->data() + at;
        z_.avail_out = uInt(bound);
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return false;
        // The buffer is cut back from the bound to the bytes actually written, and the length
        // prefix reserved above is then filled in.
        out_->resize(at + z_.total_out);
        if (withLength) SetU32(out_->data() + lengthAt, uint32_t(z_.total_out));
        return true;
    }

private:
    std::vector<uint8_t>* out_;
    z_stream z_{};
    bool ok_ = false;
};

// --- Recorder ---

struct RecordedBlock {
    uint32_t index;
    std::vector<uint8_t> data;
};

struct Recorder {
    uint32_t version = 0;
    // The caller's ring of ringFrames slots of frameBytes each; frame n sits in slot n %
    // ringFrames.
    uint8_t* ring = nullptr;
    uint32_t ringBytes = 0, frameBytes = 0, ringFrames = 0;
    std::vector<uint8_t> flat;               // versions 1 and 2
    // The highest frame taken so far; frames at or below it are skipped, so a frame fed twice is
    // recorded once.
    int64_t highest = -1;
    std::vector<RecordedBlock> blocks;       // versions 3 and 4, in recording order
} g_recorder;

uint32_t RecordFrame(int64_t n) {
    Recorder& r = g_recorder;
    if (!r.ring) return 1;
    // highest moves forward before the flat bound check, so a frame past the flat array still
    // counts as taken.
    if (n <= r.highest) return 0;
    r.highest = n;
    if (r.version <= 2) {
        if (n >= kReplayFlatFrames) return 1;
        size_t slot = size_t(n % r.ringFrames) * r.frameBytes;
        std::memcpy(&r.flat[size_t(n) * kReplayFlatFrameBytes], r.ring + slot,
                    r.frameBytes < kReplayFlatFrameBytes ? r.frameBytes : kReplayFlatFrameBytes);
        return 0;
    }
    // A block is captured when n fills the ring's last slot: with 4 frames a ring, n = 3 captures
    // block 0 and n = 7 captures block 1, each a copy of the whole ring.
    if ((n + 1) % r.ringFrames != 0) return 0;
    try {
        r.blocks.push_back({uint32_t(n / r.ringFrames), std::vector<uint8_t>(r.ring, r.ring + r.ringBytes)});
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

void PutHeader(std::vector<uint8_t>* file, uint32_t version, uint32_t frameCount, uint32_t flags,
               const char16_t* game) {
    uint8_t* p = file->data();
    SetU32(p + 4, version);
    SetU32(p + 8, frameCount);
    SetU32(p + 12, flags);
    std::u16string name = HeaderName(game);
    for (size_t i = 0; i < name.size(); ++i) {
        p[16 + 2 * i] = uint8_t(name[i]);
        p[17 + 2 * i] = uint8_t(name[i] >> 8);
    }
    // The check value covers every byte after the first 4, so the header has to be written after
    // the body is complete.
    SetU32(p, Crc32(p + 4, int32_t(file->size() - 4)));
}

// Captures a partly filled last block, its unused frames zeroed.
bool CapturePartialBlock(uint32_t frameCount) {
    Recorder& r = g_recorder;
    const uint32_t K = r.ringFrames;
    // With 10 frames and 4 per block, from is 2: slots 2 and 3 are zeroed, and frame 10 - 2 + 4 -
    // 1 = 11 is recorded, which fills the last slot and captures block 2. A count that is a
    // multiple of 4 needs no partial block.
    if (frameCount % K == 0) return true;
    uint32_t from = frameCount % K;
    std::memset(r.ring + size_t(from) * r.frameBytes, 0, size_t(K - from) * r.frameBytes);
    return RecordFrame(int64_t(frameCount) - from + K - 1) == 0;
}

bool BuildBlockFile(std::vector<uint8_t>* file, uint32_t frameCount, const uint8_t* state, uint32_t stateBytes) {
    Recorder& r = g_recorder;
    const uint32_t K = r.ringFrames;
    uint64_t B = r.blocks.size();
    // The blocks must cover every frame and their indices must run 0, 1, 2 and so on with no gap;
    // otherwise the file is not built.
    if (B * K < frameCount) return false;
    for (uint64_t i = 0; i < B; ++i)
        if (r.blocks[i].index != i) return false;  // a block was never recorded

    file->reserve(kReplayHeaderBytes + 24 + stateBytes + B * (uint64_t(r.ringBytes) + 12) + 1024);
    // The header is zeroed here and filled by PutHeader once the body is done. The state goes in
    // as one piece: piece count 1, then its size, a 0 field and the length-prefixed stream.
    file->assign(kReplayHeaderBytes, 0);
    StreamWriter streams(file);
    PutU32(file, 1);
    PutU32(file, stateBytes);
    PutU32(file, 0);
    if (!streams.Append(state, stateBytes, true)) return false;
    PutU32(file, uint32_t(B));
    // Only version 4 stores the frame size and frames per block; the reader uses its defaults for
    // version 3.
    if (r.version == 4) {
        PutU32(file, r.frameBytes);
        PutU32(file, K);
    }
    for (uint64_t i = 0; i < B; ++i) {
        PutU32(file, r.ringBytes);
        PutU32(file, uint32_t(i));
        if (!streams.Append(r.blocks[i].data.data(), r.ringBytes, true)) return false;
    }
    return true;
}

bool BuildFlatFile(std::vector<uint8_t>* file, uint32_t version, const uint8_t* state, uint32_t stateBytes) {
    Recorder& r = g_recorder;
    // The flat array is empty when a block recording is being saved as version 1; frames past the
    // flat array's capacity are dropped.
    if (r.flat.empty()) {
        // A block recorder whose geometry version 3 cannot hold: gather its frames.
        r.flat.assign(kReplayFlatBytes, 0);
        for (const RecordedBlock& block : r.blocks)
            for (uint32_t f = 0; f < r.ringFrames; ++f) {
                uint64_t n = uint64_t(block.index) * r.ringFrames + f;
                if (n >= kReplayFlatFrames) break;
                std::memcpy(&r.flat[n * kReplayFlatFrameBytes], &block.data[size_t(f) * r.frameBytes],
                            r.frameBytes < kReplayFlatFrameBytes ? r.frameBytes : kReplayFlatFrameBytes);
            }
    }
    file->assign(kReplayHeaderBytes, 0);
    StreamWriter streams(file);
    // Version 1 writes its frame stream with no length prefix, so the reader takes the rest of the
    // file as that stream. Version 2 prefixes both streams with their lengths.
    if (!streams.Append(r.flat.data(), kReplayFlatBytes, version == 2)) return false;
    if (version == 2 && !streams.Append(state, stateBytes, true)) return false;
    return true;
}

// --- Reader ---

struct Reader {
    bool loaded = false;
    std::vector<uint8_t> file;
    uint32_t version = 0;
    std::vector<uint8_t> flat;                // versions 1 and 2
    std::vector<uint8_t> block;               // versions 3 and 4
    // Index of the block whose frames are in `block` now, or -1 when none is held.
    int64_t heldBlock = -1;
    uint32_t frameSize = 0, framesPerBlock = 0;
    std::vector<size_t> blockOffsets;         // each block's 12-byte header, in file order
    uint8_t* ring = nullptr;
    uint32_t ringStride = 0, ringFrames = 0;
} g_reader;

// A bounded view of the file being parsed.
struct Cursor {
    // Reads never pass the end of bytes: U32 fails when fewer than 4 bytes remain.
    const std::vector<uint8_t>& bytes;
    size_t pos;
    size_t Left() const { return bytes.size() - pos; }
    bool U32(uint32_t* v) {
        if (Left() < 4) return false;
        *v = GetU32(&bytes[pos]);
        pos += 4;
        return true;
    }
};

// Unpacks exactly `size` bytes from a stream of `packed` bytes at the cursor.
bool Unpack(Cursor* c, uint32_t packed, uint8_t* out, uint32_t size) {
    // A stream must unpack to exactly `size` bytes; a size of 0 is refused.
    if (packed > c->Left()) return false;
    uLongf got = size;
    if (size == 0) return false;
    int rc = uncompress(out, &got, &c->bytes[c->pos], packed);
    c->pos += packed;
    return rc == Z_OK && got == size;
}

// Checks size, check value, version and game name. 0 or 1.
uint32_t CheckHeader(const std::vector<uint8_t>& file, const char16_t* game, ReplayHeader* header) {
    // Files above INT32_MAX bytes are refused because Crc32 takes its length as int32_t.
    if (file.size() < kReplayHeaderBytes || file.size() > size_t(INT32_MAX)) return 1;
    header->checkValue = GetU32(&file[0]);
    header->version = GetU32(&file[4]);
    header->frameCount = GetU32(&file[8]);
    header->flags = GetU32(&file[12]);
    for (uint32_t i = 0; i < kReplayGameNameUnits; ++i)
        header->gameName[i] = char16_t(file[16 + 2 * i] | file[17 + 2 * i] << 8);
    if (Crc32(&file[4], int32_t(file.size() - 4)) != header->checkValue) return 1;
    if (header->version < 1 || header->version > 4) return 1;
    std::u16string stored;
    for (uint32_t i = 0; i < kReplayGameNameUnits && header->gameName[i]; ++i) stored += header->gameName[i];
    // The name is compared after the same cut to 31 units that the writer applies, so a longer
    // game name still matches its own files.
    return stored == HeaderName(game) ? 0 : 1;
}

bool LoadBody(const ReplayHeader& header, uint8_t* state, uint32_t stateBytes) {
    Reader& r = g_reader;
    Cursor c{r.file, kReplayHeaderBytes};
    std::vector<uint8_t> unpackedState;
    if (header.version >= 2) {
        // The state is unpacked into a temporary and copied to the caller's buffer only once the
        // whole body has parsed, so a failed load leaves the caller's state untouched.
        if (stateBytes == 0) return false;
        unpackedState.resize(stateBytes);
    }
    if (header.version <= 2) {
        r.flat.assign(kReplayFlatBytes, 0);
        uint32_t packed = uint32_t(c.Left());
        if (header.version == 2 && !c.U32(&packed)) return false;
        if (packed > c.Left()) return false;
        uLongf got = kReplayFlatBytes;
        // The flat array was zeroed first, so frames past the end of a shorter stream read as
        // zero.
        if (uncompress(r.flat.data(), &got, &r.file[c.pos], packed) != Z_OK) return false;
        c.pos += packed;
        if (header.version == 2) {
            if (!c.U32(&packed) || !Unpack(&c, packed, unpackedState.data(), stateBytes)) return false;
            std::memcpy(state, unpackedState.data(), stateBytes);
        }
        return true;
    }

    uint32_t pieces;
    if (!c.U32(&pieces)) return false;
    uint32_t filled = 0;
    for (uint32_t i = 0; i < pieces; ++i) {
        uint32_t size, reserved, packed;
        if (!c.U32(&size) || !c.U32(&reserved) || !c.U32(&packed)) return false;
        // The pieces must exactly fill stateBytes; filled never exceeds stateBytes, so the
        // subtraction cannot wrap.
        if (size > stateBytes - filled) return false;
        if (!Unpack(&c, packed, unpackedState.data() + filled, size)) return false;
        filled += size;
    }
    if (filled != stateBytes) return false;

    uint32_t blocks;
    if (!c.U32(&blocks)) return false;
    r.frameSize = kReplayFlatFrameBytes;
    r.framesPerBlock = kReplayBlockFrames;
    if (header.version == 4 && (!c.U32(&r.frameSize) || !c.U32(&r.framesPerBlock))) return false;
    if (r.frameSize == 0 || r.framesPerBlock == 0) return false;
    // Each ring slot must hold a whole frame, since ReadReplayFrame copies frameSize bytes into a
    // slot.
    if (r.ringStride < r.frameSize) return false;
    if (uint64_t(r.frameSize) * r.framesPerBlock > kMaxBlockBytes) return false;
    r.block.resize(size_t(r.frameSize) * r.framesPerBlock);

    // Index the blocks that the file holds whole; a cut-off file plays up to its cut.
    for (uint32_t b = 0; b < blocks && c.Left() >= 12; ++b) {
        // Each block header is size, index and packed length; the packed length is its third u32.
        uint32_t packed = GetU32(&r.file[c.pos + 8]);
        if (packed > c.Left() - 12) break;
        r.blockOffsets.push_back(c.pos);
        c.pos += 12 + size_t(packed);
    }
    std::memcpy(state, unpackedState.data(), stateBytes);
    return true;
}

// Unpacks block b into the block buffer.
bool FetchBlock(uint64_t b) {
    Reader& r = g_reader;
    if (int64_t(b) == r.heldBlock) return true;
    if (b >= r.blockOffsets.size()) return false;
    Cursor c{r.file, r.blockOffsets[b]};
    uint32_t size = 0, index = 0, packed = 0;
    // heldBlock is cleared before the parse, so a failed unpack does not leave a half-written
    // buffer claimed as held.
    r.heldBlock = -1;
    if (!c.U32(&size) || !c.U32(&index) || !c.U32(&packed)) return false;
    // The block's stored size must equal frameSize times framesPerBlock from the body header.
    if (size != r.block.size() || !Unpack(&c, packed, r.block.data(), size)) return false;
    r.heldBlock = int64_t(b);
    return true;
}

// The file a load or header read opens: in a replay launch, the launch file when no
// file of the Replay folder is named.
fs::path SourcePath(const char16_t* game, const char16_t* file) {
    std::string launch;
    // An empty or null file name in a replay launch opens the launch file itself; any other name
    // goes through ReplayPath.
    if ((!file || !file[0]) && GetReplayLaunchFile(&launch)) return fs::path(launch);
    return ReplayPath(game, file);
}

}  // namespace

uint32_t BuildReplayFolderPath(const char16_t* game, char16_t* out, size_t outUnits) {
    return CopyPathOut(ReplayPath(game, nullptr), out, outUnits);
}

uint32_t BuildReplayFilePath(const char16_t* game, const char16_t* file, char16_t* out, size_t outUnits) {
    if (!file) return 1;
    return CopyPathOut(ReplayPath(game, file), out, outUnits);
}

std::u16string BuildMatchReplayFileName(const char16_t* const names[8], uint64_t nowMicros) {
    char hex[32];
    // The tail is "_", the time in microseconds as upper-case hex, then ".evp"; hexBytes is its
    // length in bytes.
    const size_t hexBytes = size_t(std::snprintf(hex, sizeof hex, "_%" PRIX64 ".evp", nowMicros));
    std::u16string tail = Utf8ToU16(hex);
    std::u16string joined;
    // Up to 8 names are joined with "_VS_", stopping at the first null or empty name. Control
    // characters and the characters a file name cannot hold become '_'.
    for (int i = 0; i < 8 && names && names[i] && names[i][0]; ++i) {
        if (i) joined += u"_VS_";
        for (char16_t c : Wide(names[i])) {
            bool unsafe = c < 0x20 || c == 0x7F || std::u16string_view(u"/\\:*?\"<>|").find(c) != std::u16string_view::npos;
            joined += unsafe ? u'_' : c;
        }
    }
    // The file name's limit is in UTF-8 bytes, and the write goes through a longer
    // temporary name: the joined names are cut, on a character boundary, to what is left.
    const size_t maxBytes = platform::kMaxFileNameBytes - platform::kReplacingSuffixBytes - hexBytes;
    size_t bytes = 0, keep = 0;
    while (keep < joined.size()) {
        const char16_t c = joined[keep];
        // A surrogate pair is measured and kept as one character, so a cut never splits it. With 5
        // bytes left, "a日本" keeps "a日" (1 + 3 bytes), since 本 would reach 7.
        const bool pair = c >= 0xD800 && c < 0xDC00 && keep + 1 < joined.size() && joined[keep + 1] >= 0xDC00 &&
                          joined[keep + 1] < 0xE000;
        const size_t units = pair ? 2 : 1;
        const size_t charBytes = platform::Utf8Bytes(joined.substr(keep, units));
        if (bytes + charBytes > maxBytes) break;
        bytes += charBytes;
        keep += units;
    }
    joined.resize(keep);
    return joined + tail;
}

uint32_t BeginReplayRecord(uint32_t version, uint8_t* ring, uint32_t ringBytes, uint32_t frameBytes,
                           uint32_t ringFrames) {
    // The recorder is reset first, so a refused start leaves ring null and every RecordFrame after
    // it returns 1.
    ResetReplayRecorder();
    if (!ring || version < 1 || version > 4) return 1;
    // The ring's size must be exactly frameBytes times ringFrames.
    if (frameBytes == 0 || ringFrames == 0 || uint64_t(frameBytes) * ringFrames != ringBytes) return 1;
    Recorder& r = g_recorder;
    if (version <= 2) {
        try {
            r.flat.assign(kReplayFlatBytes, 0);
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    r.version = version;
    r.ring = ring;
    r.ringBytes = ringBytes;
    r.frameBytes = frameBytes;
    r.ringFrames = ringFrames;
    return 0;
}

uint32_t RecordReplayFrame(int32_t n) { return RecordFrame(n); }

void ResetReplayRecorder() {
    g_recorder = Recorder{};
}

uint32_t SaveReplayFile(const char16_t* game, const char16_t* fileName, uint32_t frameCount,
                        const uint8_t* state, uint32_t stateBytes, uint32_t flags) {
    Recorder& r = g_recorder;
    uint32_t version = r.version;
    // The version 3 reader assumes the default frame size and block length, so a recording with
    // other geometry is saved as version 1 from its gathered frames.
    if (version == 3 && (r.frameBytes != kReplayFlatFrameBytes || r.ringFrames != kReplayBlockFrames))
        version = 1;
    if (version == 4) g_szRplayFileName[0] = 0;

    fs::path path = ReplayPath(game, fileName);
    std::vector<uint8_t> file;
    // A state is required unless stateBytes is 0 or the file is version 1, which stores no state.
    bool ok = r.ring && !path.empty() && (state || stateBytes == 0 || version == 1);
    try {
        // The partial block follows the recorder's own version, so a recording saved as version 1
        // still captures its last frames before they are gathered.
        if (ok && r.version >= 3) ok = CapturePartialBlock(frameCount);
        if (ok && version >= 3) ok = BuildBlockFile(&file, frameCount, state, stateBytes);
        else if (ok) ok = BuildFlatFile(&file, version, state, stateBytes);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) {
        // Flags are stored only for versions 3 and 4; the first two always write 0.
        PutHeader(&file, version, frameCount, version <= 2 ? 0 : flags, game);
        std::error_code ec;
        // An error creating the folder is not checked here; a failed write reports it instead.
        fs::create_directories(path.parent_path(), ec);
        ok = platform::WriteFileReplacing(path, file.data(), file.size());
    }
    if (ok && version == 4) {
        std::string utf8 = path.string();
        if (utf8.size() < kReplayPathBytes) std::memcpy(g_szRplayFileName, utf8.c_str(), utf8.size() + 1);
    }
    // The recorder is reset whatever the outcome, so each recording can be saved once.
    ResetReplayRecorder();
    return ok ? 0 : 1;
}

uint32_t LoadReplayBytes(std::vector<uint8_t> file, uint32_t* version, const char16_t* game, uint8_t* ring,
                         uint32_t ringBytes, uint32_t ringStride, uint32_t ringFrames, uint32_t* frameCount,
                         uint8_t* state, uint32_t* stateBytes, uint32_t* flags) {
    CloseReplayFile();
    // *stateBytes is read as the size of the state the caller expects; the file's state must
    // unpack to exactly that.
    if (!ring || !ringBytes || !state || !stateBytes) return 1;
    if (uint64_t(ringStride) * ringFrames != ringBytes) return 1;
    ReplayHeader header;
    if (CheckHeader(file, game, &header) != 0) return 1;

    Reader& r = g_reader;
    r.file = std::move(file);
    r.version = header.version;
    r.ring = ring;
    r.ringStride = ringStride;
    r.ringFrames = ringFrames;
    bool ok;
    try {
        ok = LoadBody(header, state, *stateBytes);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        CloseReplayFile();
        return 1;
    }
    // Until loaded is set, ReadReplayFrame refuses every frame.
    r.loaded = true;
    if (version) *version = header.version;
    if (frameCount) *frameCount = header.frameCount;
    if (flags) *flags = header.flags;
    return 0;
}

uint32_t LoadReplayFile(uint32_t* version, const char16_t* game, const char16_t* fileName, uint8_t* ring,
                        uint32_t ringBytes, uint32_t ringStride, uint32_t ringFrames, uint32_t* frameCount,
                        uint8_t* state, uint32_t* stateBytes, uint32_t* flags) {
    CloseReplayFile();
    if (!ring || !ringBytes || !state || !stateBytes) return 1;
    fs::path path = SourcePath(game, fileName);
    std::vector<uint8_t> file;
    if (path.empty() || !platform::ReadWholeFile(path, &file, kMaxReplayFileBytes)) return 1;
    return LoadReplayBytes(std::move(file), version, game, ring, ringBytes, ringStride, ringFrames, frameCount,
                           state, stateBytes, flags);
}

uint32_t ReadReplayFrame(int32_t n) {
    Reader& r = g_reader;
    if (!r.loaded || n < 0) return 1;
    // Frame n goes into ring slot n % ringFrames, whose start is ringStride bytes apart.
    uint8_t* slot = r.ring + size_t(uint32_t(n) % r.ringFrames) * r.ringStride;
    if (r.version <= 2) {
        if (uint32_t(n) >= kReplayFlatFrames) return 1;
        std::memcpy(slot, &r.flat[size_t(n) * kReplayFlatFrameBytes],
                    r.ringStride < kReplayFlatFrameBytes ? r.ringStride : kReplayFlatFrameBytes);
        return 0;
    }
    // With 300 frames a block, frame 1000 comes from block 3 at frame 100. The slot is zeroed
    // first, so bytes past frameSize read as 0. Moving through frames in order unpacks each block
    // once.
    if (!FetchBlock(uint32_t(n) / r.framesPerBlock)) return 1;
    std::memset(slot, 0, r.ringStride);
    std::memcpy(slot, &r.block[size_t(uint32_t(n) % r.framesPerBlock) * r.frameSize], r.frameSize);
    return 0;
}

uint32_t CloseReplayFile() {
    // Resetting drops the file bytes and the caller's ring pointer.
    g_reader = Reader{};
    return 0;
}

uint32_t ReadReplayHeader(uint32_t* version, uint32_t* flags, const char16_t* game, const char16_t* fileName) {
    // Reads and checks the header only; the reader's loaded replay is left as it is.
    fs::path path = SourcePath(game, fileName);
    std::vector<uint8_t> file;
    if (path.empty() || !platform::ReadWholeFile(path, &file, kMaxReplayFileBytes)) return 1;
    ReplayHeader header;
    if (CheckHeader(file, game, &header) != 0) return 1;
    if (version) *version = header.version;
    if (flags) *flags = header.flags;
    return 0;
}
