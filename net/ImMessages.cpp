/*
 * Keeps the instant-messaging state (friends, blocked users, strangers, the fetched message list,
 * events and platform notices), builds the requests that sync it, and handles the replies that
 * merge what the server sends. Fetched messages enter g_imMessages, and those newer than the
 * previous last id are then delivered into the contacts' own lists. Messages from the system
 * contact are server commands in '|'-separated fields that add friends, events and notices. The
 * user's own accepted sends to that contact remove, block or unblock users. After each sign-on and
 * fetch reply, the stores are cut back to their caps by activity and message age.
 */
#include "net/ImMessages.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <set>
#include <vector>

#include "net/Fields.h"
#include "net/MessageHandlers.h"
#include "net/ReplyRecords.h"

namespace {

// User id 0 is the system contact: its messages are applied as commands, and KeepMostActive never
// evicts it.
constexpr uint32_t kSystemContact = 0;

// The count behind ImContact::lastActive; under the network lock, as the maps.
uint64_t g_activity = 0;

// Each new contact takes the next activity count, so it ranks as the most active. Its game starts
// at 0xFFFFFFFF, the value OnImStatusReply also gives friends it does not list.
ImContact NewContact(uint32_t id, uint8_t state, const std::u16string& name = {}) {
    ImContact c;
    c.userId = id;
    c.game = 0xFFFFFFFFu;
    c.state = state;
    CopyWideString(c.name, std::size(c.name), name.c_str());
    c.lastActive = ++g_activity;
    return c;
}

template <typename T>
void AppendCapped(std::list<T>& list, T item, size_t cap) {
    // Drops items from the front, so a capped list keeps its newest items.
    list.push_back(std::move(item));
    while (list.size() > cap) list.pop_front();
}

// Past `cap`, the least recently active contacts leave the map; the system contact stays.
void KeepMostActive(std::map<uint32_t, ImContact>& map, size_t cap) {
    if (map.size() <= cap) return;
    std::vector<std::pair<uint64_t, uint32_t>> byActivity;  // {lastActive, user id}
    byActivity.reserve(map.size());
    for (const auto& [id, contact] : map)
        if (id != kSystemContact) byActivity.emplace_back(contact.lastActive, id);
    // The excess is limited by the number of ranked contacts. For example, a cap of 2 with ids {0,
    // 5, 9} erases whichever of 5 and 9 is less active.
    const size_t excess = std::min(map.size() - cap, byActivity.size());
    // nth_element moves the `excess` smallest activity counts to the front without sorting the
    // whole vector.
    std::nth_element(byActivity.begin(), byActivity.begin() + excess, byActivity.end());
    for (size_t i = 0; i < excess; ++i) map.erase(byActivity[i].second);
}

// Past kImMaxMessages in all the contacts' lists together, the oldest messages go, whoever
// holds them.
void KeepNewestContactMessages() {
    size_t total = 0;
    for (auto* map : {&g_imFriends, &g_imStrangers})
        for (auto& entry : *map) total += entry.second.messages.size();
    if (total <= kImMaxMessages) return;
    using Oldest = std::pair<int32_t, std::list<ImMessage>*>;  // {id of its oldest message, a list}
    // The comparator is inverted, so the queue's top is the list whose front message has the
    // lowest id, compared signed.
    auto newer = [](const Oldest& a, const Oldest& b) { return a.first > b.first; };
    std::priority_queue<Oldest, std::vector<Oldest>, decltype(newer)> lists(newer);
    for (auto* map : {&g_imFriends, &g_imStrangers})
        for (auto& entry : *map)
            if (!entry.second.messages.empty())
                lists.emplace(int32_t(entry.second.messages.front().messageId), &entry.second.messages);
    // Each pass removes the oldest remaining message and puts its list back with its new front.
    // For example, with a cap of 3 and lists [1,4] and [2,3,5], ids 1 and then 2 go.
    while (total > kImMaxMessages && !lists.empty()) {
        std::list<ImMessage>* list = lists.top().second;
        lists.pop();
        list->pop_front();
        --total;
        if (!list->empty()) lists.emplace(int32_t(list->front().messageId), list);
    }
}

// Every store a reply may have grown, back within its cap.
void KeepImStoresWithinCaps() {
    // Contacts are cut before messages, so the messages of erased contacts no longer count toward
    // the message cap.
    KeepMostActive(g_imFriends, kImMaxFriends);
    KeepMostActive(g_imStrangers, kImMaxStrangers);
    KeepNewestContactMessages();
}

// A decimal user id; false for anything else.
bool ParseUserId(const std::u16string& field, uint32_t& out) {
    // More than ten digits cannot fit in 32 bits. Ten digits are accumulated in 64 bits and then
    // checked, so 4294967296 is refused.
    if (field.empty() || field.size() > 10) return false;
    uint64_t v = 0;
    for (char16_t c : field) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + uint64_t(c - u'0');
    }
    if (v > 0xFFFFFFFFu) return false;
    out = uint32_t(v);
    return true;
}

std::u16string Cut(std::u16string s, size_t chars) {
    if (s.size() > chars) s.resize(chars);
    return s;
}

std::u16string Decimal(uint32_t v) {
    const std::string s = std::to_string(int32_t(v));  // a signed 32-bit decimal: ids from 2^31 up read negative
    return std::u16string(s.begin(), s.end());
}

void AddEvent(uint32_t messageId, uint32_t userId, const std::u16string& line) {
    ImEvent e{};
    e.messageId = messageId;
    e.userId = userId;
    CopyWideString(e.line, std::size(e.line), Cut(line, kImEventChars).c_str());
    // The line has already been cut to kImEventChars, and the event list keeps only its newest
    // kImMaxEvents entries.
    AppendCapped(g_imEvents, e, kImMaxEvents);
}

void ClearContacts() {
    g_imFriends.clear();
    g_imBlocked.clear();
    g_imStrangers.clear();
    g_imMessages.clear();
    g_imEvents.clear();
    g_platformNotices.clear();
    g_platformNoticeNew = 0;
    g_userNames.clear();
}

// The newest message id a list holds, as a signed number; -1 when it is empty.
int32_t NewestId(const std::list<ImMessage>& list) { return list.empty() ? -1 : int32_t(list.back().messageId); }

std::u16string TextOf(const ImMessage& m) { return std::u16string(m.text); }

// Appends a delivered message to a contact unless the contact has it already.
bool AppendTo(ImContact& contact, const ImMessage& m) {
    // Ids are compared signed against the newest one held, so any id at or below it is dropped. An
    // empty list accepts any id from 0 up, because NewestId gives -1.
    if (int32_t(m.messageId) <= NewestId(contact.messages)) return false;
    AppendCapped(contact.messages, m, kImMaxMessages);
    contact.lastActive = ++g_activity;
    return true;
}

// Blocked senders are checked first, then friends, then strangers. Only a message from the system
// contact that is newly appended is run as a command, so a redelivered command does not run twice.
void Deliver(const ImMessage& m) {
    if (g_imBlocked.count(m.senderId)) return;
    const auto friendIt = g_imFriends.find(m.senderId);
    if (friendIt != g_imFriends.end()) {
        if (AppendTo(friendIt->second, m) && m.senderId == kSystemContact) ApplyImServerCommand(m.messageId, TextOf(m));
        return;
    }
    const auto strangerIt = g_imStrangers.find(m.senderId);
    if (strangerIt != g_imStrangers.end()) {
        AppendTo(strangerIt->second, m);
        return;
    }
    // An unknown sender becomes a stranger with state 1, and its list starts with this message
    // without AppendTo's id check.
    ImContact c = NewContact(m.senderId, 1);
    c.messages.push_back(m);
    g_imStrangers.emplace(m.senderId, std::move(c));
}

struct SendContext {
    uint32_t target = 0xFFFFFFFFu;
    std::u16string text;
};

// The context {body length, u32 target, UTF-16z text}.
bool ReadSendContext(const uint8_t* context, SendContext& out) {
    if (!context) return false;
    const uint32_t length = GetU32(context);
    // The blob's own length prefix bounds the reader, so a text without a terminator ends where
    // the blob ends. A blob too short for the target gives false.
    BodyReader r(context + 4, length);
    if (!r.U32(out.target)) return false;
    uint16_t c = 0;
    while (r.U16(c) && c) out.text += char16_t(c);
    return true;
}

}  // namespace

// Records the index of each single '|', up to kMaxImSeparators of them, and skips a pair '||' as
// literal text. The last character is never taken as a separator. For example, u"2|7|a||b|x" gives
// positions 1, 3 and 8.
size_t SplitImFields(const std::u16string& text, size_t positions[kMaxImSeparators]) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < text.size() && count < kMaxImSeparators; ++i) {
        if (text[i] != u'|') continue;
        if (text[i + 1] == u'|') {
            ++i;  // a doubled "|" is text
            continue;
        }
        positions[count++] = i;
    }
    return count;
}

// Field k runs from just after separator k to the next separator or the end of the text, and each
// '||' inside it collapses to one '|'. In the example above, field 1 is u"a|b" and field 0 is
// u"7".
std::u16string GetImField(const std::u16string& text, const size_t* positions, size_t count, size_t k) {
    if (k >= count) return {};
    const size_t begin = positions[k] + 1;
    const size_t end = k + 1 < count ? positions[k + 1] : text.size();
    std::u16string field;
    for (size_t i = begin; i < end; ++i) {
        field += text[i];
        if (text[i] == u'|' && i + 1 < end && text[i + 1] == u'|') ++i;
    }
    return field;
}

// The first character is the command and field 0 is the target id. For example, u"5|42" blocks
// user 42 and removes them from friends and strangers.
void ApplyImUserCommand(const std::u16string& text) {
    if (text.empty() || text[0] < u'0' || text[0] > u'9') return;
    size_t positions[kMaxImSeparators];
    const size_t count = SplitImFields(text, positions);
    uint32_t id = 0;
    if (count < 1 || !ParseUserId(GetImField(text, positions, count, 0), id)) return;
    switch (text[0]) {
    case u'4':
        g_imFriends.erase(id);
        break;
    case u'5':
        // emplace leaves an existing blocked entry unchanged.
        g_imBlocked.emplace(id, NewContact(id, 0));
        g_imFriends.erase(id);
        g_imStrangers.erase(id);
        break;
    case u'6':
        g_imBlocked.erase(id);
        break;
    default:  // requests, acceptances and refusals change nothing here
        break;
    }
}

void ApplyImServerCommand(uint32_t messageId, const std::u16string& text) {
    if (text.empty()) return;
    const char16_t command = text[0];
    size_t positions[kMaxImSeparators];
    const size_t count = SplitImFields(text, positions);
    if (command == u'7') {
        if (count < 1) return;
        // The notice is the raw text after the first separator, so any '||' stays doubled.
        AppendCapped(g_platformNotices, text.substr(positions[0] + 1), kImMaxNotices);
        g_platformNoticeNew = 1;
        return;
    }
    // Commands 1, 2 and 3 need id, name and tag fields, and command 1 also needs a message field;
    // any other command, or too few fields, is ignored.
    const size_t needed = command == u'1' ? 4 : (command == u'2' || command == u'3') ? 3 : 0;
    if (needed == 0 || count < needed) return;
    uint32_t id = 0;
    if (!ParseUserId(GetImField(text, positions, count, 0), id)) return;
    const std::u16string name = Cut(GetImField(text, positions, count, 1), kImFieldChars);
    const std::u16string tag = Cut(GetImField(text, positions, count, 2), kImFieldChars);
    // For example, u"2|42|Ann|T" gives the line u"2[T]Ann(42)".
    std::u16string line = std::u16string(1, command) + u"[" + tag + u"]" + name + u"(" + Decimal(id) + u")";
    // The message field is not cut here; AddEvent cuts the whole line instead.
    if (command == u'1') line += u":" + GetImField(text, positions, count, 3);
    // Only command 2 changes contacts: the user becomes a named friend and leaves the blocked and
    // stranger maps. emplace keeps an existing friend as it was.
    if (command == u'2') {
        g_imFriends.emplace(id, NewContact(id, 1, name));
        g_imBlocked.erase(id);
        g_imStrangers.erase(id);
    }
    AddEvent(messageId, id, line);
}

uint32_t NetExchangeCoins(uint64_t gold, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[8];
    // The 64-bit amount is written as its low 32 bits followed by its high 32 bits.
    PutU64(body, uint32_t(gold), uint32_t(gold >> 32));
    return SendRequest(MsgExchangeCoins, sizeof body, body, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetGetGoldBalance(uint32_t userId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                           uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[4];
    PutU32(body, int32_t(userId));
    // The queried id travels in the handler context, so OnGoldBalanceReply can record whose
    // balance came back.
    const std::vector<uint8_t> handlerContext = MakeContextBlob(body, 4);
    return SendRequest(MsgGoldBalance, sizeof body, body, wait, callback, context, reserved, handlerContext.data(),
                       timeoutMs);
}

uint32_t NetImSignOn(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                     int32_t timeoutMs) {
    // The IM slot is enabled before the sign-on goes out. ResetImSignOn and ResetImState disable
    // it again on failure, time-out or sign-off.
    EnableServerSlot(SlotIm, 1);
    return SendRequest(MsgImSignOn, 0, nullptr, wait, callback, context, reserved, nullptr, timeoutMs);
}

namespace {
// Sign-off and fetch both send the last fetched message id, which is read under the network lock.
uint32_t SendLastId(uint16_t id, uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                    int32_t timeoutMs) {
    uint8_t body[4];
    LockNet();
    PutU32(body, int32_t(g_imLastMessageId));
    UnlockNet();
    return SendRequest(id, sizeof body, body, wait, callback, context, reserved, nullptr, timeoutMs);
}
}  // namespace

uint32_t NetImSignOff(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                      int32_t timeoutMs) {
    return SendLastId(MsgImSignOff, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetImFetch(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                    int32_t timeoutMs) {
    return SendLastId(MsgImFetch, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetImReportStatus(uint32_t ownGame, uint8_t ownState, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // The body is a u32 own game, a u8 own state, a u32 count and then one u32 per listed friend.
    // The count at offset 5 is filled in after the loop.
    std::vector<uint8_t> body(9);
    PutU32(body.data(), int32_t(ownGame));
    body[4] = ownState;
    uint32_t k = 0;
    LockNet();
    for (const auto& f : g_imFriends) {
        const ImContact& c = f.second;
        // Only friends with no name yet and a state from 1 to 254 are listed.
        if (c.name[0] != 0 || c.state < 1 || c.state > 254) continue;
        body.resize(body.size() + 4);
        PutU32(body.data() + body.size() - 4, int32_t(c.userId));
        ++k;
    }
    UnlockNet();
    PutU32(body.data() + 5, int32_t(k));
    return SendRequest(MsgImStatus, uint32_t(body.size()), body.data(), wait, callback, context, reserved, nullptr,
                       timeoutMs);
}

uint32_t NetImSend(uint32_t targetUserId, char16_t* text, uint8_t wait, RequestCallback callback,
                   const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    size_t n = 0;
    while (text && text[n] && n < kImSendChars) ++n;
    if (text && text[n]) text[n] = 0;  // cut in the caller's buffer too
    // The body is a u32 target followed by the UTF-16 text and its terminator, so two characters
    // make 4 + 6 = 10 bytes. Its copy in the handler context lets OnImSendReply see what was sent.
    std::vector<uint8_t> body(4 + 2 * (n + 1));
    PutU32(body.data(), int32_t(targetUserId));
    for (size_t i = 0; i < n; ++i) PutU16(body.data() + 4 + 2 * i, int16_t(text[i]));
    PutU16(body.data() + 4 + 2 * n, 0);
    const std::vector<uint8_t> handlerContext = MakeContextBlob(body.data(), uint32_t(body.size()));
    return SendRequest(MsgImSend, uint32_t(body.size()), body.data(), wait, callback, context, reserved,
                       handlerContext.data(), timeoutMs);
}

// Unlike ResetImSignOn, which only lowers the signed-on flag and the slot, this also empties the
// contacts and zeroes the ids and the send result.
void ResetImState() {
    ClearContacts();
    g_imLastMessageId = g_imServerLastId = g_imSendResult = 0;
    g_imSignedOn = 0;
    EnableServerSlot(SlotIm, 0);
}

void ResetImSignOn() {
    g_imSignedOn = 0;
    EnableServerSlot(SlotIm, 0);
}

// ---- Handlers.

void OnExchangeCoinsReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    uint64_t coins = 0;
    // A short body leaves g_coinsObtained unchanged.
    if (r.U64(coins)) g_coinsObtained = coins;
}

void OnGoldBalanceReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    CoinRecord record;
    if (DecodeCoinRecord(body, bodyLength, &record) != 0) return;
    g_goldBalance = record;
    // A failed decode leaves both the balance and the user id as they were. The id is read only
    // when the context holds at least 4 bytes.
    if (handlerContext && GetU32(handlerContext) >= 4) g_goldBalanceUserId = GetU32(handlerContext + 4);
}

void OnImSignOnReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // A sign-on reply starts from empty stores and ids. The system contact is added before the
    // listed friends, so a listed id 0 does not replace it.
    g_imLastMessageId = g_imServerLastId = 0;
    ClearContacts();
    g_imSignedOn = 1;
    g_imSendResult = 0;
    g_imFriends.emplace(kSystemContact, NewContact(kSystemContact, 1, u"SYS"));
    BodyReader r(body, bodyLength);
    // The body holds a count and then ids for friends, followed by the same for blocked users. A
    // short read ends both lists, and listed contacts start with state 0 and no name.
    for (auto* map : {&g_imFriends, &g_imBlocked}) {
        uint32_t n = 0;
        r.U32(n);
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            uint32_t id = 0;
            if (r.U32(id)) map->emplace(id, NewContact(id, 0));
        }
    }
    KeepImStoresWithinCaps();
}
void OnImSignOnFailed(uint32_t, const uint8_t*) { ResetImSignOn(); }
void OnImSignOnTimeout(const uint8_t*) { ResetImSignOn(); }

void OnImSignOffReply(const uint8_t*, uint32_t, const uint8_t*) { ResetImState(); }
void OnImSignOffFailed(uint32_t, const uint8_t*) { ResetImState(); }
void OnImSignOffTimeout(const uint8_t*) { ResetImState(); }

void OnImStatusReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    uint32_t n = 0;
    if (!r.U32(n)) return;
    std::set<uint32_t> listed;
    // Each row is {u32 id, u8 state, u32 game}. A cut row ends the reply before any unlisted
    // friend is reset.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = 0, game = 0;
        uint8_t state = 0;
        r.U32(id);
        r.U8(state);
        r.U32(game);
        if (!r.ok()) return;
        listed.insert(id);
        const auto f = g_imFriends.find(id);
        if (f == g_imFriends.end()) continue;
        f->second.state = state;
        f->second.game = game;
    }
    // A complete list marks every friend it leaves out as offline: state 0 and game 0xFFFFFFFF.
    for (auto& f : g_imFriends)
        if (!listed.count(f.first)) {
            f.second.state = 0;
            f.second.game = 0xFFFFFFFFu;
        }
    uint32_t m = 0;
    if (!r.U32(m)) return;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t id = 0;
        if (!r.U32(id)) return;
        char16_t name[kImNameChars + 1];
        size_t used = 0;
        // Skip advances past the `used` that DecodeWideText reports. A decode failure drops the
        // remaining names, and names for ids that are not friends are discarded.
        if (DecodeWideText(r.Here(), r.Left(), name, std::size(name), &used) != 0) return;
        r.Skip(uint32_t(used));
        const auto f = g_imFriends.find(id);
        if (f != g_imFriends.end()) CopyWideString(f->second.name, std::size(f->second.name), name);
    }
}

void OnImSendReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    BodyReader r(body, bodyLength);
    uint32_t result = 0;
    if (!r.U32(result)) return;
    g_imSendResult = result;
    SendContext sent;
    // The reply carries only the result, so the command is taken from the text recorded at send
    // time, and only when the send to the system contact was accepted.
    if (result == 0 && ReadSendContext(handlerContext, sent) && sent.target == kSystemContact)
        ApplyImUserCommand(sent.text);
}

void OnImFetchReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // oldLast is the last id from before this reply; only messages above it are delivered to
    // contacts afterwards.
    const uint32_t oldLast = g_imLastMessageId;
    BodyReader r(body, bodyLength);
    uint32_t n = 0;
    if (!r.U32(n)) return;
    // Appending starts at the first id above the newest one held, and every later row follows even
    // if its id is lower. For example, with 7 held, ids 6, 8 and 9 append 8 and 9.
    const int32_t last = NewestId(g_imMessages);
    bool appending = false;
    for (uint32_t i = 0; i < n; ++i) {
        ImMessage m{};
        r.U32(m.messageId);
        r.U32(m.senderId);
        size_t used = 0;
        // A short row or bad text ends the loop, and the rows read before it stay merged.
        if (!r.ok() || DecodeWideText(r.Here(), r.Left(), m.text, kImTextChars + 1, &used) != 0) break;
        r.Skip(uint32_t(used));
        appending = appending || int32_t(m.messageId) > last;
        if (appending) AppendCapped(g_imMessages, m, kImMaxMessages);
    }
    // The last id follows the newest held message. An empty reply adopts the server's last id
    // instead, so the next fetch starts from there.
    if (n != 0 && !g_imMessages.empty()) g_imLastMessageId = g_imMessages.back().messageId;
    uint32_t serverLast = 0;
    if (r.U32(serverLast)) {
        g_imServerLastId = serverLast;
        if (n == 0) g_imLastMessageId = serverLast;
    }
    if (g_imMessages.empty()) return;
    auto from = g_imMessages.end();
    while (from != g_imMessages.begin() && int32_t(std::prev(from)->messageId) > int32_t(oldLast)) --from;
    for (auto it = from; it != g_imMessages.end(); ++it) Deliver(*it);
    KeepImStoresWithinCaps();
}
