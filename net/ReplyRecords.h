// The records that the servers' replies fill, and their decoders.
//
// Each record exists once, as a global that the next reply of its message overwrites.
// Reply handlers write them on the network thread under the network lock; every reader
// takes LockNet, copies what it needs and calls UnlockNet before touching the GUI.
//
// In memory, texts are fixed arrays of UTF-16 characters whose width includes the
// terminator. Records that other modules keep raw have a fixed size, checked below.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

// ---- Verification challenge at the head of the register, login and enter-channel replies.

enum VerifyKind : uint32_t {
    VerifyNone = 0,
    VerifyCode = 1,     // the server names the code; the client repeats the request with it
    VerifyPicture = 2,  // the user reads the code from a 64 x 32 picture
};

constexpr int kCaptchaWidth = 64;
constexpr int kCaptchaHeight = 32;
constexpr int kCaptchaPixels = kCaptchaWidth * kCaptchaHeight;
constexpr int kCaptchaBitmapBytes = kCaptchaPixels / 8;

struct VerifyChallenge {
    uint32_t kind;
    uint32_t code;                          // kind 1
    uint8_t bitmap[kCaptchaBitmapBytes];    // kind 2, one bit a pixel, LSB first
    int32_t pixels[kCaptchaPixels];         // kind 2 expanded: -1 set, 0 clear
};

// ---- Channels.

constexpr size_t kMaxChannels = 1000;
constexpr uint32_t kCustomGameId = 0x80000000u;

struct ChannelEntry {
    uint32_t gameId;
    uint32_t serverAddress;  // IPv4, bytes in network order (as a socket address holds it)
    uint16_t serverPort;
    uint32_t channelId;
    uint16_t counter1;
    uint16_t counter2;
    char16_t name[50];
};
static_assert(sizeof(ChannelEntry) == 120, "ChannelEntry is kept raw at 120 bytes");

struct ChannelInfo {
    uint8_t kind;  // 1: competitive channel
    uint32_t stakePerRound;
    uint32_t value5;
    uint32_t value9;
    uint8_t taxPercent;
    uint32_t value14;
    uint64_t value18;
    uint8_t roomSize;  // 2 to 8
    uint64_t value27;
};
constexpr size_t kChannelInfoWireSize = 35;

// ---- Room list.

enum RoomEntryKind : uint8_t {
    RoomEntryEmpty = 0,
    RoomEntryRoom = 1,
    RoomEntryMatch = 2,  // a matchmaking entry
};

constexpr size_t kRoomListRows = 10;

struct RoomFields {
    uint32_t roomId;
    char16_t name[40];
    uint8_t roomFlags;
    uint32_t hostAddress;  // IPv4
    int16_t value16;
    char16_t subtitle[40];
    uint32_t value32a;
    uint8_t seatCount;
    uint8_t playerCount;
    char16_t tag[2];  // no terminator
    uint32_t value32b;
};

struct MatchEntryFields {
    uint32_t entryId;       // what MsgAutoMatchJoin sends
    uint32_t entryPlayers;
    uint32_t entryFlags;    // bit 1: quick match of entryPlayers, else ranked
};

struct RoomEntry {
    uint8_t kind;  // RoomEntryKind
    union {
        RoomFields room;
        MatchEntryFields entry;
    };
};
static_assert(sizeof(RoomEntry) == 196, "RoomEntry is kept raw at 196 bytes");

// ---- Channel user list page.

constexpr size_t kUserListRows = 12;
constexpr size_t kUserListWireSize = 580;

struct UserListPage {
    char16_t names[kUserListRows][20];  // empty: no user on the row
    uint32_t userIds[kUserListRows];
    char16_t tags[kUserListRows][2];    // no terminator
    uint32_t total;
};

// ---- Seats of the current room.

constexpr size_t kRoomSeats = 8;
constexpr size_t kRoomSeatWireSize = 59;

enum SeatFlag : uint8_t {
    SeatReady = 1,
    SeatOpen = 2,
    SeatOwner = 4,
};

struct RoomSeat {
    char16_t name[20];  // empty: nobody
    uint32_t userId;    // 0: nobody
    uint8_t seatFlags;  // SeatFlag bits
    char16_t tag[2];    // no terminator
    uint32_t address;   // IPv4
    uint16_t port;
    uint32_t serverPing;  // ms
};
static_assert(sizeof(RoomSeat) == 64, "RoomSeat is kept raw at 64 bytes");

// ---- A user's record and its parts.

struct AvatarStyle {
    uint8_t styleKind;
    uint16_t style1;
    uint16_t style2;
    uint16_t style3;
};
constexpr size_t kAvatarStyleWireSize = 7;

struct CoinRecord {
    uint64_t gold;
    uint64_t balance2;
};
constexpr size_t kCoinRecordWireSize = 16;

struct LevelRecord {
    uint64_t experience;
    uint32_t level;
    char16_t title[20];
    uint32_t levelExtra;
};
constexpr size_t kLevelRecordWireSize = 56;

struct GameRecord {
    uint16_t recordKind;  // 1: a score game (high score shown), else wins and losses
    uint16_t value2;
    uint16_t value4;
    uint32_t wins;
    uint32_t losses;
    uint64_t highScore;
    uint32_t value22;
    uint32_t value26;
};
constexpr size_t kGameRecordWireSize = 30;

struct UserInfo {
    uint32_t userId;
    char16_t name[20];
    char16_t note[30];
    AvatarStyle avatar;
    CoinRecord balances;
    LevelRecord level;
    GameRecord record;
    char16_t teamName[60];
};
static_assert(sizeof(UserInfo) == 336, "UserInfo is kept raw at 336 bytes");

constexpr size_t kMaxAvatars = 256;

struct AvatarList {
    uint32_t count;
    uint32_t avatarListExtra;
    uint32_t avatarIds[kMaxAvatars];
    AvatarStyle styles[kMaxAvatars];
};

// ---- Watching games.

constexpr size_t kWatchPlayers = 8;
constexpr size_t kWatchListRows = 100;

struct WatchEntry {
    uint8_t streamId[16];
    uint32_t watchId;
    uint32_t watchValue1;
    uint16_t watchValue2;
    char16_t title[20];
    uint32_t playerCount;  // at most 8
    char16_t playerNames[kWatchPlayers][20];
    uint32_t playerValues[kWatchPlayers];
    char16_t label[40];
    uint32_t startValue;
    uint8_t watchValue3;
    uint32_t watchValue4;
    uint32_t watchValue5;
};
static_assert(sizeof(WatchEntry) == 520, "WatchEntry is kept raw at 520 bytes");

struct WatchList {
    uint32_t total;
    uint32_t count;  // at most 100
    WatchEntry rows[kWatchListRows];
};

constexpr uint32_t kStreamBlockBytes = 2048;
// Segment indexes a stream can hold: the longest match a replay keeps (2^20 frames) in
// segments of 60 frames. A block at a higher index is no block of any real stream.
constexpr uint32_t kStreamMaxSegments = (1u << 20) / 60 + 1;  // 17,477

struct StreamBlock {
    uint32_t index;   // 0xFFFFFFFF: no block
    uint32_t length;  // 0 to 2048
    uint8_t data[kStreamBlockBytes];
};

struct PeerBlockSlot {
    uint8_t streamId[16];
    StreamBlock block;
};
constexpr size_t kPeerBlockRingSlots = 128;

struct StreamStatus {
    uint32_t broadcastPosition;
    uint32_t newestSegment;  // 0xFFFFFFFF: none
    uint8_t streamState;     // 255: not yet known
    uint32_t watcherCount;
};
constexpr size_t kStreamStatusWireSize = 13;

struct PeerEntry {
    uint32_t address;  // IPv4
    uint32_t port;
    int32_t topIndex;
};
constexpr size_t kPeerEntryWireSize = 12;
constexpr size_t kMaxPeers = 200;

// ---- Game addresses.

constexpr size_t kMaxLocalAddresses = 4;

struct GameEndpoint {
    uint32_t userId;
    uint32_t publicAddress;  // IPv4
    uint32_t publicPort;
    uint32_t gamePort;
    uint32_t addressCount;   // at most 4
    uint32_t localAddresses[kMaxLocalAddresses];
};

// ---- Instant messages.

struct ImMessage {
    uint32_t messageId;
    uint32_t senderId;
    char16_t text[200];
};

struct ImEvent {
    uint32_t messageId;
    uint32_t userId;
    char16_t line[200];
};

struct ImContact {
    uint32_t userId = 0;
    uint32_t game = 0xFFFFFFFFu;  // none
    uint8_t state = 0;            // 0 offline; 1 to 254 online states
    char16_t name[20] = {};
    std::list<ImMessage> messages;  // oldest first
    // When the contact joined its map or last received a message, on one rising count: past
    // a map's cap the least recently active contacts go first.
    uint64_t lastActive = 0;
};

// ---- Room and match results.

struct MatchStatsResult {
    uint16_t status;  // 1 waiting, 2 filled, 3 failed
    LevelRecord level;
    GameRecord record;
    CoinRecord balances;
};

constexpr size_t kGameStateValues = 8;

struct RoomGameState {
    uint8_t state;
    uint8_t flag;
    uint16_t valueCount;  // at most 8
    uint32_t values[kGameStateValues];
    uint32_t roundCounter;
};

struct SeatChangeResult {
    uint32_t status;  // 0 under way, then the server's word; 8 failed; 255 timed out
    uint32_t value;   // 0xFFFFFFFF: none
};

constexpr size_t kMaxAutoMatchCandidates = 64;

struct AutoMatchCandidate {
    uint32_t candidateId;
    uint32_t address;  // IPv4
    uint32_t port;
};

struct AutoMatchState {
    uint8_t status;  // 255 idle, 0 candidates listed, 1 matched, 64 list too long
    uint32_t candidateCount;
    AutoMatchCandidate candidates[kMaxAutoMatchCandidates];
};

struct UploadState {
    uint8_t serverKnown;
    uint8_t uploadStreamId[16];
    uint8_t uploadOpen;
    uint32_t blockAck;
    uint32_t segmentAck;
    uint32_t watcherCount;
};

// ---- The globals. Read and written under the network lock only.

extern VerifyChallenge g_verifyChallenge;

extern ChannelEntry g_channelTable[kMaxChannels];
extern uint32_t g_channelCount;
extern ChannelInfo g_channelInfo;
extern uint32_t g_setupGameHint;

extern RoomEntry g_roomList[kRoomListRows];
extern uint32_t g_roomListTotal;
extern UserListPage g_userList;

extern RoomSeat g_roomSeats[kRoomSeats];
extern int8_t g_roomSeatCount;   // seats listed by the last seat list
extern uint8_t g_occupiedSeats;  // open seats with a user
extern uint8_t g_readySeats;     // occupied open seats with the ready bit
extern uint8_t g_openSeats;      // listed seats with the open bit
extern uint32_t g_roomStamp;     // sent back with MsgSeatChange

extern UserInfo g_lastUserInfo;
// A user's name learnt from a MsgUserInfo reply, and when: past the cap the earliest go.
struct KnownUserName {
    std::array<char16_t, 20> name{};
    uint64_t learnt = 0;
};
extern std::map<uint32_t, KnownUserName> g_userNames;
extern AvatarList g_avatarList;

extern WatchList g_watchList;
extern WatchEntry g_watchEntry;
extern StreamBlock g_streamBlock;
extern StreamBlock g_streamSegment;
extern StreamBlock g_peerReplyBlock;
extern uint8_t g_peerReplyStreamId[16];
extern PeerBlockSlot g_peerBlockRing[kPeerBlockRingSlots];
extern uint32_t g_peerBlockRingPos;
extern StreamStatus g_streamStatus;
extern PeerEntry g_peerTable[kMaxPeers];
extern uint32_t g_peerCount;
extern PeerEntry g_deadPeers[kMaxPeers];
extern uint32_t g_deadPeerCount;
extern uint32_t g_deadPeerPos;
extern PeerEntry g_peerReplyList[kMaxPeers];
extern uint32_t g_peerReplyCount;
extern uint8_t g_watching;
extern uint8_t g_currentStreamId[16];
extern UploadState g_uploadState;

extern GameEndpoint g_ownGameEndpoint;
extern std::map<uint32_t, GameEndpoint> g_peerEndpoints;

extern MatchStatsResult g_matchStatsReply;
extern RoomGameState g_roomGameState;
extern SeatChangeResult g_seatChange;
extern AutoMatchState g_autoMatch;

constexpr size_t kVersionTextBytes = 1024;
extern char g_versionText[kVersionTextBytes];  // narrow, zero-terminated
extern uint64_t g_coinsObtained;
extern CoinRecord g_goldBalance;
extern uint32_t g_goldBalanceUserId;

extern std::map<uint32_t, ImContact> g_imFriends;
extern std::map<uint32_t, ImContact> g_imBlocked;
extern std::map<uint32_t, ImContact> g_imStrangers;
extern uint32_t g_imSendResult;
extern uint32_t g_imLastMessageId;
extern uint32_t g_imServerLastId;
extern uint8_t g_imSignedOn;
extern std::list<ImMessage> g_imMessages;
extern std::list<ImEvent> g_imEvents;
extern std::list<std::u16string> g_platformNotices;
extern uint8_t g_platformNoticeNew;

// ---- Decoders.
//
// Each reads one record at `pos`, of which `avail` bytes are left in the body. Result 0:
// the record is filled and *length (when asked for) is the number of bytes the record
// takes on the wire. Result 1: the body ends inside the record (or a text has no
// terminator within it); the record is cleared and *length is 0.
//
// A text longer than its field is cut to fit, and a count above its table's size is cut
// to that size, but the wire length always covers the record as the server sent it, so
// the fields after it are read from the right place.

uint32_t DecodeVerifyChallenge(const uint8_t* pos, size_t avail, VerifyChallenge* rec,
                               size_t* length = nullptr);
// The 256 bitmap bytes of a picture challenge, expanded into pixels.
uint32_t DecodeCaptchaBitmap(const uint8_t* pos, size_t avail, VerifyChallenge* rec,
                             size_t* length = nullptr);
uint32_t DecodeChannelInfo(const uint8_t* pos, size_t avail, ChannelInfo* rec,
                           size_t* length = nullptr);
uint32_t DecodeChannelEntry(const uint8_t* pos, size_t avail, ChannelEntry* row,
                            size_t* length = nullptr);
// An unknown kind byte is an empty row of one byte.
uint32_t DecodeRoomEntry(const uint8_t* pos, size_t avail, RoomEntry* row,
                         size_t* length = nullptr);
uint32_t DecodeUserListPage(const uint8_t* pos, size_t avail, UserListPage* page,
                            size_t* length = nullptr);
uint32_t DecodeRoomSeat(const uint8_t* pos, size_t avail, RoomSeat* seat,
                        size_t* length = nullptr);
uint32_t DecodeAvatarStyle(const uint8_t* pos, size_t avail, AvatarStyle* rec,
                           size_t* length = nullptr);
uint32_t DecodeCoinRecord(const uint8_t* pos, size_t avail, CoinRecord* rec,
                          size_t* length = nullptr);
uint32_t DecodeLevelRecord(const uint8_t* pos, size_t avail, LevelRecord* rec,
                           size_t* length = nullptr);
uint32_t DecodeGameRecord(const uint8_t* pos, size_t avail, GameRecord* rec,
                          size_t* length = nullptr);
uint32_t DecodeUserInfo(const uint8_t* pos, size_t avail, UserInfo* rec,
                        size_t* length = nullptr);
uint32_t DecodeAvatarList(const uint8_t* pos, size_t avail, AvatarList* rec,
                          size_t* length = nullptr);
uint32_t DecodeWatchEntry(const uint8_t* pos, size_t avail, WatchEntry* rec,
                          size_t* length = nullptr);
uint32_t DecodeStreamStatus(const uint8_t* pos, size_t avail, StreamStatus* rec,
                            size_t* length = nullptr);
uint32_t DecodePeerEntry(const uint8_t* pos, size_t avail, PeerEntry* entry,
                         size_t* length = nullptr);
// A wire length above 2048 keeps the first 2048 bytes; the wire length still counts.
uint32_t DecodeStreamBlock(const uint8_t* pos, size_t avail, StreamBlock* rec,
                           size_t* length = nullptr);

// A zero-terminated UTF-16LE text into a field of `units` characters (terminator
// included); a longer text is cut. *length is the text's wire length, terminator included.
uint32_t DecodeWideText(const uint8_t* pos, size_t avail, char16_t* field, size_t units,
                        size_t* length = nullptr);
// A fixed field of `units` UTF-16LE characters. The last character is always made zero.
uint32_t DecodeWideField(const uint8_t* pos, size_t avail, char16_t* field, size_t units);

// Clears the records that a new connection starts without: the version text, the channel
// table, the room list, the user list page and the seats.
void ClearReplyRecords();
