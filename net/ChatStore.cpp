/*
 * Keeps the lobby and room chat logs as lists of entries grouped into pages, and renders a page
 * into a fixed UTF-16 buffer. Lines from the server become entries, ordered by line id; lines
 * typed here, system lines and result notes are added to the last entry's lines. A page closes
 * when its text bytes or line count would overflow the store's limits. KeepWithinCap drops the
 * oldest pages and counts them in droppedEntries, so the numbers handed out by AddOutgoingChatLine
 * still find their line. ResetChatStore must run before a store is read, because it attaches the
 * buffer and opens the first page.
 */
#include "net/ChatStore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "net/BlackList.h"
#include "net/Fields.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"
#include "net/StrongRandom.h"

ChatStore g_lobbyChatStore;
char16_t g_lobbyChatPage[kChatPageUnits];
ChatStore g_roomChatStore;
char16_t g_roomChatPage[kChatPageUnits];

namespace {

constexpr uint32_t kNoUser = 0xFFFFFFFFu;
constexpr size_t kMaxChatChars = kChatTextUnits - 1;

// Gives a base in 0x10000 to 0x1FFFF: the low 16 random bits plus 0x10000.
uint32_t RandomBase() { return (StrongRandom32() & 0xFFFFu) + 0x10000u; }
// Held as an atomic pointer so SetChatBaseSource may swap it while a reset reads it.
std::atomic<ChatBaseSource> g_baseSource{&RandomBase};

size_t Length(const char16_t* text) {
    size_t n = 0;
    while (text && text[n]) ++n;
    return n;
}

// Copies at most 199 characters and clears the rest of the field.
void SetText(char16_t (&field)[kChatTextUnits], const char16_t* text, size_t length) {
    const size_t n = std::min(length, kMaxChatChars);
    std::fill(std::begin(field), std::end(field), u'\0');
    if (n) std::memcpy(field, text, n * sizeof(char16_t));
}

// Bytes a text takes with its terminator: "hi" gives 6.
int32_t BytesOf(const char16_t* text) { return int32_t(2 * (Length(text) + 1)); }

bool Hidden(uint32_t userId) { return IsBlackListed(userId) || g_imBlocked.count(userId) != 0; }

bool EntryShown(const ChatEntry& e) { return e.userId != kNoUser && e.text[0] && !Hidden(e.userId); }
// Entries are hidden for blocked users, but local lines are not checked against the block lists; a
// line is hidden only when it has no user, is empty or is cleared.
bool LineShown(const ChatLine& l) { return l.userId != kNoUser && l.text[0] && l.status != ChatCleared; }

void ClearLine(ChatLine& line) {
    line.status = ChatCleared;
    line.userId = kNoUser;
    std::fill(std::begin(line.text), std::end(line.text), u'\0');
}

ChatStore* Lobby() { return &g_lobbyChatStore; }
ChatStore* Room() { return &g_roomChatStore; }

}  // namespace

void SetChatBaseSource(ChatBaseSource source) { g_baseSource = source ? source : &RandomBase; }

namespace {

// Drops the oldest pages past kChatMaxEntries entries or local lines; the newest page
// stays, whatever the cap.
void KeepWithinCap(ChatStore* store) {
    // pageStarts[0] is always 0, so pageStarts[1] is the number of entries on the oldest page.
    // With starts {0, 5, 9}, five entries go, the starts become {0, 4}, and droppedEntries grows
    // by 5.
    while ((store->entries.size() > kChatMaxEntries || store->localLines > kChatMaxEntries) &&
           store->pageStarts.size() > 1) {
        const uint32_t gone = store->pageStarts[1];
        // The dropped entries' local lines are subtracted from localLines before the entries are
        // erased.
        for (uint32_t i = 0; i < gone; ++i) store->localLines -= uint32_t(store->entries[i].lines.size());
        store->entries.erase(store->entries.begin(), store->entries.begin() + gone);
        store->pageStarts.erase(store->pageStarts.begin());
        for (uint32_t& start : store->pageStarts) start -= gone;
        store->droppedEntries += gone;
    }
}

}  // namespace

void ClearChatStore(ChatStore* store) {
    // Resetting to a default ChatStore also forgets the page buffer, so ReadChatPage returns 1
    // until the store is reset.
    if (!store) return;
    *store = ChatStore{};
}

void ResetChatStore(char16_t* pageBuffer, int32_t pageBytes, int32_t linesPerPage, ChatStore* store) {
    if (!store) return;
    ClearChatStore(store);
    store->pageBuffer = pageBuffer;
    store->pageBytes = pageBytes;
    store->linesPerPage = linesPerPage;
    // Each reset takes a new base number, which offsets every entry and line number handed out
    // afterwards.
    store->baseNumber = g_baseSource.load()();
    // Opening an empty first page means entries is never empty after a reset.
    StartChatPage(nullptr, store);
}

void GetChatPageCount(uint32_t* count, const ChatStore* store) {
    if (count && store) *count = uint32_t(store->pageStarts.size());
}

void StartChatPage(const ChatEntry* entry, ChatStore* store) {
    ChatEntry page;
    if (entry) {
        page = *entry;
    } else {
        // A page with no server entry opens with a placeholder (line id -1, no user, empty text),
        // which EntryShown never shows.
        page.lineId = -1;
        page.userId = kNoUser;
        std::fill(std::begin(page.text), std::end(page.text), u'\0');
    }
    // The page budget restarts with only what the opening entry brings; blocked users are not
    // checked here.
    store->lineCount = 0;
    store->usedBytes = 0;
    if (page.userId != kNoUser && page.text[0]) {
        ++store->lineCount;
        store->usedBytes += BytesOf(page.text);
    }
    for (const ChatLine& l : page.lines)
        if (l.userId != kNoUser && l.text[0]) {
            ++store->lineCount;
            store->usedBytes += BytesOf(l.text);
        }
    store->pageStarts.push_back(uint32_t(store->entries.size()));
    store->localLines += uint32_t(page.lines.size());
    store->entries.push_back(std::move(page));
    KeepWithinCap(store);
}

void AddChatLine(const char16_t* text, uint32_t userId, int32_t status, ChatStore* store) {
    if (!store) return;
    ChatLine line;
    line.status = status;
    line.userId = userId;
    SetText(line.text, text, Length(text));
    const int32_t bytes = BytesOf(line.text);
    // The line opens a new page when it would overflow. With usedBytes 500 and pageBytes 512, a
    // 6-character line of 14 bytes gives 514 and starts one.
    if (store->entries.empty() || store->usedBytes + bytes > store->pageBytes ||
        store->lineCount + 1 > store->linesPerPage)
        StartChatPage(nullptr, store);
    store->usedBytes += bytes;
    ++store->lineCount;
    // Local lines hang on the last entry, so they come after the server entry they follow and are
    // numbered within it.
    store->entries.back().lines.push_back(line);
    ++store->localLines;
    KeepWithinCap(store);
}

uint32_t AddOutgoingChatLine(uint8_t* body, uint32_t* bodyLength, uint32_t* entryNumber,
                             uint32_t* lineNumber, const char16_t* text, uint32_t ownUserId,
                             ChatStore* store) {
    if (!store) return 1;
    AddChatLine(text, ownUserId, ChatPending, store);
    const ChatEntry& last = store->entries.back();
    // The entry number is the absolute entry index, counting dropped entries, plus base; the line
    // number is the index in the entry plus base. With base 0x10000, 3 entries and 2 dropped, the
    // entry is 0x10004, and MarkChatLineResult subtracts base and dropped to get index 2 back.
    const uint32_t entry = uint32_t(store->entries.size()) + store->droppedEntries + store->baseNumber - 1;
    const uint32_t line = uint32_t(last.lines.size()) + store->baseNumber - 1;
    const char16_t* stored = last.lines.back().text;
    const size_t n = Length(stored);
    if (body) {
        PutU32(body, int32_t(entry));
        PutU32(body + 4, int32_t(line));
        // The stored, possibly cut, text is sent with its terminator. The body is u32 entry, u32
        // line, then 2n + 2 bytes, 2n + 10 in all, so at most 408 bytes for 199 characters, and
        // the caller's body must hold that.
        for (size_t i = 0; i <= n; ++i) PutU16(body + 8 + 2 * i, int16_t(stored[i]));
    }
    if (bodyLength) *bodyLength = uint32_t(2 * n + 10);
    if (entryNumber) *entryNumber = entry;
    if (lineNumber) *lineNumber = line;
    return 0;
}

void MergeChatReply(const uint8_t* body, uint32_t bodyLength, uint32_t* count, ChatStore* store) {
    if (count) *count = 0;
    if (!store) return;
    // The body is u32 n, then n times {u32 line id, u32 user, UTF-16z text}, then u32 m, then m
    // times {u32 entry number, u32 line number} to clear. A short body stops merging where it ends
    // and keeps what was already merged.
    BodyReader r(body, bodyLength);
    uint32_t n = 0;
    if (!r.U32(n)) return;
    // count reports n as sent, even when the body ends before all n are read.
    if (count) *count = n;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t lineId = 0, userId = 0;
        if (!r.U32(lineId) || !r.U32(userId)) return;
        // The text runs to its terminator, which must be in the body.
        std::u16string text;
        for (;;) {
            uint16_t c = 0;
            if (!r.U16(c)) return;
            if (!c) break;
            // The whole text is read to move past it, but only 199 characters are kept.
            if (text.size() < kMaxChatChars) text.push_back(char16_t(c));
        }
        // Signed compare: a line id that is not newer than the last one merged is a repeat and is
        // skipped after being read.
        if (int32_t(lineId) <= store->lastLineId) continue;
        ChatEntry entry;
        entry.lineId = int32_t(lineId);
        entry.userId = userId;
        SetText(entry.text, text.data(), text.size());
        const int32_t bytes = BytesOf(entry.text);
        // Server lines are entries appended to the current page while it has room; otherwise the
        // entry opens a new page as its head.
        if (!store->entries.empty() && store->usedBytes + bytes <= store->pageBytes &&
            store->lineCount + 1 <= store->linesPerPage) {
            store->usedBytes += bytes;
            ++store->lineCount;
            store->entries.push_back(std::move(entry));
            KeepWithinCap(store);
        } else {
            StartChatPage(&entry, store);
        }
        store->lastLineId = int32_t(lineId);
    }
    uint32_t m = 0;
    if (!r.U32(m)) return;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t entryNumber = 0, lineNumber = 0;
        if (!r.U32(entryNumber) || !r.U32(lineNumber)) return;
        MarkChatLineResult(entryNumber, lineNumber, ChatCleared, store);
    }
}

void MarkChatLineResult(uint32_t entryNumber, uint32_t lineNumber, int32_t status, ChatStore* store) {
    // Statuses ordered below ChatTimedOut are ignored.
    if (!store || status < ChatTimedOut) return;
    // Inverts the numbering of AddOutgoingChatLine; numbers from before a reset or for dropped
    // entries fall outside the range and are ignored.
    const int64_t e = int64_t(entryNumber) - int64_t(store->baseNumber) - int64_t(store->droppedEntries);
    const int64_t l = int64_t(lineNumber) - int64_t(store->baseNumber);
    if (e < 0 || e >= int64_t(store->entries.size())) return;
    if (l < 0 || l >= int64_t(store->entries[size_t(e)].lines.size())) return;
    size_t ei = size_t(e);
    const size_t li = size_t(l);

    if (status == ChatFailed || status == ChatTimedOut) {
        // Only a line still on its way can fail: one the server has acknowledged, or one
        // already replaced by a note, keeps its state.
        if (store->entries[ei].lines[li].status != ChatPending) return;
        std::u16string quote = store->entries[ei].lines[li].text;
        // A quote of 30 or more characters is cut to 30 plus "...", so one of exactly 30 also gets
        // the dots.
        if (quote.size() >= 30) quote = quote.substr(0, 30) + u"...";
        const std::u16string note = u"[" + std::u16string(GetResultText()) + u"] \" " + quote;
        const uint32_t droppedBefore = store->droppedEntries;
        // The note is a new local line of user 0 carrying the failure status, added at the end of
        // the log.
        AddChatLine(note.c_str(), 0, status, store);
        // The note's page may have pushed the line's own page out.
        const uint32_t shift = store->droppedEntries - droppedBefore;
        if (ei < shift) return;
        ei -= shift;
        const size_t distance = store->entries.size() - 1 - ei;
        const size_t noteIndex = store->entries.back().lines.size() - 1;
        ChatLine& line = store->entries[ei].lines[li];
        // The line becomes a link to its note. text[0] stays 0 so LineShown hides it, text[1]
        // holds how many entries later the note sits, and text[2] holds its index in that entry.
        line.status = ChatMoved;
        line.userId = kNoUser;
        std::fill(std::begin(line.text), std::end(line.text), u'\0');
        // A note further away than the link can say is left unlinked.
        const bool fits = distance <= 0xFFFF && noteIndex < 0xFFFF;
        line.text[1] = char16_t(fits ? distance : 0);
        // A note too far away gets distance 0 and index 0xFFFF.
        line.text[2] = char16_t(fits ? noteIndex : 0xFFFF);
    } else if (status == ChatCleared) {
        ChatLine& line = store->entries[ei].lines[li];
        if (line.status == ChatMoved) {
            // Clearing a moved line also clears its note, found through the link.
            const size_t noteEntry = ei + line.text[1];
            const size_t noteIndex = line.text[2];
            if (noteEntry < store->entries.size() && noteIndex < store->entries[noteEntry].lines.size())
                ClearLine(store->entries[noteEntry].lines[noteIndex]);
        }
        ClearLine(store->entries[ei].lines[li]);
    }
}

uint32_t ReadChatPage(int32_t pageIndex, ChatStore* store) {
    if (!store || !store->pageBuffer) return 1;
    const size_t units = size_t(std::max(store->pageBytes, 0)) / 2;
    std::fill(store->pageBuffer, store->pageBuffer + units, u'\0');
    if (store->pageStarts.empty() || units == 0) return 0;

    const uint32_t last = uint32_t(store->pageStarts.size() - 1);
    // -1, any other negative index (cast to a large unsigned value), or an index at or past the
    // last page gives the newest page.
    const bool newest = pageIndex == -1 || uint32_t(pageIndex) >= last;
    size_t begin = 0, end = store->entries.size();
    if (newest) {
        // The newest view starts from the current page's counts and walks back through older
        // entries, adding what is shown, until lines, bytes or more than 4 × linesPerPage skipped
        // entries overflow. The entry that overflows is left out, and if nothing overflows, the
        // view reaches the first entry.
        int64_t lines = store->lineCount, bytes = store->usedBytes, skipped = 0;
        const int64_t maxSkipped = 4 * int64_t(store->linesPerPage);
        // The walk starts just before the current page's first entry, whose counts are already in
        // lineCount and usedBytes.
        for (size_t k = store->pageStarts[last]; k-- > 0;) {
            const ChatEntry& e = store->entries[k];
            if (EntryShown(e)) {
                ++lines;
                bytes += BytesOf(e.text);
            } else {
                ++skipped;
            }
            for (const ChatLine& l : e.lines)
                if (LineShown(l)) {
                    ++lines;
                    bytes += BytesOf(l.text);
                }
            if (lines > store->linesPerPage || bytes > store->pageBytes || skipped > maxSkipped) {
                begin = k + 1;
                break;
            }
        }
    } else {
        // An older page is exactly its own entries, up to the next page's start.
        begin = store->pageStarts[size_t(pageIndex)];
        end = store->pageStarts[size_t(pageIndex) + 1];
    }

    std::vector<const char16_t*> shown;
    for (size_t k = begin; k < end; ++k) {
        const ChatEntry& e = store->entries[k];
        if (EntryShown(e)) shown.push_back(e.text);
        for (const ChatLine& l : e.lines)
            if (LineShown(l)) shown.push_back(l.text);
    }
    // Each line takes its characters and a newline, and the page its terminator. A page
    // that would not fit drops whole lines: the newest page its oldest, an earlier page
    // its last ones.
    size_t total = 1;
    for (const char16_t* t : shown) total += Length(t) + 1;
    // Example: 4 units and the lines "ab" and "c" need 1 + 3 + 2 = 6. The newest page drops "ab"
    // and writes "c\n" plus terminator; an earlier page drops "c" and writes "ab\n".
    size_t from = 0, to = shown.size();
    while (total > units && from < to) {
        const char16_t* dropped = newest ? shown[from++] : shown[--to];
        total -= Length(dropped) + 1;
    }
    // The buffer was zero-filled above, so the terminator and the unused tail are already in
    // place.
    char16_t* out = store->pageBuffer;
    for (size_t i = from; i < to; ++i) {
        const size_t n = Length(shown[i]);
        std::memcpy(out, shown[i], n * sizeof(char16_t));
        out += n;
        *out++ = u'\n';
    }
    return 0;
}

void AddSystemChatLine(const char16_t* text, ChatStore* store) {
    // System lines carry user 0 and the ChatSystem status; a null text gives the prefix alone.
    const std::u16string line = u"[SYS] \" " + std::u16string(text ? text : u"");
    AddChatLine(line.c_str(), 0, ChatSystem, store);
}

void GetLobbyChatPageCount(uint32_t* count) { GetChatPageCount(count, Lobby()); }
void GetRoomChatPageCount(uint32_t* count) { GetChatPageCount(count, Room()); }
uint32_t ReadLobbyChatPage(int32_t pageIndex) { return ReadChatPage(pageIndex, Lobby()); }
uint32_t ReadRoomChatPage(int32_t pageIndex) { return ReadChatPage(pageIndex, Room()); }
void AddRoomSystemLine(const char16_t* text) { AddSystemChatLine(text, Room()); }

void ResetChatStores() {
    // Both logs use kChatPageBytes and kChatLinesPerPage, and each takes its own new base number.
    ResetChatStore(g_lobbyChatPage, kChatPageBytes, kChatLinesPerPage, Lobby());
    ResetChatStore(g_roomChatPage, kChatPageBytes, kChatLinesPerPage, Room());
}

void ClearChatStores() {
    // Unlike ResetChatStores, this detaches the page buffers, so the read functions return 1 until
    // the next reset.
    ClearChatStore(Lobby());
    ClearChatStore(Room());
}
