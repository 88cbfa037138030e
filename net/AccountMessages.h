// The account and channel messages: register, version check, login, the channel list,
// entering and leaving a channel. Request functions take the message's own arguments
// and then the common tail of every request (wait flag, completion callback and its
// context blob {u32 length, bytes}, a reserved word, the time-out in ms or
// kDefaultTimeout); they return 0
// when handed over (with wait: answered with success), 1 otherwise, with the result code
// telling why.
//
// Passwords go into the request body as the protocol requires; the body is wiped once
// the request has been handed over, and no password is logged or kept.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/MessageLayer.h"  // RequestCallback, kDefaultTimeout

constexpr uint32_t kClientVersion = 37;

// Body sizes and field widths (characters, terminator included).
constexpr size_t kRegisterBodyBytes = 144;
constexpr size_t kLoginBodyBytes = 84;
constexpr size_t kAccountNameUnits = 20;
constexpr size_t kPasswordUnits = 20;
constexpr size_t kEmailUnits = 30;
constexpr size_t kEnterChannelTextChars = 31;  // ROM name and game name, without terminator
constexpr size_t kEnterChannelMaxBody = 12 + 2 * 2 * (kEnterChannelTextChars + 1);

uint32_t NetRegister(const char16_t* user, const char16_t* password, const char16_t* email,
                     uint32_t verifyCode, uint8_t wait, RequestCallback callback,
                     const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetLogin(const char16_t* user, const char16_t* password, uint32_t verifyCode,
                  uint8_t wait, RequestCallback callback, const uint8_t* context,
                  uint32_t reserved, int32_t timeoutMs);
// romName and gameName may be null (sent empty); each is cut to 31 characters.
uint32_t NetEnterChannel(uint32_t channelId, uint32_t verifyCode, uint32_t romCheckValue,
                         const char16_t* romName, const char16_t* gameName, uint8_t wait,
                         RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs);
// kCustomGameId lists the channels of the custom games.
uint32_t NetGetChannelList(uint32_t gameId, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetLeaveChannel(uint8_t wait, RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs);
uint32_t NetCheckVersion(uint32_t clientVersion, uint8_t wait, RequestCallback callback,
                         const uint8_t* context, uint32_t reserved, int32_t timeoutMs);

// The bodies, as the request functions send them. Texts longer than their field are cut
// so that each field keeps its terminator. Each returns the body length.
size_t BuildRegisterBody(const char16_t* user, const char16_t* password, const char16_t* email,
                         uint32_t verifyCode, uint8_t out[kRegisterBodyBytes]);
size_t BuildLoginBody(const char16_t* user, const char16_t* password, uint32_t verifyCode,
                      uint8_t out[kLoginBodyBytes]);
size_t BuildEnterChannelBody(uint32_t channelId, uint32_t verifyCode, uint32_t romCheckValue,
                             const char16_t* romName, const char16_t* gameName,
                             uint8_t out[kEnterChannelMaxBody]);

// Merges one channel-list reply into g_channelTable: a known channel id gets its two
// counters, a new one is appended while the table has room. Caller holds the lock.
void MergeChannelList(const uint8_t* body, uint32_t bodyLength);

// Reset handlers' effects.
void ResetLogin();          // logged out: session and user id -1, channels gone, slot 0 off
void ResetChannelEntry();   // slot 1 off, no set-up hint, challenge cleared
void DisableChannelSlot();  // slot 1 off
