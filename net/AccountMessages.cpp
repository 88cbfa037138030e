/*
 * Builds the wire bodies of the account and channel requests, sends them through SendRequest, and
 * updates the shared login and channel state from their replies. Register and login bodies are
 * fixed images that are zero-filled first, with each UTF-16 field cut so it keeps its terminator.
 * They go through SendSecret, so the stack copy of the password is wiped after hand-over.
 * Register, login and version check switch the login slot on before sending, and entering a
 * channel switches the channel slot on; the login and channel-entry failure handlers switch them
 * off again. The login and channel-entry reply handlers decode g_verifyChallenge first and go on
 * only when it asks for no verification.
 */
#include "net/AccountMessages.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/MessageLayer.h"
#include "net/MessageHandlers.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"

namespace {

// Writes a text into a fixed field of `units` characters, cut so that the field keeps a
// terminator; the rest of the field stays as it was (zero-filled by the caller).
void PutWideField(uint8_t* dst, const char16_t* text, size_t units) {
    // Writes at most units - 1 characters. With kAccountNameUnits = 20, a 25-character name keeps
    // 19, and the last unit of the 40-byte field stays the caller's zero as terminator. A null
    // text writes nothing.
    for (size_t i = 0; text && i + 1 < units && text[i]; ++i) PutU16(dst + 2 * i, int16_t(text[i]));
}

// A UTF-16z text of at most `maxChars` characters; returns the bytes written.
size_t PutWideText(uint8_t* dst, const char16_t* text, size_t maxChars) {
    // Unlike PutWideField, this writes the terminator itself, so the destination need not be
    // zeroed. With maxChars 31, a 40-character text gives 31 characters plus terminator (64
    // bytes), and a null text gives 2 bytes.
    size_t n = 0;
    for (; text && n < maxChars && text[n]; ++n) PutU16(dst + 2 * n, int16_t(text[n]));
    PutU16(dst + 2 * n, 0);
    return 2 * (n + 1);
}

// Sends a body that holds a password and wipes it once the message layer has its copy.
uint32_t SendSecret(uint16_t id, uint8_t* body, size_t length, uint8_t wait,
                    RequestCallback callback, const uint8_t* context, uint32_t reserved,
                    int32_t timeoutMs) {
    // The body is wiped whatever SendRequest returns, so a refused request leaves no password on
    // the stack either. explicit_bzero is used because a plain memset of a buffer about to go out
    // of scope may be removed by the optimiser.
    uint32_t result = SendRequest(id, uint32_t(length), body, wait, callback, context, reserved,
                                  nullptr, timeoutMs);
    explicit_bzero(body, length);
    return result;
}

}  // namespace

size_t BuildRegisterBody(const char16_t* user, const char16_t* password, const char16_t* email,
                         uint32_t verifyCode, uint8_t out[kRegisterBodyBytes]) {
    // Zero-filling first supplies the terminators that PutWideField leaves out. Layout: name at 0
    // (20 units, 40 bytes), password at 40 (40 bytes), e-mail at 80 (30 units, 60 bytes), code at
    // 140, 144 bytes in all.
    std::memset(out, 0, kRegisterBodyBytes);
    PutWideField(out, user, kAccountNameUnits);
    PutWideField(out + 40, password, kPasswordUnits);
    PutWideField(out + 80, email, kEmailUnits);
    PutU32(out + 140, int32_t(verifyCode));
    return kRegisterBodyBytes;
}

size_t BuildLoginBody(const char16_t* user, const char16_t* password, uint32_t verifyCode,
                      uint8_t out[kLoginBodyBytes]) {
    // Same layout as the register body without the e-mail: name at 0, password at 40, code at 80,
    // 84 bytes.
    std::memset(out, 0, kLoginBodyBytes);
    PutWideField(out, user, kAccountNameUnits);
    PutWideField(out + 40, password, kPasswordUnits);
    PutU32(out + 80, int32_t(verifyCode));
    return kLoginBodyBytes;
}

size_t BuildEnterChannelBody(uint32_t channelId, uint32_t verifyCode, uint32_t romCheckValue,
                             const char16_t* romName, const char16_t* gameName,
                             uint8_t out[kEnterChannelMaxBody]) {
    // No zero fill is needed because every byte up to the returned length is written. Three u32
    // words take 12 bytes, then come two UTF-16z texts of 2 to 64 bytes each, so the length is 16
    // to 140, which is kEnterChannelMaxBody.
    PutU32(out, int32_t(channelId));
    PutU32(out + 4, int32_t(verifyCode));
    PutU32(out + 8, int32_t(romCheckValue));
    size_t n = 12;
    n += PutWideText(out + n, romName, kEnterChannelTextChars);
    n += PutWideText(out + n, gameName, kEnterChannelTextChars);
    return n;
}

uint32_t NetRegister(const char16_t* user, const char16_t* password, const char16_t* email,
                     uint32_t verifyCode, uint8_t wait, RequestCallback callback,
                     const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // The login slot is switched on before sending and stays on even when the send is refused;
    // ResetLogin is what switches it off.
    EnableServerSlot(SlotLogin, 1);
    uint8_t body[kRegisterBodyBytes];
    BuildRegisterBody(user, password, email, verifyCode, body);
    return SendSecret(MsgRegister, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetLogin(const char16_t* user, const char16_t* password, uint32_t verifyCode,
                  uint8_t wait, RequestCallback callback, const uint8_t* context,
                  uint32_t reserved, int32_t timeoutMs) {
    EnableServerSlot(SlotLogin, 1);
    uint8_t body[kLoginBodyBytes];
    BuildLoginBody(user, password, verifyCode, body);
    // sizeof body is the fixed 84 bytes, all of which SendSecret wipes after the hand-over.
    return SendSecret(MsgLogin, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetEnterChannel(uint32_t channelId, uint32_t verifyCode, uint32_t romCheckValue,
                         const char16_t* romName, const char16_t* gameName, uint8_t wait,
                         RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs) {
    // This body holds no password, so it goes straight to SendRequest with its variable length and
    // is not wiped.
    EnableServerSlot(SlotChannel, 1);
    uint8_t body[kEnterChannelMaxBody];
    size_t length = BuildEnterChannelBody(channelId, verifyCode, romCheckValue, romName, gameName, body);
    return SendRequest(MsgEnterChannel, uint32_t(length), body, wait, callback, context, reserved,
                       nullptr, timeoutMs);
}

uint32_t NetGetChannelList(uint32_t gameId, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // Unlike the other requests here, this one enables no server slot before sending.
    uint8_t body[4];
    PutU32(body, int32_t(gameId));
    return SendRequest(MsgChannelList, sizeof body, body, wait, callback, context, reserved,
                       nullptr, timeoutMs);
}

uint32_t NetLeaveChannel(uint8_t wait, RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs) {
    // Leaving sends an empty body; the channel slot is switched off only by the reply, failure and
    // time-out handlers below.
    return SendRequest(MsgLeaveChannel, 0, nullptr, wait, callback, context, reserved, nullptr,
                       timeoutMs);
}

uint32_t NetCheckVersion(uint32_t clientVersion, uint8_t wait, RequestCallback callback,
                         const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // The version sent is the argument, not kClientVersion.
    EnableServerSlot(SlotLogin, 1);
    uint8_t body[4];
    PutU32(body, int32_t(clientVersion));
    return SendRequest(MsgVersionCheck, sizeof body, body, wait, callback, context, reserved,
                       nullptr, timeoutMs);
}

// ---- Reset handlers

void ResetLogin() {
    // -1 marks no session and no user until OnLoginReply stores new ones. The channel table and
    // any pending verification challenge are dropped along with the session.
    g_sessionId = -1;
    g_ownUserId = -1;
    g_channelCount = 0;
    std::memset(g_channelTable, 0, sizeof g_channelTable);
    std::memset(&g_verifyChallenge, 0, sizeof g_verifyChallenge);
    EnableServerSlot(SlotLogin, 0);
}

void ResetChannelEntry() {
    // Used when entering a channel is refused or times out; unlike ResetLogin, it keeps the
    // session and the channel table.
    EnableServerSlot(SlotChannel, 0);
    g_setupGameHint = 0;
    std::memset(&g_verifyChallenge, 0, sizeof g_verifyChallenge);
}

void DisableChannelSlot() { EnableServerSlot(SlotChannel, 0); }

// ---- Reply handlers

void MergeChannelList(const uint8_t* body, uint32_t bodyLength) {
    // A body too short for the row count is ignored. Rows are decoded one by one, and merging
    // stops at the first row that fails to decode, keeping the rows already merged.
    if (bodyLength < 4) return;
    uint32_t rows = GetU32(body);
    size_t at = 4;
    for (uint32_t i = 0; i < rows; ++i) {
        ChannelEntry row;
        size_t len = 0;
        if (DecodeChannelEntry(body + at, bodyLength - at, &row, &len) != 0) return;
        at += len;
        ChannelEntry* end = g_channelTable + g_channelCount;
        // The search also covers rows appended earlier in this same reply, so a channel id that
        // appears twice only updates counters the second time.
        ChannelEntry* known = std::find_if(g_channelTable, end, [&](const ChannelEntry& e) {
            return e.channelId == row.channelId;
        });
        if (known != end) {
            // A known channel keeps all its other fields; only the two counters are refreshed.
            known->counter1 = row.counter1;
            known->counter2 = row.counter2;
        } else if (g_channelCount < kMaxChannels) {
            g_channelTable[g_channelCount++] = row;
        }
    }
}

void OnRegisterReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // The decode result is not checked here.
    DecodeVerifyChallenge(body, bodyLength, &g_verifyChallenge);
}
// The overload with a result code is the failure path and the other one the time-out; both clear
// the challenge and leave the login slot on.
void OnRegisterFailed(uint32_t, const uint8_t*) {
    std::memset(&g_verifyChallenge, 0, sizeof g_verifyChallenge);
}
void OnRegisterFailed(const uint8_t*) {
    std::memset(&g_verifyChallenge, 0, sizeof g_verifyChallenge);
}

void OnLoginReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // A reply cut short carries no session: the login fails as if no answer had come,
    // rather than leaving the caller logged in without one.
    auto refuse = [] {
        ResetLogin();
        RefuseReply(ResNetTimeout);
    };
    size_t at = 0;
    if (DecodeVerifyChallenge(body, bodyLength, &g_verifyChallenge, &at) != 0) return refuse();
    // A challenge means the server wants verification first. The reply carries no session yet,
    // g_sessionId stays as it was, and the reply is not refused.
    if (g_verifyChallenge.kind != VerifyNone) return;
    // Reads u32 session, u32 user, 4 raw address bytes and u16 port, 14 bytes in all; ok() is
    // checked once after the four reads.
    BodyReader r(body + at, uint32_t(bodyLength - at));
    uint32_t sessionId = 0, userId = 0;
    uint16_t imPort = 0;
    in_addr imAddress{};
    r.U32(sessionId);
    r.U32(userId);
    r.Bytes(&imAddress.s_addr, 4);
    r.U16(imPort);
    if (!r.ok()) return refuse();
    g_sessionId = int32_t(sessionId);
    g_ownUserId = int32_t(userId);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &imAddress, dotted, sizeof dotted);
    std::string host = dotted;
    // The IM endpoint is set only after the session and user id are stored.
    SetServerEndpoint(SlotIm, imPort, host);
}
void OnLoginFailed(uint32_t, const uint8_t*) { ResetLogin(); }
void OnLoginTimeout(const uint8_t*) { ResetLogin(); }

void OnEnterChannelReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // The lobby chat is reset before decoding, so even a reply that fails to decode leaves an
    // empty lobby log with a new base number.
    ResetChatStore(g_lobbyChatPage, kChatPageBytes, kChatLinesPerPage, &g_lobbyChatStore);
    size_t at = 0;
    if (DecodeVerifyChallenge(body, bodyLength, &g_verifyChallenge, &at) != 0) return;
    if (g_verifyChallenge.kind != VerifyNone) return;
    size_t infoLength = 0;
    if (DecodeChannelInfo(body + at, bodyLength - at, &g_channelInfo, &infoLength) != 0) return;
    at += infoLength;
    // The trailing u32 is optional: with fewer than 4 bytes left, the hint is 0.
    g_setupGameHint = bodyLength - at >= 4 ? GetU32(body + at) : 0;
}
void OnEnterChannelFailed(uint32_t, const uint8_t*) { ResetChannelEntry(); }
void OnEnterChannelTimeout(const uint8_t*) { ResetChannelEntry(); }

void OnChannelListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    MergeChannelList(body, bodyLength);
}

// Leaving counts as done whether the server answers, refuses or times out.
void OnLeaveChannelReply(const uint8_t*, uint32_t, const uint8_t*) { DisableChannelSlot(); }
void OnLeaveChannelFailed(uint32_t, const uint8_t*) { DisableChannelSlot(); }
void OnLeaveChannelTimeout(const uint8_t*) { DisableChannelSlot(); }

void OnVersionReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // A text that does not fit is refused whole: a cut update-information text would be
    // stored in the settings as garbage.
    std::memset(g_versionText, 0, sizeof g_versionText);
    // A null body leaves g_versionText all zeros.
    if (!body) return;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(body, 0, bodyLength));
    // Without a terminator, the whole body counts as the text.
    size_t length = end ? size_t(end - body) : bodyLength;
    // The check length < kVersionTextBytes keeps at least one zero byte from the memset as
    // terminator, so a text of exactly kVersionTextBytes bytes is also refused.
    if (length < kVersionTextBytes) std::memcpy(g_versionText, body, length);
}
