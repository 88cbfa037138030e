// Fuzz target for what the client does with a datagram from outside: the sections are
// decoded as the network thread decodes them, and every decoded body is handed to the
// message table's handlers of its id (reply, refusal and time-out), and once more to the
// reply handler of the row that the input's first byte picks, so that every handler
// meets arbitrary bodies. The stand-in server's reader gets the same bytes.
//
// With clang it is the net-decode harness of fuzz/ (tools/fuzz.sh). Without
// it, net_decode_corpus_test feeds a generated, mutated corpus (also under ASan).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/MessageLayer.h"
#include "net/MessageTable.h"
#include "net/Packet.h"
#include "stubs/platform-server/StubWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxDatagramSize) return 0;  // larger datagrams are cut by the receive buffer
    static auto record = std::make_unique<PacketRecord>();
    static const std::vector<uint8_t> context = MakeContextBlob("ctx!", 4);

    record->Clear();
    uint32_t offset = 0;
    while (DecodePacket(data, *record, &offset, int32_t(size))) {
        const uint8_t* ctx = (record->requestId & 1) ? context.data() : nullptr;
        const uint32_t bodyLength = uint32_t(record->bodyLength);
        // The handlers get the body in a block of its own size: the record's array has room
        // for the largest, so a read past the body would stay inside it unseen.
        const size_t held = bodyLength < sizeof record->body ? bodyLength : sizeof record->body;
        const std::unique_ptr<uint8_t[]> body(new uint8_t[held]);
        std::memcpy(body.get(), record->body, held);
        DispatchReply(record->messageId, body.get(), bodyLength, ctx);
        DispatchFailure(record->messageId, record->messageId, ctx);
        DispatchTimeout(record->messageId, ctx);
        if (size > 0) {
            const MessageEntry& row = MessageTable()[data[0] % kMessageCount];
            DispatchReply(row.messageId, body.get(), bodyLength, ctx);
        }
        record->isProbeRequest = 0;
    }
    CheckWordMatches(data, uint32_t(size));

    stub::ClientDatagram d;
    stub::ReadClientDatagram(data, size, d);
    stub::ReadBareSections(data, size);
    return 0;
}
