/*
 * Holds the constant message table, one row per id with its server slot, flags and up to three
 * handlers, and looks rows up by id. FindMessageEntry binary-searches the rows, so they must stay
 * in ascending id order. The static_assert ties the row count to kMessageCount but does not check
 * the order. The message layer's sender and dispatchers and the packet encoder use
 * FindMessageEntry or GetMessageSlot to read it.
 */
#include "net/MessageTable.h"

#include "net/MessageHandlers.h"

namespace {

// A new id must be inserted at its sorted place. A nullptr handler means that outcome is ignored
// by the dispatchers. A row whose three handlers are all nullptr, such as MsgChangePassword, still
// lets SendRequest accept the id.
const MessageEntry kTable[] = {
    {MsgRegister, SlotLogin, 0, &OnRegisterReply, &OnRegisterFailed, &OnRegisterFailed},
    {MsgLogin, SlotLogin, 0, &OnLoginReply, &OnLoginFailed, &OnLoginTimeout},
    {MsgEnterChannel, SlotChannel, 0, &OnEnterChannelReply, &OnEnterChannelFailed, &OnEnterChannelTimeout},
    {MsgChannelList, SlotLogin, FlagNoDuplicate, &OnChannelListReply, nullptr, nullptr},
    {MsgLeaveChannel, SlotChannel, 0, &OnLeaveChannelReply, &OnLeaveChannelFailed, &OnLeaveChannelTimeout},
    {MsgVersionCheck, SlotLogin, FlagNoDuplicate, &OnVersionReply, nullptr, nullptr},
    {MsgJoinRoom, SlotChannel, 0, &OnJoinRoomReply, &OnJoinRoomFailed, &OnJoinRoomTimeout},
    {MsgRoomList, SlotChannel, FlagNoDuplicate, &OnRoomListReply, nullptr, nullptr},
    {MsgCreateRoom, SlotChannel, 0, &OnCreateRoomReply, &OnCreateRoomFailed, nullptr},
    {MsgUserList, SlotChannel, FlagNoDuplicate, &OnUserListReply, nullptr, nullptr},
    {MsgLobbyChatSync, SlotChannel, FlagNoDuplicate, &OnLobbyChatSyncReply, nullptr, nullptr},
    {MsgLobbyChat, SlotChannel, FlagNoDuplicate, nullptr, &OnLobbyChatFailed, &OnLobbyChatTimeout},
    {MsgChangePassword, SlotChannel, 0, nullptr, nullptr, nullptr},
    {MsgUserInfo, SlotChannel, FlagNoDuplicate, &OnUserInfoFetched, nullptr, nullptr},
    {MsgAvatarList, SlotChannel, FlagNoDuplicate, &OnAvatarListReply, nullptr, nullptr},
    {MsgSetAvatar, SlotChannel, 0, nullptr, nullptr, nullptr},
    {MsgBroadcast, SlotChannel, 0, nullptr, &OnLobbyChatFailed, &OnLobbyChatTimeout},
    {MsgAutoMatchJoin, SlotChannel, 0, &OnAutoMatchJoinReply, &OnAutoMatchFailed, &OnAutoMatchFailed},
    {MsgAutoMatchReport, SlotChannel, 0, &OnAutoMatchReportReply, &OnAutoMatchFailed, nullptr},
    {MsgAutoMatchLeave, SlotChannel, 0, &OnAutoMatchLeaveDone, &OnAutoMatchLeaveDone, &OnAutoMatchLeaveDone},
    {MsgRoomChatSync, SlotChannel, FlagNoDuplicate, &OnRoomChatSyncReply, nullptr, nullptr},
    {MsgRoomChat, SlotChannel, FlagNoDuplicate, nullptr, &OnRoomChatFailed, &OnRoomChatTimeout},
    {MsgPingReport, SlotChannel, 0, &OnRoomSeatsReply, nullptr, nullptr},
    {MsgRoom3003, SlotChannel, 0, nullptr, nullptr, nullptr},
    {MsgRoom3004, SlotChannel, 0, nullptr, nullptr, nullptr},
    {MsgLeaveRoom, SlotChannel, 0, &OnLeaveRoomReply, nullptr, nullptr},
    {MsgSetReady, SlotChannel, 0, &OnRoomSeatsReply, nullptr, nullptr},
    {MsgCancelReady, SlotChannel, 0, &OnRoomSeatsReply, nullptr, nullptr},
    {MsgRoomSeats, SlotChannel, 0, &OnRoomSeatsReply, &OnRoomSeatsFailed, nullptr},
    {MsgMatchStats, SlotChannel, FlagNoDuplicate, &OnMatchStatsReply, &OnMatchStatsFailed, nullptr},
    {MsgGameState, SlotChannel, 0, &OnGameStateReply, nullptr, nullptr},
    {MsgSeatChange, SlotChannel, 0, &OnSeatChangeReply, &OnSeatChangeFailed, &OnSeatChangeTimeout},
    {MsgGameData, SlotChannel, FlagNoDuplicate, &OnGameDataReply, &OnGameDataFailed, &OnGameDataTimeout},
    {MsgLogout, SlotLogin, 0, &OnLogoutReply, &OnLogoutFailed, &OnLogoutTimeout},
    {MsgServerAck, SlotNone, 0, nullptr, nullptr, nullptr},
    {MsgRegisterGameAddress, SlotChannel, FlagViaGameSocket, &OnGameAddressReply, nullptr, nullptr},
    {MsgUnregisterGameAddress, SlotChannel, 0, nullptr, nullptr, nullptr},
    {MsgPeerAddresses, SlotChannel, FlagNoDuplicate, &OnPeerAddressesReply, nullptr, nullptr},
    {MsgRelay4005, SlotRelay, FlagSendOnce, nullptr, nullptr, nullptr},
    {MsgWatchList, SlotChannel, FlagNoDuplicate, &OnWatchListReply, &OnWatchListFailed, nullptr},
    {MsgOpenStream, SlotData, FlagNoDuplicate, &OnOpenStreamReply, &OnOpenStreamFailed, &OnOpenStreamTimeout},
    {MsgCloseStream, SlotData, 0, &OnCloseStreamReply, &OnCloseStreamFailed, &OnCloseStreamTimeout},
    {MsgStreamPeers, SlotData, FlagNoDuplicate, &OnStreamPeersReply, &OnStreamPeersFailed, nullptr},
    {MsgStreamBlock, SlotData, FlagNoDuplicate, &OnStreamBlockReply, nullptr, nullptr},
    {MsgStreamStatus, SlotData, 0, &OnStreamStatusReply, nullptr, nullptr},
    {MsgStreamSegment, SlotData, FlagNoDuplicate, &OnStreamSegmentReply, nullptr, nullptr},
    {MsgUploadBlock, SlotData, FlagNoDuplicate, &OnUploadBlockReply, nullptr, nullptr},
    {MsgUploadSegment, SlotData, FlagNoDuplicate, &OnUploadSegmentReply, nullptr, nullptr},
    {MsgWatchEntry, SlotChannel, FlagNoDuplicate, &OnWatchEntryReply, &OnWatchEntryFailed, &OnWatchEntryFailed},
    {MsgUploadServer, SlotChannel, FlagNoDuplicate, &OnUploadServerReply, &OnUploadServerFailed, &OnUploadServerFailed},
    {MsgOpenUpload, SlotData, FlagNoDuplicate, &OnOpenUploadReply, &OnUploadClosed, &OnUploadClosed},
    {MsgCloseUpload, SlotData, 0, &OnUploadClosed, &OnUploadClosed, &OnUploadClosed},
    {MsgExchangeCoins, SlotChannel, 0, &OnExchangeCoinsReply, nullptr, nullptr},
    {MsgGoldBalance, SlotChannel, 0, &OnGoldBalanceReply, nullptr, nullptr},
    {MsgImSignOn, SlotIm, 0, &OnImSignOnReply, &OnImSignOnFailed, &OnImSignOnTimeout},
    {MsgImSignOff, SlotIm, 0, &OnImSignOffReply, &OnImSignOffFailed, &OnImSignOffTimeout},
    {MsgImStatus, SlotIm, 0, &OnImStatusReply, nullptr, nullptr},
    {MsgImSend, SlotIm, 0, &OnImSendReply, nullptr, nullptr},
    {MsgImFetch, SlotIm, 0, &OnImFetchReply, nullptr, nullptr},
    {MsgPing, SlotPeer, 0, &OnPingReply, &OnPingFailed, &OnPingTimeout},
    {MsgPeerExchange, SlotPeer, FlagNoDuplicate, &OnPeerExchangeReply, &OnPeerExchangeFailed, &OnPeerExchangeTimeout},
};
// This catches a row added or removed without updating kMessageCount (61). It does not catch rows
// out of order.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == kMessageCount, "one row per message id");

}  // namespace

// The returned array has kMessageCount rows.
const MessageEntry* MessageTable() { return kTable; }

// Compares ids alone and ignores every other field, so a search key needs only messageId set.
int CompareMessageId(const MessageEntry* a, const MessageEntry* b) {
    if (a->messageId > b->messageId) return 1;
    return a->messageId < b->messageId ? -1 : 0;
}

// A half-open binary search over [lo, hi). For 0x3008 it probes indices 30 (0x300A, too high), 15
// (0x2009), 23 (0x3003), 27 (0x3007), 29 (0x3009) and then finds 28. An absent id such as 0x5000
// ends with lo equal to hi and gives nullptr.
const MessageEntry* FindMessageEntry(uint16_t messageId) {
    MessageEntry key{};
    key.messageId = messageId;
    size_t lo = 0, hi = kMessageCount;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = CompareMessageId(&kTable[mid], &key);
        if (c == 0) return &kTable[mid];
        // A negative result means the row's id is below the key, so the search moves right.
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

uint32_t GetMessageFlags(uint16_t messageId) {
    const MessageEntry* row = FindMessageEntry(messageId);
    // An unknown id gives 0, which cannot be told apart from a row without flags.
    return row ? row->flags : 0;
}

int16_t GetMessageSlot(uint16_t messageId) {
    const MessageEntry* row = FindMessageEntry(messageId);
    // An unknown id gives SlotNone, the same value that MsgServerAck's row holds.
    return row ? row->slot : int16_t(SlotNone);
}
