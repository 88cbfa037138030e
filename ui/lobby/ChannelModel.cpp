// The lobby's window-free logic; see ChannelModel.h.
#include "ui/lobby/ChannelModel.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "net/Fields.h"
#include "net/MessageLayer.h"
#include "net/PingMessage.h"
#include "platform/CodePage.h"

// Each slot starts at -1 with key 0xFFFFFFFF. GetRoomPing, FindOrAllocPingSlot and PrunePingTable
// treat only states of 0 or above as a measured ping for the slot's key.
int32_t g_roomPingState[kPingSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
uint32_t g_roomPingKey[kPingSlots] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                      0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                      0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                      0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
// Each of the two chat slots holds the last kChatTailUnits-1 units of a page, zero-terminated, and
// ChatTailChanged compares against it.
char16_t g_chatTails[2][kChatTailUnits] = {};

namespace {

// One result handle per slot, registered on first use for the life of the program: the
// slots are globals, so an answer arriving late still writes into valid memory.
PingResultHandle g_slotHandles[kPingSlots] = {};

std::string Utf8(const std::u16string& text) {
    return platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageUtf8);
}
// The copy stops at the first zero unit or after `units`, so a field that fills its whole width
// without a terminator still ends in bounds.
std::u16string Field(const char16_t* field, size_t units) {
    size_t n = 0;
    while (n < units && field[n]) ++n;
    return std::u16string(field, n);
}
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // snprintf truncates to 255 bytes plus the terminator, so longer results are cut.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

// The function-local static is built once, even when first called from two threads. The main
// thread, the network thread and RegisterPingResult all share this one mutex.
std::mutex& PingTableLock() {
    static std::mutex lock;
    return lock;
}

void ClearPingTable() {
    std::lock_guard<std::mutex> lock(PingTableLock());
    for (int i = 0; i < kPingSlots; ++i) {
        g_roomPingState[i] = kPingFree;
        g_roomPingKey[i] = 0xFFFFFFFFu;
    }
}

namespace {
// The caller holds PingTableLock. Takes the lowest-numbered free slot, stores the key and marks it
// pending. Returns -1 when all kPingSlots slots are in use.
int AllocLocked(uint32_t roomId) {
    for (int i = 0; i < kPingSlots; ++i)
        if (g_roomPingState[i] == kPingFree) {
            g_roomPingKey[i] = roomId;
            g_roomPingState[i] = kPingPending;
            return i;
        }
    return -1;
}
}  // namespace

int AllocPingSlot(uint32_t roomId) {
    std::lock_guard<std::mutex> lock(PingTableLock());
    return AllocLocked(roomId);
}

// Only a slot already holding a measured value (0 or above) matches. A room whose slot is still
// pending does not match and gets a newly allocated slot.
int FindOrAllocPingSlot(uint32_t roomId) {
    std::lock_guard<std::mutex> lock(PingTableLock());
    for (int i = 0; i < kPingSlots; ++i)
        if (g_roomPingState[i] >= 0 && g_roomPingKey[i] == roomId) return i;
    return AllocLocked(roomId);
}

// Returns -1 when the room has no measured slot; RoomRowCells then shows "    ? ms".
int32_t GetRoomPing(uint32_t roomId) {
    std::lock_guard<std::mutex> lock(PingTableLock());
    for (int i = 0; i < kPingSlots; ++i)
        if (g_roomPingState[i] >= 0 && g_roomPingKey[i] == roomId) return g_roomPingState[i];
    return -1;
}

// Frees each measured slot whose key is absent from `keys`; keys of 0xFFFFFFFF match nothing. With
// count 0 every measured slot is freed, while pending slots stay for their answers.
void PrunePingTable(const uint32_t* keys, int count) {
    std::lock_guard<std::mutex> lock(PingTableLock());
    for (int i = 0; i < kPingSlots; ++i) {
        if (g_roomPingState[i] < 0) continue;  // free or still waiting for its answer
        bool listed = false;
        for (int k = 0; k < count && !listed; ++k) listed = keys[k] != 0xFFFFFFFFu && keys[k] == g_roomPingKey[i];
        if (!listed) g_roomPingState[i] = kPingFree;
    }
}

// Returns an empty blob for a slot outside 0..kPingSlots-1. Otherwise the data is the slot's
// 4-byte handle followed by the native-size address of its state.
std::vector<uint8_t> PingContext(int slot) {
    if (slot < 0 || slot >= kPingSlots) return {};
    // Registered outside the table's lock: the network layer takes its registry's lock first.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kPingSlots; ++i) g_slotHandles[i] = RegisterPingResult(&g_roomPingState[i], &PingTableLock());
    });
    uint8_t data[4 + sizeof(uintptr_t)];
    PutU32(data, int32_t(g_slotHandles[slot]));
    const uintptr_t address = reinterpret_cast<uintptr_t>(&g_roomPingState[slot]);
    std::memcpy(data + 4, &address, sizeof address);
    return MakeContextBlob(data, sizeof data);
}

// Ignores result 0, a null context, or a context whose first four bytes (read as the length) are
// below 4 + sizeof(uintptr_t). The address is read at offset 8, past the length and the handle.
void OnRoomPingDone(uint32_t result, const uint8_t* context) {
    if (result == 0 || !context || GetU32(context) < 4 + sizeof(uintptr_t)) return;
    uintptr_t address = 0;
    std::memcpy(&address, context + 8, sizeof address);
    // Only an address of the table itself is written.
    for (int i = 0; i < kPingSlots; ++i)
        if (reinterpret_cast<uintptr_t>(&g_roomPingState[i]) == address) {
            // A slot still below zero after its answer is freed; a slot already holding a value
            // keeps it.
            std::lock_guard<std::mutex> lock(PingTableLock());
            if (g_roomPingState[i] < 0) g_roomPingState[i] = kPingFree;
            return;
        }
}

// Result 0 resets the countdown to kLobbyFailCountdown. A code equal to 0x2005 once bits 8 to 11
// are masked out (0x2005, 0x2A05) leaves it unchanged. Any other code lowers it: countdown 5,
// result 1, code 0x3001 gives 4.
int32_t CountdownAfter(int32_t countdown, uint32_t result, uint32_t code) {
    if (result == 0) return kLobbyFailCountdown;
    if ((code & 0xF0FFu) == 0x2005u) return countdown;
    return countdown - 1;
}

// total 25, perPage 10 gives 24/10 = 2, the third page. total 0 gives -1/10, which truncates to 0,
// so an empty list still has page 0.
int32_t LastPageOf(int32_t total, int32_t perPage) {
    const int32_t last = (total - 1) / perPage;
    return last < 0 ? 0 : last;
}

// Pages are stored from 0 but shown from 1: page 0 of last page 2 gives "1/3", or "  1/  3" when
// padded.
std::string PageText(int32_t page, int32_t lastPage, bool padded) {
    return Format(padded ? "%3d/%3d" : "%d/%d", page + 1, lastPage + 1);
}


namespace {
// A null text gives an empty tail. Keeping at most kChatTailUnits-1 units leaves room for the
// terminator in g_chatTails.
std::u16string TailOf(const char16_t* text) {
    const std::u16string whole = text ? std::u16string(text) : std::u16string();
    return whole.size() <= kChatTailUnits - 1 ? whole : whole.substr(whole.size() - (kChatTailUnits - 1));
}
}  // namespace

// A slot other than 0 or 1 reports no change.
bool ChatTailChanged(const char16_t* pageText, int slot) {
    if (slot < 0 || slot > 1) return false;
    return TailOf(pageText) != std::u16string(g_chatTails[slot]);
}

void RememberChatTail(const char16_t* pageText, int slot) {
    if (slot < 0 || slot > 1) return;
    const std::u16string tail = TailOf(pageText);
    // The slot is zeroed first, so a shorter tail leaves no units of the previous one behind.
    std::memset(g_chatTails[slot], 0, sizeof g_chatTails[slot]);
    std::memcpy(g_chatTails[slot], tail.data(), tail.size() * sizeof(char16_t));
}

// Flag 2 picks the state word before flag 8 is checked. Flag 1 appends "*" and flag 4 appends "c".
// A zero tag unit shows as '?', and the host text is cut to 63 units. For example, ping 37 gives "
// 37 ms".
std::array<std::string, 5> RoomRowCells(const RoomFields& room, int32_t ping, const std::u16string& place) {
    std::array<std::string, 5> cells;
    cells[0] = Utf8(Field(room.name, 40));
    std::string state = (room.roomFlags & 2) ? u8"开始" : (room.roomFlags & 8) ? u8"准备" : u8"等待";
    state += Format("[%d/%d]", int(room.playerCount), int(room.seatCount));
    if (room.roomFlags & 1) state += "*";
    if (room.roomFlags & 4) state += "c";
    cells[1] = state;
    std::u16string host = u"[";
    host += room.tag[0] ? room.tag[0] : u'?';
    host += room.tag[1] ? room.tag[1] : u'?';
    host += u"]";
    host += place;
    if (host.size() > 63) host.resize(63);
    cells[2] = Utf8(host);
    cells[3] = Utf8(Field(room.subtitle, 40));
    cells[4] = ping != -1 ? Format("%5d ms", int(ping)) : std::string("    ? ms");
    return cells;
}

// Flag 2 gives a fixed label; otherwise the label carries entryPlayers, so 4 gives "[4人]速配". Flag
// 1 picks the status word, and the last three cells are fixed.
std::array<std::string, 5> QuickMatchCells(const MatchEntryFields& entry) {
    std::array<std::string, 5> cells;
    cells[0] = (entry.entryFlags & 2) ? std::string(u8"段位赛") : Format(u8"[%d人]速配", int(entry.entryPlayers));
    cells[1] = (entry.entryFlags & 1) ? u8"开放中" : u8"已关闭";
    cells[2] = "[??] -";
    cells[3] = "SYS";
    cells[4] = "    - ms";
    return cells;
}

// The two-unit tag is cut at its first zero, and the id is printed signed. For example, tag "AB",
// name "x" and id 7 give "[AB]x(7)", while id 0xFFFFFFFF shows as (-1).
std::string UserLineText(const char16_t* tag2, const char16_t* name, uint32_t userId) {
    std::u16string tag(tag2, 2);
    tag = tag.substr(0, tag.find(u'\0'));
    return "[" + Utf8(tag) + "]" + Utf8(Field(name, 20)) + Format("(%d)", int32_t(userId));
}

// Frames count at 60 per second, and hours are not wrapped. For example, 219600 frames gives hours
// 219600/216000 = 1, minutes 3660/60... i.e. (219600/3600)%60 = 1, and seconds (219600/60)%60 = 0,
// shown as "[ 1: 1: 0]".
std::string ReplayLengthText(const char16_t* shortText, uint32_t frames) {
    const std::string label = Utf8(Field(shortText, 40));
    return Format("[%5s]:[%2d:%2d:%2d]", label.c_str(), int(frames / 216000), int((frames / 3600) % 60),
                  int((frames / 60) % 60));
}

// An empty name shows as "-XXXX-". More than two players replaces the second name with "->...<-".
// A watchValue3 of 0 picks the first status word.
std::array<std::string, 6> ReplayRowCells(const WatchEntry& entry) {
    std::array<std::string, 6> cells;
    const auto name = [&](int k) {
        const std::u16string n = Field(entry.playerNames[k], 20);
        return n.empty() ? std::string("-XXXX-") : Utf8(n);
    };
    cells[0] = name(0);
    cells[1] = entry.playerCount > 2 ? std::string("->...<-") : name(1);
    cells[2] = ReplayLengthText(entry.label, entry.startValue);
    cells[3] = entry.watchValue3 == 0 ? u8"进行中" : u8"已结束";
    cells[4] = Format("%d", int32_t(entry.watchId));
    cells[5] = Utf8(Field(entry.title, 20));
    return cells;
}

// Writes one line per player, up to kWatchPlayers, such as "[1]abc(1500)\n". The head and tail are
// ASCII, so widening them byte by byte is exact. The text is cut to 511 UTF-16 units before
// conversion.
std::string ReplayTooltip(const WatchEntry& entry) {
    std::u16string tip;
    const uint32_t count = entry.playerCount < kWatchPlayers ? entry.playerCount : kWatchPlayers;
    for (uint32_t k = 0; k < count; ++k) {
        const std::u16string n = Field(entry.playerNames[k], 20);
        if (n.empty()) {
            tip += u"[X]-XXXX-\n";
            continue;
        }
        const std::string head = Format("[%d]", int(k + 1)), tail = Format("(%d)\n", int32_t(entry.playerValues[k]));
        tip += std::u16string(head.begin(), head.end()) + n + std::u16string(tail.begin(), tail.end());
    }
    if (tip.size() > 511) tip.resize(511);
    return Utf8(tip);
}

// The server name is cut at its first '#'; without one, find returns npos and the whole name is
// kept. It is joined to the game with a full-width colon.
std::u16string ServerAndGameText(const std::u16string& game, const std::u16string& server) {
    return game + u"：" + server.substr(0, server.find(u'#'));
}

// Takes everything after the first "notice=" to the end of the body and turns each literal
// backslash-n pair into a newline. On false, `text` is left untouched.
bool ParseNoticeBody(const std::string& body, std::string* text) {
    const size_t at = body.find("notice=");
    if (at == std::string::npos) return false;
    std::string notice = body.substr(at + 7);
    for (size_t i = notice.find("\\n"); i != std::string::npos; i = notice.find("\\n", i + 1))
        notice.replace(i, 2, "\n");
    *text = notice;
    return true;
}

// Accepts only ASCII digits, at most 15 of them, so the value stays below 10^15 with no overflow.
// Null, empty, any other unit, or a 16th digit returns -1.
int64_t ParseExchangeAmount(const char16_t* answer) {
    if (!answer || !answer[0]) return -1;
    int64_t value = 0;
    size_t digits = 0;
    for (const char16_t* p = answer; *p; ++p, ++digits) {
        if (*p < u'0' || *p > u'9' || digits >= 15) return -1;
        value = value * 10 + (*p - u'0');
    }
    return value;
}

// The -1 from an unreadable answer fails the positive check; an amount equal to the balance
// passes.
bool ExchangeAmountOk(int64_t amount, uint64_t balance) { return amount > 0 && uint64_t(amount) <= balance; }
