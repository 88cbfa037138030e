// The network layer's last result code and its text, which windows show after a failure.
//
// Codes are local (0x100 to 0x106), server codes (the request's message id with a reason
// in bits 8 to 11), or system error numbers of failed socket calls, which carry a text of
// their own. Several threads store codes at once, so every thread reads its own view:
// the code it stored itself or that its own synchronous request ended with, until it
// hands over its next request; otherwise the last code stored by any thread. A worker
// that waited for a request therefore never shows another request's text.
#pragma once
#include <cstddef>
#include <cstdint>

enum ResultCode : uint32_t {
    ResNetTimeout = 0x0100,
    ResBufferTooSmall = 0x0101,
    ResDnsFailed = 0x0102,
    ResSendQueueFull = 0x0103,
    ResDuplicateRequest = 0x0104,
    ResBadUdpSocket = 0x0105,
    ResBadArgument = 0x0106,
    ResRegisterServerError = 0x1100,
    ResBadPassword = 0x1101,
    ResEnterChannelError = 0x1102,
    ResVersionTooOld = 0x1105,
    ResUserExists = 0x1200,
    ResLoginVersionTooOld = 0x1201,
    ResNoUserInfo = 0x1202,
    ResRegisterClosed = 0x1300,
    ResLoginServerError = 0x1301,
    ResNoUserRights = 0x1302,
    ResLoginBarred = 0x1401,
    ResLobbyFull = 0x1402,
    ResRoomFullOrMissing = 0x2100,
    ResCreateRoomFailed = 0x2102,
    ResLobbyChatFailed = 0x2105,
    ResSetUserInfoFailed = 0x2106,
    ResUserInfoFailed = 0x2107,
    ResBroadcastFailed = 0x210A,
    ResBadRoomPassword = 0x2200,
    ResCreateNoCoins = 0x2202,
    ResLobbyChatBarred = 0x2205,
    ResOldPasswordWrong = 0x2206,
    ResUserRecordFailed = 0x2207,
    ResAvatarMissing = 0x2208,
    ResBroadcastNoCoins = 0x220A,
    ResJoinNoCoins = 0x2300,
    ResCreateBarred = 0x2302,
    ResLobbyChatNoPermission = 0x2305,
    ResAvatarListFailed = 0x2308,
    ResBroadcastChargeFailed = 0x230A,
    ResJoinBarred = 0x2400,
    ResCreateNoPermission = 0x2402,
    ResJoinNoPermission = 0x2500,
    ResRoomUnavailable = 0x2600,
    ResRoomChatFailed = 0x3101,
    ResRoomChatBarred = 0x3201,
    ResRoomChatNoPermission = 0x3301,
    ResWatchEntryNotFound = 0x510A,
    ResExchangeFailed = 0x6100,
    ResBadGoldAmount = 0x6200,
    ResExchangeSubmitFailed = 0x6300,
};

// Units of the text buffer, terminator included.
constexpr size_t kResultTextUnits = 100;

// The server code for a refusal of `messageId` with `reason` (1 to 15).
constexpr uint32_t ServerResultCode(uint16_t messageId, uint32_t reason) {
    return (messageId & 0xF000u) | ((reason & 0xFu) << 8) | (messageId & 0x00FFu);
}

// The code in the calling thread's view.
uint32_t GetResultCode();
// Fills the calling thread's text buffer with the text of its code and returns it. A
// code without a table text gives the own text stored with it (a socket failure's), or
// leaves the buffer as it was. The buffer stays valid until the thread's next call.
const char16_t* GetResultText();
// Stores the code, then does what GetResultText does.
const char16_t* SetResultCode(uint32_t code);

// Stores a code without filling the text (the shower of the failure asks for it).
void StoreResultCode(uint32_t code);
// Stores a code that has no table text together with its own text.
void StoreResultCodeWithText(uint32_t code, const char16_t* text);

// The table's text of a code in the main (Chinese) or the English edition, or nullptr.
const char16_t* LookupResultText(uint32_t code, bool englishEdition = false);

// A stored code with its own text, as the network thread hands it to a waiting thread.
struct ResultState {
    uint32_t code = 0;
    bool hasOwnText = false;
    char16_t ownText[kResultTextUnits] = {};
};
// The calling thread's view.
ResultState CurrentResultState();
// Makes `state` the calling thread's own result (a synchronous request has ended).
void AdoptResultState(const ResultState& state);
// Drops the calling thread's own result: its next reads see the last stored code again.
void ClearOwnResult();
