// Harnesses of the network layer: datagrams and every reply handler, probe answers, the
// chat store, instant-message commands, and the two files the layer reads (ipdata and
// BlackList.dat).
#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "fuzz/Fuzz.h"
#include "net/BlackList.h"
#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/ImMessages.h"
#include "net/IpLocation.h"
#include "net/MessageLayer.h"
#include "net/MessageTable.h"
#include "net/Packet.h"
#include "net/ProbeAnswer.h"
#include "net/ReplyRecords.h"
#include "net/StreamDataStore.h"
#include "stubs/platform-server/StubWire.h"

// tests/net/decode_fuzz.cpp, compiled in under this name.
extern "C" int FuzzNetDecode(const uint8_t* data, size_t size);

namespace fuzz {
namespace {

// Builds a stub message from an id, a body and a request word, with a fixed request word when none
// is given; the body is moved in, so callers pass temporaries or copies.
stub::Message Msg(uint16_t id, Bytes body, uint32_t request = 0x01020304) {
    stub::Message m;
    m.header.id = id;
    m.header.request = request;
    m.body = std::move(body);
    return m;
}

// Writes each UTF-16 unit with Put16, then one zero unit unless terminated is false; u"hi" gives
// six bytes terminated and four without.
Bytes Wide(const std::u16string& text, bool terminated = true) {
    Bytes b;
    for (char16_t c : text) Put16(b, uint16_t(c));
    if (terminated) Put16(b, 0);
    return b;
}

// Reads byte pairs low byte first, and an odd trailing byte is dropped: {0x41, 0, 0x42} gives
// u"A", and an empty or one-byte input gives an empty string.
std::u16string WideFrom(const Bytes& b) {
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) s += char16_t(b[i] | b[i + 1] << 8);
    return s;
}

// ---- datagrams: the decoder and every reply, refusal and time-out handler.

void RunDecode(const uint8_t* data, size_t size) {
    // The decoder's return value is not used, and ResetNetState runs after it in every case, so
    // reply records filled by one input never carry into the next.
    FuzzNetDecode(data, size);
    // The handlers fill the reply records; start each input from empty ones.
    ResetNetState();
}

// One room-row body is reused under seven message ids, each written as a single section, followed
// by a refusal, a two-message client datagram sent through a relay address and port, and a ping
// datagram.
std::vector<Bytes> DecodeSeeds() {
    std::vector<Bytes> seeds;
    Bytes roomRow;
    Put32(roomRow, 1);       // one row
    Put32(roomRow, 42);      // its id
    // Iterating the literal as an array includes its terminating zero, so the name is nine units
    // (18 bytes) and ends in zero.
    for (uint16_t c : u"Room one") Put16(roomRow, c);
    for (uint16_t id : {uint16_t(MsgRoomList), uint16_t(MsgUserList), uint16_t(MsgServerAck), uint16_t(MsgLobbyChatSync),
                        uint16_t(MsgImFetch), uint16_t(MsgPeerExchange), uint16_t(MsgLogin)})
        seeds.push_back(stub::WriteSection(Msg(id, roomRow)));
    seeds.push_back(stub::WriteSection(Msg(uint16_t(MsgRoomList | 0x0300), {})));  // a refusal
    const uint32_t relay = 0x0100007F;
    seeds.push_back(stub::WriteClientDatagram({Msg(MsgRoomList, roomRow), Msg(MsgUserList, {1, 0, 0, 0})}, 0, &relay, 8020));
    seeds.push_back(stub::WriteClientDatagram({Msg(MsgPing, {127, 0, 0, 1, 0x54, 0x1F, 0, 0, 1, 5, 6, 7, 8})}, 0, nullptr, 0));
    return seeds;
}

// ---- probe answers: pings and peer exchanges from a known and an unknown sender.

const uint8_t kStream[16] = {'s', 't', 'r', 'e', 'a', 'm', '-', 'f', 'u', 'z', 'z', 0, 1, 2, 3, 4};

// The first byte chooses the sender and the message kind, and the rest is the probe body; the
// stream, the two-row peer table and the stream data are set under the net lock and torn down
// after the answer.
void RunProbe(const uint8_t* data, size_t size) {
    UseSteppedClock();
    Reader r(data, size);
    const uint8_t how = r.U8();
    const Exact rest(r.Rest());
    LockNet();
    std::memcpy(g_currentStreamId, kStream, 16);
    g_peerCount = 2;
    g_peerTable[0] = {htonl(0x7F000002), 7001, 5};
    g_peerTable[1] = {htonl(0x7F000003), 7002, 70};
    // Clearing before opening drops the previous input's blocks; four blocks, numbered 0 to 3,
    // follow, each 40 bytes with only the first three set and the rest zero-filled.
    ClearStreamData();
    OpenStreamData(kStream);
    const uint8_t block[40] = {1, 2, 3};
    for (uint32_t i = 0; i < 4; ++i) AppendStreamData(kStream, i, sizeof block, block);
    UnlockNet();

    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    // With bit 0 set, the sender's address and port match peer row 0; with it clear, they match no
    // row in the table.
    sender.sin_addr.s_addr = (how & 1) ? g_peerTable[0].address : htonl(0x7F000009);
    sender.sin_port = htons((how & 1) ? 7001 : 9);
    // Two windows apart: the rate limits never stop a later input.
    StepClock(2 * kProbeAnswerWindowMs);
    // Bit 1 picks the message id: set gives MsgPing, clear gives MsgPeerExchange.
    AnswerProbe(sender, rest.data(), int32_t(rest.size()), 7, 1, (how & 2) ? MsgPing : MsgPeerExchange, 99, 0);
    // The teardown runs under the lock so the next input starts with no stream data and an empty
    // peer table.
    LockNet();
    ClearStreamData();
    g_peerCount = 0;
    UnlockNet();
}

// The first seed's lead byte of 3 sets both bits, so it is a ping from the known sender; the
// loop's 0 and 1 make peer exchanges from the unknown and the known sender.
std::vector<Bytes> ProbeSeeds() {
    std::vector<Bytes> seeds;
    seeds.push_back({3, 1, 2, 3, 4});  // a ping
    for (uint8_t how : {0, 1}) {
        Bytes b{how};
        b.insert(b.end(), kStream, kStream + 16);
        Put32(b, 2);  // the block asked for
        Put32(b, 2);  // two offered rows
        for (uint32_t i = 0; i < 2; ++i) {
            Put32(b, htonl(0x7F000010 + i));
            Put32(b, 7100 + i);
            Put32(b, 30 + i);
        }
        seeds.push_back(b);
    }
    return seeds;
}

// ---- the chat store: sync replies, own lines and their outcomes, page rendering.

void RunChat(const uint8_t* data, size_t size) {
    // Both are static, so they persist across inputs; every input begins by passing them to
    // ResetChatStore.
    static char16_t page[kChatPageUnits];
    static ChatStore store;
    // The base is fixed at 0x10000, the same value the seeds use for their acknowledgements and
    // marks.
    SetChatBaseSource([] { return 0x10000u; });
    ResetChatStore(page, kChatPageBytes, kChatLinesPerPage, &store);
    for (const Bytes& part : SplitParts(data, size)) {
        Reader r(part.data(), part.size());
        const uint8_t op = r.U8();
        // The op byte modulo 6 picks the action: 0 merges a reply, 1 adds a line, 2 adds an
        // outgoing line, 3 marks a result, 4 reads a page, and anything else adds a system line.
        switch (op % 6) {
        case 0: {
            const Exact body(r.Rest());
            uint32_t count = 0;
            MergeChatReply(body.data(), uint32_t(body.size()), &count, &store);
            break;
        }
        case 1: {
            const uint32_t user = r.U32();
            // Status ranges from 0 down to -6; a byte of 9 gives -(9 % 7) = -2.
            const int32_t status = -int32_t(r.U8() % 7);
            std::u16string text = WideFrom(r.Rest());
            AddChatLine(text.c_str(), user, status, &store);
            break;
        }
        case 2: {
            uint8_t body[kChatBodyMaxBytes];
            uint32_t length = 0, entry = 0, line = 0;
            std::u16string text = WideFrom(r.Rest());
            AddOutgoingChatLine(body, &length, &entry, &line, text.c_str(), 7, &store);
            break;
        }
        case 3: {
            const uint32_t entry = r.U32(), line = r.U32();
            // The result ranges from -1 to -4; a byte of 6 gives -(1 + 2) = -3.
            MarkChatLineResult(entry, line, -int32_t(1 + r.U8() % 4), &store);
            break;
        }
        case 4:
            // The u32 is cast to int32, so 0xFFFFFFFF asks for page -1, the same page read after
            // all the parts.
            ReadChatPage(int32_t(r.U32()), &store);
            break;
        default: {
            std::u16string text = WideFrom(r.Rest());
            AddSystemChatLine(text.c_str(), &store);
            break;
        }
        }
    }
    // After every part, the page is rendered once more and the store is cleared before the next
    // input.
    ReadChatPage(-1, &store);
    ClearChatStore(&store);
}

// The leading 0 routes the part to the merge case; ChatReply(5, 2, 0) holds ids 5 and 6 with the
// terminated texts "hello a" and "hello b", then an acknowledgement count of zero.
Bytes ChatReply(uint32_t firstId, int lines, uint32_t acks) {
    Bytes b{0};  // the merge operation
    Put32(b, uint32_t(lines));
    for (int i = 0; i < lines; ++i) {
        Put32(b, firstId + uint32_t(i));
        Put32(b, 100 + uint32_t(i));
        const Bytes t = Wide(u"hello " + std::u16string(1, char16_t(u'a' + i)));
        b.insert(b.end(), t.begin(), t.end());
    }
    Put32(b, acks);
    for (uint32_t i = 0; i < acks; ++i) {
        Put32(b, 0x10000 + i);
        Put32(b, 0x10000);
    }
    return b;
}

std::vector<Bytes> ChatSeeds() {
    Bytes own{2};
    const Bytes t = Wide(u"my line", false);
    own.insert(own.end(), t.begin(), t.end());
    Bytes mark{3};
    Put32(mark, 0x10000);
    Put32(mark, 0x10000);
    mark.push_back(1);
    Bytes read{4};
    Put32(read, 0);
    return {ChatReply(1, 3, 0), JoinParts({own, ChatReply(1, 20, 1), mark, read}),
            JoinParts({ChatReply(5, 2, 0), ChatReply(1, 4, 0), {5, 'x', 0}})};
}

// ---- instant-message commands, from the system contact and sent to it, and fetch replies.

void RunImCommand(const uint8_t* data, size_t size) {
    // The whole input runs under the net lock, with the state reset both before the first part and
    // after the last.
    LockNet();
    ResetImState();
    for (const Bytes& part : SplitParts(data, size)) {
        Reader r(part.data(), part.size());
        const uint8_t op = r.U8();
        const Bytes rest = r.Rest();
        const std::u16string text = WideFrom(rest);
        // Case 0 passes the whole op byte on, so the seeds' ops 0, 4 and 8 all reach
        // ApplyImServerCommand but with different values.
        switch (op % 4) {
        case 0:
            ApplyImServerCommand(op, text);
            break;
        case 1:
            ApplyImUserCommand(text);
            break;
        case 2: {
            const Exact reply(rest);
            DispatchReply(MsgImFetch, reply.data(), uint32_t(reply.size()), nullptr);
            break;
        }
        default: {
            // An accepted send to the system contact applies the sent command.
            Bytes sent;
            // The sent body is a zero word, the command bytes as given, and a zero unit that ends
            // the text.
            Put32(sent, 0);
            sent.insert(sent.end(), rest.begin(), rest.end());
            Put16(sent, 0);
            const std::vector<uint8_t> context = MakeContextBlob(sent.data(), uint32_t(sent.size()));
            const uint8_t ok[4] = {0, 0, 0, 0};
            DispatchReply(MsgImSend, ok, 4, context.data());
            break;
        }
        }
    }
    ResetImState();
    UnlockNet();
}

// Builds an op byte followed by unterminated UTF-16 text.
Bytes Op(uint8_t op, const std::u16string& text) {
    Bytes b{op};
    const Bytes t = Wide(text, false);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// The fetch part (op 2) holds two rows, each an id, a sender of 0 and terminated text; Op(3) falls
// to the default case, so it is applied as a command sent to the system contact.
std::vector<Bytes> ImSeeds() {
    Bytes fetch{2};
    Put32(fetch, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        Put32(fetch, 10 + i);
        Put32(fetch, 0);  // from the system contact
        const Bytes t = Wide(i ? u"2|123|Name|Tag" : u"1|55|Bob|VIP|hi||there");
        fetch.insert(fetch.end(), t.begin(), t.end());
    }
    Put32(fetch, 11);
    return {JoinParts({Op(0, u"1|123|Name|Tag|hello"), Op(4, u"2|77|Friend|x"), Op(8, u"7|notice")}),
            JoinParts({Op(1, u"5|123"), Op(1, u"4|77"), Op(3, u"6|123")}), fetch};
}

// ---- ipdata: the lookup over a hostile table.

void RunIpData(const uint8_t* data, size_t size) {
    // The input itself becomes the table file; only a successful load leads to the queries.
    const std::filesystem::path file = ScratchFolder() / "ipdata";
    WriteFile(file, data, size);
    if (LoadIpDatabaseFrom(file)) {
        char16_t region[32], detail[64];
        for (uint32_t address : {0u, 1u, 0x0A000001u, 0x7F000001u, 0xC0A80101u, 0xFFFFFFFFu})
            GetIpLocationText(address, region, 32, detail, 64);
        // The starts of the first rows, so that the search lands on rows the input made.
        const uint64_t first = g_ipDatabase.firstRow;
        // Rows are 7 bytes each, a four-byte start followed by a three-byte offset; the bound
        // ensures all four start bytes lie inside the input, and start + 1 wraps 0xFFFFFFFF to 0.
        for (uint32_t i = 0; i < 8 && first + 7 * uint64_t(i) + 4 <= size; ++i) {
            const uint8_t* p = data + first + 7 * i;
            const uint32_t start = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            LookupIpLocation(start);
            GetIpLocationText(start + 1, region, 32, detail, 64);
        }
    }
    // This runs whether the load succeeded or not.
    FreeIpDatabase();
}

std::vector<Bytes> IpDataSeeds() {
    // Three records: plain texts, a whole-part redirect (mode 1), a region redirect (mode 2).
    Bytes b(8);
    // a is 8, just past the header, and its texts begin at a + 4 after the four-byte end address;
    // "Region" and its zero take 7 bytes, so "Detail" starts at a + 11.
    const uint32_t a = uint32_t(b.size());
    Put32(b, 0x0AFFFFFF);
    for (const char* s : {"Region", "Detail"}) {
        const Bytes t = Text(s);
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    }
    const uint32_t c = uint32_t(b.size());
    Put32(b, 0x7FFFFFFF);
    b.push_back(1);
    // Offsets are three bytes long, low byte first.
    for (int i = 0; i < 3; ++i) b.push_back(uint8_t((a + 4) >> (8 * i)));
    const uint32_t d = uint32_t(b.size());
    Put32(b, 0xFFFFFFFF);
    b.push_back(2);
    for (int i = 0; i < 3; ++i) b.push_back(uint8_t((a + 4) >> (8 * i)));
    b.push_back(2);
    for (int i = 0; i < 3; ++i) b.push_back(uint8_t((a + 11) >> (8 * i)));
    const uint32_t index = uint32_t(b.size());
    const uint32_t rows[3][2] = {{0x0A000000, a}, {0x7F000000, c}, {0xC0000000, d}};
    for (const auto& row : rows) {
        Put32(b, row[0]);
        for (int i = 0; i < 3; ++i) b.push_back(uint8_t(row[1] >> (8 * i)));
    }
    // The header holds the first row's offset followed by the last row's, which is index + 14, two
    // 7-byte rows past the first.
    for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(index >> (8 * i));
    for (int i = 0; i < 4; ++i) b[size_t(4 + i)] = uint8_t((index + 14) >> (8 * i));
    return {b};
}

// ---- BlackList.dat: load, then the operations that read the loaded rows (saving is left
// out: it syncs the file to disk, which costs more than the rest).

void RunBlackList(const uint8_t* data, size_t size) {
    // The load result is ignored; rows 0 and 1 of the copy supply whatever ids the input produced,
    // for one lookup and one removal.
    const std::filesystem::path file = ScratchFolder() / "BlackList.dat";
    WriteFile(file, data, size);
    LoadBlackListFrom(file);
    const BlackList copy = CopyBlackList();
    IsBlackListed(copy.rows[0].userId);
    AddToBlackList(12345, u"someone");
    RemoveFromBlackList(copy.rows[1].userId);
}

// A version word comes first, then kBlackListRows rows: ids 100 to 102 followed by free rows, each
// name zero-padded to 2 * kBlackListNameUnits bytes ("blocked" with its zero fills 16 of them).
std::vector<Bytes> BlackListSeeds() {
    Bytes b;
    Put32(b, kBlackListVersion);
    for (size_t i = 0; i < kBlackListRows; ++i) {
        Put32(b, i < 3 ? uint32_t(100 + i) : kBlackListFree);
        Bytes name = i < 3 ? Wide(u"blocked") : Bytes();
        name.resize(2 * kBlackListNameUnits, 0);
        b.insert(b.end(), name.begin(), name.end());
    }
    return {b};
}

}  // namespace

// Each entry gives the macro a target name, that target's run function and its seed builder.
TOLVEX_FUZZ_TARGET("net-decode", RunDecode, DecodeSeeds)
TOLVEX_FUZZ_TARGET("probe", RunProbe, ProbeSeeds)
TOLVEX_FUZZ_TARGET("chat", RunChat, ChatSeeds)
TOLVEX_FUZZ_TARGET("im-command", RunImCommand, ImSeeds)
TOLVEX_FUZZ_TARGET("ipdata", RunIpData, IpDataSeeds)
TOLVEX_FUZZ_TARGET("blacklist", RunBlackList, BlackListSeeds)

}  // namespace fuzz
