// Framing cost of the platform protocol: EncodePacket and DecodePacket on a typical
// 60-byte request and a 2 KB room-list reply, beside zlib alone on the same header and
// body: deflate at level 1 and inflate, each on one stream kept and reset between calls
// (compress2 and uncompress would set up a new stream, some 256 KB, per call, and time that
// instead). The summary gives the ratios (ours / zlib, in time): the framing should add
// little over compression itself.
#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "net/Fields.h"
#include "net/MessageTable.h"
#include "net/Packet.h"

namespace {

// A join-room request: room id, password, a few words of client state.
std::vector<uint8_t> RequestBody() {
    std::vector<uint8_t> b(41, 0);
    PutU32(b.data(), 1234);
    PutU32(b.data() + 4, 888888);
    for (size_t i = 8; i < b.size(); ++i) b[i] = uint8_t(i * 3);
    return b;
}

// A room-list page: counts, then ten 196-byte rows of wide names, numbers and padding.
std::vector<uint8_t> RoomListBody() {
    std::vector<uint8_t> b(8 + 10 * 196 + 12, 0);
    PutU32(b.data(), 137);
    PutU32(b.data() + 4, 10);
    const char16_t* names[] = {u"高手房间", u"新手快来", u"KOF98 练习", u"街机老友", u"一起玩"};
    for (int r = 0; r < 10; ++r) {
        uint8_t* row = b.data() + 8 + r * 196;
        PutU32(row, 1000 + r);
        PutU32(row + 4, r % 3);
        const char16_t* n = names[r % 5];
        for (int i = 0; n[i]; ++i) PutU16(row + 8 + 2 * i, int16_t(n[i]));
        for (int s = 0; s < 8; ++s) PutU32(row + 72 + 4 * s, s < (r % 8) ? 20000 + 31 * r + s : -1);
        row[180] = uint8_t(r * 17);
    }
    return b;
}

struct Sample {
    std::unique_ptr<PacketRecord> record = std::make_unique<PacketRecord>();
    std::vector<uint8_t> plain;     // header and body, as zlib sees them
    std::vector<uint8_t> datagram;  // as EncodePacket frames them
    std::vector<uint8_t> stream;    // zlib's output alone
};

Sample Make(const std::vector<uint8_t>& body) {
    Sample s;
    s.record->Clear();
    s.record->userId = 4711;
    s.record->messageId = MsgRoomList;
    s.record->requestId = 0x5EED1234;
    s.record->sessionId = 99;
    s.record->bodyLength = int32_t(body.size());
    std::memcpy(s.record->body, body.data(), body.size());
    s.plain.resize(kHeaderSize + body.size());
    PacketHeader h;
    h.userId = 4711;
    h.messageId = MsgRoomList;
    h.requestId = 0x5EED1234;
    h.sessionId = 99;
    WritePacketHeader(s.plain.data(), h);
    std::memcpy(s.plain.data() + kHeaderSize, body.data(), body.size());
    s.datagram.resize(kMaxDatagramSize);
    uint32_t length = uint32_t(s.datagram.size());
    EncodePacket(*s.record, s.datagram.data(), &length, 0);
    s.datagram.resize(length);
    uLongf n = compressBound(s.plain.size());
    s.stream.resize(n);
    compress2(s.stream.data(), &n, s.plain.data(), s.plain.size(), 1);
    s.stream.resize(n);
    return s;
}

const Sample& Request() {
    static Sample s = Make(RequestBody());
    return s;
}
const Sample& RoomList() {
    static Sample s = Make(RoomListBody());
    return s;
}
const Sample& Pick(int which) { return which == 0 ? Request() : RoomList(); }

// zlib on streams that live as long as the program, reset before each use.
struct ZlibStreams {
    z_stream deflater{};
    z_stream inflater{};
    ZlibStreams() {
        deflateInit(&deflater, 1);
        inflateInit(&inflater);
    }
    ~ZlibStreams() {
        deflateEnd(&deflater);
        inflateEnd(&inflater);
    }
};
ZlibStreams& Streams() {
    static ZlibStreams z;
    return z;
}

void Encode(const Sample& s) {
    static uint8_t out[kMaxDatagramSize];
    uint32_t length = sizeof out;
    benchmark::DoNotOptimize(EncodePacket(*s.record, out, &length, 0));
}
void Deflate(const Sample& s) {
    static uint8_t out[kMaxDatagramSize];
    z_stream& z = Streams().deflater;
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(s.plain.data());
    z.avail_in = uInt(s.plain.size());
    z.next_out = out;
    z.avail_out = sizeof out;
    benchmark::DoNotOptimize(deflate(&z, Z_FINISH));
}
void Decode(const Sample& s) {
    static PacketRecord record;
    uint32_t offset = 0;
    benchmark::DoNotOptimize(DecodePacket(s.datagram.data(), record, &offset, int32_t(s.datagram.size())));
}
void Inflate(const Sample& s) {
    static uint8_t out[kMaxPacketSize];
    z_stream& z = Streams().inflater;
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(s.stream.data());
    z.avail_in = uInt(s.stream.size());
    z.next_out = out;
    z.avail_out = sizeof out;
    benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
}

void BM_EncodePacket(benchmark::State& st) {
    for (auto _ : st) Encode(Pick(int(st.range(0))));
}
void BM_ZlibDeflate(benchmark::State& st) {
    for (auto _ : st) Deflate(Pick(int(st.range(0))));
}
void BM_DecodePacket(benchmark::State& st) {
    for (auto _ : st) Decode(Pick(int(st.range(0))));
}
void BM_ZlibInflate(benchmark::State& st) {
    for (auto _ : st) Inflate(Pick(int(st.range(0))));
}
// Argument 0: the 60-byte request; 1: the 2 KB room list.
BENCHMARK(BM_EncodePacket)->Arg(0)->Arg(1);
BENCHMARK(BM_ZlibDeflate)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodePacket)->Arg(0)->Arg(1);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int which = 0; which < 2; ++which) {
        const Sample& s = Pick(which);
        const double encode = BestRatio([&] { Encode(s); }, [&] { Deflate(s); }, 31, 500);
        const double decode = BestRatio([&] { Decode(s); }, [&] { Inflate(s); }, 31, 500);
        std::printf("%s (%zu bytes): EncodePacket/deflate %.2f, DecodePacket/inflate %.2f (target <= 1.10)\n",
                    which == 0 ? "request" : "room list", s.plain.size(), encode, decode);
    }
    return 0;
}
