// The platform protocol's messages: their ids, and the constant table that gives each
// its server slot, flags and the handlers that the network thread runs for its replies,
// refusals and time-outs.
#pragma once
#include <cstddef>
#include <cstdint>

enum MessageId : uint16_t {
    MsgRegister = 0x1000,
    MsgLogin = 0x1001,
    MsgEnterChannel = 0x1002,
    MsgChannelList = 0x1003,
    MsgLeaveChannel = 0x1004,
    MsgVersionCheck = 0x1005,
    MsgJoinRoom = 0x2000,
    MsgRoomList = 0x2001,
    MsgCreateRoom = 0x2002,
    MsgUserList = 0x2003,
    MsgLobbyChatSync = 0x2004,
    MsgLobbyChat = 0x2005,
    MsgChangePassword = 0x2006,
    MsgUserInfo = 0x2007,
    MsgAvatarList = 0x2008,
    MsgSetAvatar = 0x2009,
    MsgBroadcast = 0x200A,
    MsgAutoMatchJoin = 0x200B,
    MsgAutoMatchReport = 0x200C,
    MsgAutoMatchLeave = 0x200D,
    MsgRoomChatSync = 0x3000,
    MsgRoomChat = 0x3001,
    MsgPingReport = 0x3002,
    MsgRoom3003 = 0x3003,
    MsgRoom3004 = 0x3004,
    MsgLeaveRoom = 0x3005,
    MsgSetReady = 0x3006,
    MsgCancelReady = 0x3007,
    MsgRoomSeats = 0x3008,
    MsgMatchStats = 0x3009,
    MsgGameState = 0x300A,
    MsgSeatChange = 0x300B,
    MsgGameData = 0x300C,
    MsgLogout = 0x4000,
    MsgServerAck = 0x4001,
    MsgRegisterGameAddress = 0x4002,
    MsgUnregisterGameAddress = 0x4003,
    MsgPeerAddresses = 0x4004,
    MsgRelay4005 = 0x4005,
    MsgWatchList = 0x5001,
    MsgOpenStream = 0x5002,
    MsgCloseStream = 0x5003,
    MsgStreamPeers = 0x5004,
    MsgStreamBlock = 0x5005,
    MsgStreamStatus = 0x5006,
    MsgStreamSegment = 0x5007,
    MsgUploadBlock = 0x5008,
    MsgUploadSegment = 0x5009,
    MsgWatchEntry = 0x500A,
    MsgUploadServer = 0x500B,
    MsgOpenUpload = 0x500C,
    MsgCloseUpload = 0x500D,
    MsgExchangeCoins = 0x6000,
    MsgGoldBalance = 0x6001,
    MsgImSignOn = 0x7000,
    MsgImSignOff = 0x7001,
    MsgImStatus = 0x7002,
    MsgImSend = 0x7003,
    MsgImFetch = 0x7004,
    MsgPing = 0xF000,
    MsgPeerExchange = 0xF001,
};

// Marks the hand-over of a request to the network thread; never a message of its own,
// so a datagram carrying it is dropped.
constexpr uint16_t MsgLocalCommand = 0xF0F0;

enum ServerSlotId : int16_t {
    SlotLogin = 0,    // login server
    SlotChannel = 1,  // channel server of the entered channel
    SlotIm = 2,       // instant-message server
    SlotRelay = 3,    // relay (the proxy address)
    SlotData = 4,     // data server of live streams
    SlotNone = -1,    // no server: the keep-alive answer
    SlotPeer = -2,    // another client, addressed by the probe prefix of the body
};
constexpr int kServerSlotCount = 5;

enum MessageFlags : uint32_t {
    FlagNoDuplicate = 1,    // refused while an equal request is pending
    FlagViaGameSocket = 2,  // sent from the game socket while it is open
    FlagSendOnce = 4,       // sent in one batch at most
};

// Handlers run on the network thread under the network lock. `handlerContext` is the
// copy of the blob {u32 length, bytes} the request function gave, or nullptr. A reply
// handler gets the body's length and must read nothing beyond it.
using ReplyHandler = void (*)(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
using FailureHandler = void (*)(uint32_t resultCode, const uint8_t* handlerContext);
using TimeoutHandler = void (*)(const uint8_t* handlerContext);

struct MessageEntry {
    uint16_t messageId;
    int16_t slot;  // ServerSlotId
    uint32_t flags;
    ReplyHandler onReply;
    FailureHandler onFailure;
    TimeoutHandler onTimeout;
};

constexpr size_t kMessageCount = 61;
// The rows, sorted by ascending id.
const MessageEntry* MessageTable();

// The row of a message id, or nullptr.
const MessageEntry* FindMessageEntry(uint16_t messageId);
// 1, 0 or -1 as a's id is greater than, equal to or less than b's.
int CompareMessageId(const MessageEntry* a, const MessageEntry* b);
// The flags of a message id; 0 for an id without a row.
uint32_t GetMessageFlags(uint16_t messageId);
// The slot of a message id; SlotNone for an id without a row.
int16_t GetMessageSlot(uint16_t messageId);
// Probe ids go between clients: (id AND 0xF0FF) in 0xF000 to 0xF0EF.
constexpr bool IsProbeMessage(uint16_t messageId) {
    const uint16_t v = messageId & 0xF0FFu;
    return v >= 0xF000u && v <= 0xF0EFu;
}
