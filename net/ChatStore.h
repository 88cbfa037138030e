// The chat histories of the lobby and the room: lines the server distributed (entries),
// the user's own lines on their way, failure notes and system lines (lines, kept after
// the entry they follow), in pages of at most 15 lines and 4,000 bytes, and the rendering
// of one page into a fixed buffer of 2,000 characters. All operations run under the
// network lock.
//
// Own lines are known to the server by (entry number, line number): their indexes plus a
// random baseNumber drawn at each reset, so that numbers of an earlier visit match
// nothing now.
//
// History is only appended to, but a store keeps at most kChatMaxEntries entries (server
// lines and page anchors; a page holds at most 15 lines) and as many local lines (own lines,
// notes, system lines, which the server's replies add too): past either, the oldest page
// goes. No real visit comes near them; a server that sends without end cannot grow the
// store further. Entry numbers count the dropped entries too, so they stay what the server
// was told.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kChatTextUnits = 200;   // 199 characters and a terminator
constexpr int32_t kChatPageBytes = 4000;
constexpr int32_t kChatLinesPerPage = 15;
constexpr size_t kChatPageUnits = size_t(kChatPageBytes) / 2;
// A chat request body from the store: u32 entry number, u32 line number, UTF-16z text.
constexpr size_t kChatBodyMaxBytes = 8 + 2 * kChatTextUnits;
constexpr size_t kChatMaxEntries = 20000;

enum ChatLineStatus : int32_t {
    ChatCleared = -1,   // shown no more
    ChatPending = -2,   // own line, sent, not yet acknowledged
    ChatFailed = -3,    // failure note: sending failed
    ChatTimedOut = -4,  // failure note: sending timed out
    ChatMoved = -5,     // own line replaced by a note; text[1], text[2]: where the note is
    ChatSystem = -6,    // system line
};

struct ChatLine {
    int32_t status;
    uint32_t userId;
    char16_t text[kChatTextUnits];
};

struct ChatEntry {
    int32_t lineId;   // the server's line id; -1 in a page anchor
    uint32_t userId;  // 0xFFFFFFFF in a page anchor
    char16_t text[kChatTextUnits];
    std::vector<ChatLine> lines;  // own and local lines made after this entry
};

struct ChatStore {
    char16_t* pageBuffer = nullptr;
    int32_t pageBytes = 0;
    int32_t linesPerPage = 0;
    int32_t usedBytes = 0;   // on the newest page
    int32_t lineCount = 0;   // on the newest page
    int32_t lastLineId = 0;  // newest server line merged; the sync requests send it
    uint32_t baseNumber = 0;
    uint32_t droppedEntries = 0;       // the oldest pages dropped past kChatMaxEntries
    uint32_t localLines = 0;           // in all the entries' lines
    std::vector<uint32_t> pageStarts;  // per page, the index of its first entry
    std::vector<ChatEntry> entries;
};

extern ChatStore g_lobbyChatStore;
extern char16_t g_lobbyChatPage[kChatPageUnits];
extern ChatStore g_roomChatStore;
extern char16_t g_roomChatPage[kChatPageUnits];

// The source of baseNumber: (random AND 0xFFFF) + 0x10000. Tests set their own; nullptr
// restores the random one.
using ChatBaseSource = uint32_t (*)();
void SetChatBaseSource(ChatBaseSource source);

void ResetChatStore(char16_t* pageBuffer, int32_t pageBytes, int32_t linesPerPage, ChatStore* store);
void ClearChatStore(ChatStore* store);
void GetChatPageCount(uint32_t* count, const ChatStore* store);
// A local line (own, note or system), cut to 199 characters; begins a new page when the
// newest one has no room.
void AddChatLine(const char16_t* text, uint32_t userId, int32_t status, ChatStore* store);
// Begins a page with `entry`, or with a new page anchor when it is null.
void StartChatPage(const ChatEntry* entry, ChatStore* store);
// Adds the user's line as pending and writes the request body (at most
// kChatBodyMaxBytes). 1 when the store is null, else 0.
uint32_t AddOutgoingChatLine(uint8_t* body, uint32_t* bodyLength, uint32_t* entryNumber,
                             uint32_t* lineNumber, const char16_t* text, uint32_t ownUserId,
                             ChatStore* store);
// Merges a sync reply: {u32 n, n x {u32 line id, u32 user id, UTF-16z text}, u32 m,
// m x {u32 entry number, u32 line number}}. *count (when given) is n. The body is read
// while it holds whole rows: a cut row ends the merge there.
void MergeChatReply(const uint8_t* body, uint32_t bodyLength, uint32_t* count, ChatStore* store);
// The outcome of an own line: ChatCleared (acknowledged), ChatFailed or ChatTimedOut.
void MarkChatLineResult(uint32_t entryNumber, uint32_t lineNumber, int32_t status, ChatStore* store);
// Renders a page (-1 or past the last: the newest, back-filled with earlier lines) into
// the page buffer. 1 when the store or its buffer is null, else 0.
uint32_t ReadChatPage(int32_t pageIndex, ChatStore* store);
void AddSystemChatLine(const char16_t* text, ChatStore* store);

// For the windows, under the network lock.
void GetLobbyChatPageCount(uint32_t* count);
void GetRoomChatPageCount(uint32_t* count);
uint32_t ReadLobbyChatPage(int32_t pageIndex);
uint32_t ReadRoomChatPage(int32_t pageIndex);
void AddRoomSystemLine(const char16_t* text);

// The two stores as the network layer's start leaves them, and cleared at its stop.
void ResetChatStores();
void ClearChatStores();
