// The decode fuzz target over a generated corpus of well-formed datagrams and their
// mutations: flipped bits, cut ends, changed section lengths, random bytes. Nothing may
// crash or read outside its input (run under ASan too).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/Fields.h"
#include "net/MessageTable.h"
#include "net/Packet.h"
#include "stubs/platform-server/StubWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

stub::Message Msg(uint16_t id, Bytes body, uint32_t request = 0x01020304) {
    stub::Message m;
    m.header.id = id;
    m.header.request = request;
    m.body = std::move(body);
    return m;
}

std::vector<Bytes> Seeds() {
    std::mt19937 random(1234);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(random());
        return b;
    };
    std::vector<Bytes> seeds;
    // One reply per table row, with a short body, a body of 200 random bytes, and none.
    for (size_t i = 0; i < kMessageCount; ++i) {
        const uint16_t id = MessageTable()[i].messageId;
        seeds.push_back(stub::WriteSection(Msg(id, {})));
        seeds.push_back(stub::WriteSection(Msg(id, bytes(3))));
        seeds.push_back(stub::WriteSection(Msg(id, bytes(200))));
        seeds.push_back(stub::WriteSection(Msg(uint16_t(id | 0x0300), {})));  // a refusal
    }
    // Client-shaped datagrams: several sections, relay tail, flags and check word.
    const uint32_t relay = 0x0100007F;
    seeds.push_back(stub::WriteClientDatagram({Msg(MsgRoomList, bytes(40)), Msg(MsgUserList, bytes(9))}, 0, &relay, 8020));
    seeds.push_back(stub::WriteClientDatagram({Msg(MsgServerAck, {1, 0, 0, 0})}, 1, nullptr, 0));
    // Probes: a request with its prefix, a reply, and one too short for a prefix.
    seeds.push_back(stub::WriteClientDatagram({Msg(MsgPing, {127, 0, 0, 1, 0x54, 0x1F, 0, 0, 1, 5, 6, 7, 8})}, 0, nullptr, 0));
    seeds.push_back(stub::WriteSection(Msg(MsgPeerExchange, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2})));
    seeds.push_back(stub::WriteSection(Msg(MsgPing, {1})));
    // The largest message, a section shorter than a header, and a zlib bomb.
    seeds.push_back(stub::WriteSection(Msg(MsgRoomList, Bytes(kMaxBodySize, 0x41))));
    {
        stub::Message tiny = Msg(MsgLogin, {});
        Bytes s = stub::WriteSection(tiny);
        seeds.push_back(Bytes(s.begin(), s.begin() + 2));
    }
    seeds.push_back(stub::WriteSection(Msg(MsgRoomList, Bytes(1 << 20, 0))));
    return seeds;
}

TEST(DecodeCorpus, MutatedDatagramsAreHandledSafely) {
    const std::vector<Bytes> seeds = Seeds();
    std::mt19937 random(99);
    size_t inputs = 0;
    auto feed = [&](const Bytes& b) {
        LLVMFuzzerTestOneInput(b.data(), b.size());
        ++inputs;
    };
    for (const Bytes& seed : seeds) {
        feed(seed);
        // Every cut end of small datagrams, some of large ones.
        const size_t step = seed.size() > 600 ? seed.size() / 97 + 1 : 1;
        for (size_t n = 0; n < seed.size(); n += step) feed(Bytes(seed.begin(), seed.begin() + long(n)));
        // Each bit flipped near the head (lengths and zlib header), random ones further in.
        for (size_t bit = 0; bit < std::min<size_t>(seed.size() * 8, 96); ++bit) {
            Bytes m = seed;
            m[bit / 8] ^= uint8_t(1u << (bit % 8));
            feed(m);
        }
        for (int k = 0; k < 40 && !seed.empty(); ++k) {
            Bytes m = seed;
            const int changes = 1 + int(random() % 4);
            for (int c = 0; c < changes; ++c) m[random() % m.size()] = uint8_t(random());
            feed(m);
        }
        // Section lengths that lie.
        if (seed.size() >= 2) {
            const uint16_t L = GetU16(seed.data());
            for (uint32_t v : {0u, 1u, L - 1u, L + 1u, L + 2u, 0x7FFFu, 0xFFFFu}) {
                Bytes m = seed;
                PutU16(m.data(), int16_t(v));
                feed(m);
            }
        }
        // Two copies back to back, and one with junk appended.
        Bytes twice = seed;
        twice.insert(twice.end(), seed.begin(), seed.end());
        if (twice.size() <= kMaxDatagramSize) feed(twice);
        Bytes junk = seed;
        for (int i = 0; i < 13; ++i) junk.push_back(uint8_t(random()));
        feed(junk);
    }
    for (int k = 0; k < 2000; ++k) {
        Bytes noise(random() % 300);
        for (auto& x : noise) x = uint8_t(random());
        feed(noise);
    }
    EXPECT_GT(inputs, 20000u);
}

}  // namespace
