// Reply handlers and the probe answer fed cut and mutated bodies: under AddressSanitizer
// no read may leave the bytes given, and nothing may crash.
#include <gtest/gtest.h>

#include <functional>

#include "net/ImMessages.h"
#include "net/MessageHandlers.h"
#include "net/ProbeAnswer.h"
#include "net/StreamMessages.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/WireBytes.h"

namespace {

using namespace peertest;
using Body = std::vector<uint8_t>;

// A xorshift generator with a fixed seed. Every run therefore feeds the same mutated bodies, and a
// failing body shows up again on the next run.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Returns the 32 bits that start at bit 11 of the 64-bit state, not its low bits.
        return uint32_t(s >> 11);
    }
};

// Every cut of the seed, then random flips, inserted large counts and cuts.
void Mutate(const Body& seed, const std::function<void(const Body&)>& feed) {
    // Feeds every prefix of the seed, from the empty body up to the whole seed. A 10-byte seed
    // gives 11 feeds before the random rounds start.
    for (size_t n = 0; n <= seed.size(); ++n) feed(Body(seed.begin(), seed.begin() + long(n)));
    Rng rng;
    for (int round = 0; round < 400; ++round) {
        Body b = seed;
        // Each round makes one to four edits, and each edit applies to the body as already edited,
        // not to the seed.
        const int edits = 1 + int(rng.Next() % 4);
        // Stops early once a truncation has emptied the body, because the next modulo by b.size()
        // would then divide by zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const size_t at = rng.Next() % b.size();
            switch (rng.Next() % 3) {
            case 0:
                b[at] = uint8_t(rng.Next());
                break;
            case 1:  // a count or length word of all ones
                // Clipped at the end of the body, so an edit starting at the last byte of a
                // 10-byte body sets only that one byte to 0xFF.
                for (size_t k = at; k < at + 4 && k < b.size(); ++k) b[k] = 0xFF;
                break;
            default:
                // Truncates at the chosen position. With at equal to 3, a 10-byte body keeps bytes
                // 0 to 2.
                b.resize(at);
                break;
            }
        }
        // The round's body is fed even when its edits have emptied it.
        feed(b);
    }
}

using Handler = void (*)(const uint8_t*, uint32_t, const uint8_t*);

class Mutation : public ::testing::Test {
protected:
    // Gives the handlers the state they look up: stream id 3 becomes current and its data is
    // opened. ctx16 and exchange are the context blobs passed to the handlers that take one.
    void SetUp() override {
        ClearPeerState();
        SetCurrentStream(stream);
        OpenStreamData(stream.data());
        ctx16 = MakeContextBlob(stream.data(), 16);
        exchange = ExchangeContext(Loopback(), 4000, stream);
    }
    // Also resets the IM state, because the coin and instant-message handlers run in this fixture
    // too.
    void TearDown() override {
        ClearPeerState();
        ResetImState();
    }
    void Run(Handler handler, const Body& seed, const std::vector<uint8_t>* context = nullptr) {
        Mutate(seed, [&](const Body& b) {
            // An exact-size copy, so that a read past its end is caught.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() ? b.size() : 1]);
            std::copy(b.begin(), b.end(), exact.get());
            // An empty body is passed as nullptr with length 0, so the one-byte allocation above
            // is never handed over.
            handler(b.empty() ? nullptr : exact.get(), uint32_t(b.size()), context ? context->data() : nullptr);
            // Checked after every feed, so the failure appears at the first body that pushed a
            // count past its table.
            if (g_peerCount > kMaxPeers || g_peerReplyCount > kMaxPeers || g_watchList.count > kWatchListRows)
                FAIL() << "a count past its table";
        });
    }
    std::vector<uint8_t> stream = StreamIdOf(3);
    std::vector<uint8_t> ctx16, exchange;
};

// A count word followed by n rows of three words each: loopback, 1000+i and i. Rows(3) is 4 + 3×12
// = 40 bytes.
Body Rows(uint32_t n) {
    WireBytes w;
    w.u32(n);
    for (uint32_t i = 0; i < n; ++i) w.u32(Loopback()).u32(1000 + i).u32(i);
    return w.b;
}

TEST_F(Mutation, PeerAndStreamHandlers) {
    WireBytes exchangeReply;
    // The seed is nine zero bytes, two words and three single bytes, with the three rows appended
    // after them.
    exchangeReply.fill(9, 0).u32(2).u32(3).u8(1).u8(2).u8(3);
    for (uint8_t b : Rows(3)) exchangeReply.u8(b);
    Run(&OnPeerExchangeReply, exchangeReply.b, &exchange);

    WireBytes addresses;
    addresses.u32(2).u32(5).u32(6).ip(1, 2, 3, 4).u32(7).u32(5).fill(20, 9);
    addresses.u32(6).u32(6).ip(1, 2, 3, 5).u32(7).u32(1).fill(4, 9);
    Run(&OnPeerAddressesReply, addresses.b);
    Run(&OnGameAddressReply, WireBytes().u32(4000).ip(127, 0, 0, 1).b);

    stub::StubWatchEntry e;
    e.title = u"Title";
    e.players = {u"A", u"B", u"C"};
    e.label = u"L";
    const Body entry = stub::WriteWatchEntry(e);
    WireBytes list;
    list.u32(2).u32(2);
    // The list body is two count words followed by two copies of the same serialized entry.
    for (int i = 0; i < 2; ++i) list.b.insert(list.b.end(), entry.begin(), entry.end());
    Run(&OnWatchListReply, list.b);
    Run(&OnWatchEntryReply, entry);
    Run(&OnStreamPeersReply, Rows(4), &ctx16);
    // One body seeds both the block and the segment handler; only the segment handler also
    // receives ctx16.
    const Body block = WireBytes().u32(4).u32(5).fill(5, 7).b;
    Run(&OnStreamBlockReply, block);
    Run(&OnStreamSegmentReply, block, &ctx16);
    Run(&OnStreamStatusReply, WireBytes().u32(1).u32(2).u8(3).u32(4).b);
    Run(&OnUploadBlockReply, WireBytes().u32(1).b);
    Run(&OnUploadSegmentReply, WireBytes().u32(1).u32(2).b);
    Run(&OnUploadServerReply, WireBytes().u8(0).fill(16, 0xA0).ip(127, 0, 0, 1).u16(4000).b);
}

TEST_F(Mutation, CoinAndInstantMessageHandlers) {
    const std::vector<uint8_t> goldContext = MakeContextBlob("\x05\0\0\0", 4);
    Run(&OnExchangeCoinsReply, WireBytes().u64(5).b);
    Run(&OnGoldBalanceReply, WireBytes().u64(5).u64(6).b, &goldContext);
    Run(&OnImSignOnReply, WireBytes().u32(2).u32(7).u32(8).u32(1).u32(9).b);
    Run(&OnImStatusReply, WireBytes().u32(2).u32(7).u8(1).u32(3).u32(8).u8(2).u32(4).u32(1).u32(7).text(u"Ann").b);
    WireBytes sent;
    sent.u32(0).text(u"5|123");
    const std::vector<uint8_t> sendContext = MakeContextBlob(sent.data(), uint32_t(sent.size()));
    Run(&OnImSendReply, WireBytes().u32(0).b, &sendContext);
    WireBytes fetch;
    fetch.u32(3).u32(5).u32(0).text(u"1|7|A||B|T|x").u32(6).u32(9).text(u"hi").u32(7).u32(0).text(u"7|n").u32(7);
    Run(&OnImFetchReply, fetch.b);
}

TEST_F(Mutation, ProbeAnswers) {
    const uint8_t held[] = {1, 2, 3};
    AppendStreamData(stream.data(), 2, 3, held);
    AddPeer(Loopback(), 4000, 5);
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_addr.s_addr = Loopback();
    sender.sin_port = htons(4000);
    WireBytes exchangeData;
    for (uint8_t b : stream) exchangeData.u8(b);
    exchangeData.u32(2);
    for (uint8_t b : Rows(3)) exchangeData.u8(b);
    // Each probe id gets its own seed: four bytes for the ping, and for the peer exchange the
    // stream id, a count of 2 and three rows.
    for (uint16_t id : {uint16_t(MsgPing), uint16_t(MsgPeerExchange)}) {
        Mutate(id == MsgPing ? Body{1, 2, 3, 4} : exchangeData.b, [&](const Body& b) {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() ? b.size() : 1]);
            std::copy(b.begin(), b.end(), exact.get());
            ResetProbeAnswerLimits();  // every probe is read, however many came before
            AnswerProbe(sender, exact.get(), int32_t(b.size()), 1, 0, id, 2, 0);
            ASSERT_LE(g_peerCount, kMaxPeers);
        });
    }
    // Outside the mutation loop: a negative length, then a null body with a nonzero length. Each
    // call has to return without crashing.
    AnswerProbe(sender, exchangeData.data(), -5, 1, 0, MsgPeerExchange, 2, 0);
    AnswerProbe(sender, nullptr, 30, 1, 0, MsgPeerExchange, 2, 0);
}

}  // namespace
