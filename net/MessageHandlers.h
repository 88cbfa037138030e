// The handlers of the message table, one group per kind of message. A name that the
// table uses for more than one kind of handler has one overload per kind.
#pragma once
#include <cstdint>

// Account and channel messages.
void OnRegisterReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The failure handler of MsgRegister. The table names OnRegisterFailed in two columns, and the
// pointer type of each column picks the overload.
void OnRegisterFailed(uint32_t resultCode, const uint8_t* handlerContext);
// The time-out handler of MsgRegister, so a silent server and a refusal both end in this name.
void OnRegisterFailed(const uint8_t* handlerContext);
// The reply handler of MsgLogin. Like every reply handler it runs under the network lock and may
// call RefuseReply to turn the reply into a failure.
void OnLoginReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnLoginFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnLoginTimeout(const uint8_t* handlerContext);
void OnEnterChannelReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnEnterChannelFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnEnterChannelTimeout(const uint8_t* handlerContext);
// MsgChannelList has only this reply handler. A refusal or time-out of that request reaches no
// handler.
void OnChannelListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnLeaveChannelReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnLeaveChannelFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnLeaveChannelTimeout(const uint8_t* handlerContext);
// The only handler of MsgVersionCheck. Failures and time-outs of that request are dispatched to
// nothing.
void OnVersionReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);

// Lobby messages.
void OnJoinRoomReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnJoinRoomFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnJoinRoomTimeout(const uint8_t* handlerContext);
void OnRoomListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// MsgCreateRoom has a reply and a failure handler but no time-out handler.
void OnCreateRoomReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnCreateRoomFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnUserListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnLobbyChatSyncReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The failure handler of both MsgLobbyChat and MsgBroadcast. Neither id has a reply handler, so
// their successful replies run no code.
void OnLobbyChatFailed(uint32_t resultCode, const uint8_t* handlerContext);
// The time-out handler shared by MsgLobbyChat and MsgBroadcast.
void OnLobbyChatTimeout(const uint8_t* handlerContext);
// The reply handler of MsgUserInfo.
void OnUserInfoFetched(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnAvatarListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnAutoMatchJoinReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The failure handler of both MsgAutoMatchJoin and MsgAutoMatchReport.
void OnAutoMatchFailed(uint32_t resultCode, const uint8_t* handlerContext);
// The time-out handler of MsgAutoMatchJoin only. MsgAutoMatchReport has no time-out handler.
void OnAutoMatchFailed(const uint8_t* handlerContext);
void OnAutoMatchReportReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The three OnAutoMatchLeaveDone overloads fill all three columns of MsgAutoMatchLeave. Leaving
// ends here whether the server answers, refuses or stays silent.
void OnAutoMatchLeaveDone(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnAutoMatchLeaveDone(uint32_t resultCode, const uint8_t* handlerContext);
void OnAutoMatchLeaveDone(const uint8_t* handlerContext);

// Room and match messages.
void OnRoomChatSyncReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnRoomChatFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnRoomChatTimeout(const uint8_t* handlerContext);
// The reply handler of four ids: MsgPingReport, MsgSetReady, MsgCancelReady and MsgRoomSeats. A
// change to it affects the replies of all four.
void OnRoomSeatsReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// MsgLeaveRoom has only this reply handler. Its refusals and time-outs run no code.
void OnLeaveRoomReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The failure handler of MsgRoomSeats only. The other three ids that share OnRoomSeatsReply have
// no failure handler.
void OnRoomSeatsFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnMatchStatsReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnMatchStatsFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnGameStateReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnSeatChangeReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnSeatChangeFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnSeatChangeTimeout(const uint8_t* handlerContext);
// MsgGameData carries FlagNoDuplicate and has all three handlers.
void OnGameDataReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnGameDataFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnGameDataTimeout(const uint8_t* handlerContext);

// Logout, game-address, ping and peer-exchange messages.
void OnLogoutReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnLogoutFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnLogoutTimeout(const uint8_t* handlerContext);
// The reply handler of MsgRegisterGameAddress, the one id flagged FlagViaGameSocket.
void OnGameAddressReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnPeerAddressesReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The MsgPing handlers serve a request to another client (SlotPeer), not to a server.
void OnPingReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnPingFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnPingTimeout(const uint8_t* handlerContext);
// The handlers of MsgPeerExchange, the other client-to-client id, which is also FlagNoDuplicate.
void OnPeerExchangeReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnPeerExchangeFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnPeerExchangeTimeout(const uint8_t* handlerContext);

// Watch and upload stream messages.
void OnWatchListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnWatchListFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnOpenStreamReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnOpenStreamFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnOpenStreamTimeout(const uint8_t* handlerContext);
void OnCloseStreamReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnCloseStreamFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnCloseStreamTimeout(const uint8_t* handlerContext);
// MsgStreamPeers has a reply and a failure handler but no time-out handler.
void OnStreamPeersReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnStreamPeersFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnStreamBlockReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnStreamStatusReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnStreamSegmentReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnUploadBlockReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnUploadSegmentReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnWatchEntryReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The failure handler of MsgWatchEntry. The context-only overload below is its time-out handler.
void OnWatchEntryFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnWatchEntryFailed(const uint8_t* handlerContext);
void OnUploadServerReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The failure handler of MsgUploadServer. The context-only overload below is its time-out handler.
void OnUploadServerFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnUploadServerFailed(const uint8_t* handlerContext);
void OnOpenUploadReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The three OnUploadClosed overloads handle the failure and time-out of MsgOpenUpload and all
// three outcomes of MsgCloseUpload. A failed open and a finished close therefore run the same
// code.
void OnUploadClosed(uint32_t resultCode, const uint8_t* handlerContext);
void OnUploadClosed(const uint8_t* handlerContext);
void OnUploadClosed(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);

// Coin and instant messages.
void OnExchangeCoinsReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnGoldBalanceReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
// The MsgImSignOn and MsgImSignOff handlers go to the instant-message slot and have all three
// handlers each.
void OnImSignOnReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnImSignOnFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnImSignOnTimeout(const uint8_t* handlerContext);
void OnImSignOffReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnImSignOffFailed(uint32_t resultCode, const uint8_t* handlerContext);
void OnImSignOffTimeout(const uint8_t* handlerContext);
// The remaining instant-message ids have only reply handlers.
void OnImStatusReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnImSendReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void OnImFetchReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
