/*
 * Keeps one ImService shared by the coin and instant-message handlers; each handler decodes its
 * body, then works on the accounts under the service's lock, which the tests' setters also take.
 * Messages get ids from one counter across all inboxes, and a send to user 0 is read as a command
 * that changes friend, request and block sets and notifies the other account through its inbox.
 */
#include "stubs/platform-server/ImHandlers.h"

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {

constexpr uint16_t kExchangeCoins = 0x6000, kGoldBalance = 0x6001, kSignOn = 0x7000, kSignOff = 0x7001,
                   kStatus = 0x7002, kSend = 0x7003, kFetch = 0x7004;

std::u16string Number(uint32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// "<digit>|<id>" or "<digit>|<id>|<note>" (a friend request's greeting) as the client
// sends its commands; false for anything else.
bool ReadCommand(const std::u16string& text, char16_t& command, uint32_t& id, std::u16string& note) {
    // Needs a digit, a bar and at least one id digit: "1|20001|hi" gives command '1', id 20001 and
    // note "hi"; "4|7" gives an empty note.
    if (text.size() < 3 || text[0] < u'0' || text[0] > u'9' || text[1] != u'|') return false;
    uint64_t v = 0;
    size_t i = 2;
    for (; i < text.size() && text[i] != u'|'; ++i) {
        // The bound is checked before each multiply, so v stays within 64 bits; the check after
        // the loop catches the last digit, refusing any id above 4294967295.
        if (text[i] < u'0' || text[i] > u'9' || v > 0xFFFFFFFFull) return false;
        v = v * 10 + uint64_t(text[i] - u'0');
    }
    if (i == 2 || v > 0xFFFFFFFFull) return false;
    note = i < text.size() ? text.substr(i + 1) : std::u16string();
    command = text[0];
    id = uint32_t(v);
    return true;
}

// The caller holds the lock. The next id comes from the counter shared by all inboxes; an unknown
// recipient gets a new empty account from the map's operator[].
uint32_t DeliverLocked(ImService& s, uint32_t to, uint32_t from, const std::u16string& text) {
    const uint32_t id = ++s.lastMessageId;
    s.accounts[to].inbox.push_back({id, from, text});
    return id;
}

// The result word of a command from `me`: 0 done, 1 refused.
uint32_t RunCommand(ImService& s, uint32_t me, char16_t command, uint32_t id, const std::u16string& note) {
    // Refused for an unknown target or oneself; the sender is known, since the send handler checks
    // it first.
    if (!s.accounts.count(id) || id == me) return 1;
    ImAccount& self = s.accounts[me];
    ImAccount& other = s.accounts[id];
    // The sender as "id|name|tag" with bars doubled, the form each notification carries.
    const std::u16string who = Number(me) + u"|" + EscapeImField(self.name) + u"|" + EscapeImField(self.tag);
    switch (command) {
    // A request is recorded on the target and announced from user 0, with "hello" when no greeting
    // was given; the target's block list refuses it.
    case u'1':
        if (other.blocked.count(me)) return 1;
        other.requestsFrom.insert(me);
        DeliverLocked(s, id, 0, u"1|" + who + u"|" + EscapeImField(note.empty() ? u"hello" : note));
        return 0;
    case u'2':
        // Accepting needs a pending request from id; it makes both accounts friends and tells the
        // requester.
        if (!self.requestsFrom.erase(id)) return 1;
        self.friends.insert(id);
        other.friends.insert(me);
        DeliverLocked(s, id, 0, u"2|" + who);
        return 0;
    case u'3':
        if (!self.requestsFrom.erase(id)) return 1;
        DeliverLocked(s, id, 0, u"3|" + who);
        return 0;
    // Removing a friend and blocking change only the sender's side: the other account still lists
    // the sender as a friend.
    case u'4':
        return self.friends.erase(id) ? 0 : 1;
    case u'5':
        self.blocked.insert(id);
        self.friends.erase(id);
        return 0;
    case u'6':
        return self.blocked.erase(id) ? 0 : 1;
    // Other digits, including 7, are refused; notices reach an inbox here only through Deliver.
    default:
        return 1;
    }
}

}  // namespace

// Doubles each bar so a name cannot split a field: "a|b" becomes "a||b".
std::u16string EscapeImField(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        out += c;
        if (c == u'|') out += c;
    }
    return out;
}

// Sets only name and gold, keeping an existing account's friends, blocks and inbox.
void ImService::AddAccount(uint32_t id, const std::u16string& name, uint64_t gold) {
    std::lock_guard<std::mutex> g(lock);
    accounts[id].name = name;
    accounts[id].gold = gold;
}
void ImService::MakeFriends(uint32_t a, uint32_t b) {
    std::lock_guard<std::mutex> g(lock);
    accounts[a].friends.insert(b);
    accounts[b].friends.insert(a);
}
void ImService::SetPresence(uint32_t id, uint8_t state, uint32_t game) {
    std::lock_guard<std::mutex> g(lock);
    accounts[id].state = state;
    accounts[id].game = game;
}
uint32_t ImService::Deliver(uint32_t to, uint32_t from, const std::u16string& text) {
    std::lock_guard<std::mutex> g(lock);
    return DeliverLocked(*this, to, from, text);
}
// Returns a copy; an unknown id gives a default account without adding one.
ImAccount ImService::Account(uint32_t id) const {
    std::lock_guard<std::mutex> g(lock);
    const auto it = accounts.find(id);
    return it == accounts.end() ? ImAccount{} : it->second;
}
void ImService::ForceSendResult(int64_t result) {
    std::lock_guard<std::mutex> g(lock);
    forcedSendResult_ = result;
}
void ImService::SetChattyFriend(uint32_t id, const std::u16string& greeting, const std::u16string& replyPrefix) {
    std::lock_guard<std::mutex> g(lock);
    chattyFriend_ = id;
    greeting_ = greeting;
    replyPrefix_ = replyPrefix;
}

std::shared_ptr<ImService> RegisterImHandlers(PlatformServer& server) {
    auto s = std::make_shared<ImService>();
    server.SetHandler(kExchangeCoins, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint64_t gold = in.u64();
        std::lock_guard<std::mutex> g(s->lock);
        const auto a = s->accounts.find(r.header.user);
        if (!in.ok() || a == s->accounts.end()) return Reply{RefusalOf(kExchangeCoins, 1), {}};
        // Gold must be between 1 and the balance; at 1000 coins a gold, exchanging 5 of 1000
        // leaves 995 and adds 5000 to balance2, which the reply echoes.
        if (gold == 0 || gold > a->second.gold) return Reply{RefusalOf(kExchangeCoins, 2), {}};
        a->second.gold -= gold;
        a->second.balance2 += gold * s->coinsPerGold_;
        return Reply{kExchangeCoins, BodyOut().u64(gold * s->coinsPerGold_).b};
    });
    server.SetHandler(kGoldBalance, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        // The balance asked for is the body's user id, not the sender's.
        const uint32_t user = in.u32();
        std::lock_guard<std::mutex> g(s->lock);
        const auto a = s->accounts.find(user);
        if (!in.ok() || a == s->accounts.end()) return Reply{RefusalOf(kGoldBalance, 1), {}};
        return Reply{kGoldBalance, BodyOut().u64(a->second.gold).u64(a->second.balance2).b};
    });
    server.SetHandler(kSignOn, [s](const ReceivedRequest& r) {
        std::lock_guard<std::mutex> g(s->lock);
        const auto a = s->accounts.find(r.header.user);
        if (a == s->accounts.end()) return Reply{RefusalOf(kSignOn, 1), {}};
        a->second.state = 1;
        // The greeting goes into the inbox before the reply, so the first fetch after sign-on
        // already holds it.
        if (s->chattyFriend_ != 0 && a->second.friends.count(s->chattyFriend_) && !s->greeting_.empty())
            DeliverLocked(*s, r.header.user, s->chattyFriend_, s->greeting_);
        BodyOut out;
        // Friend and block ids follow each set's ascending order, each list after its count.
        out.u32(uint32_t(a->second.friends.size()));
        for (uint32_t f : a->second.friends) out.u32(f);
        out.u32(uint32_t(a->second.blocked.size()));
        for (uint32_t b : a->second.blocked) out.u32(b);
        return Reply{kSignOn, out.b};
    });
    server.SetHandler(kSignOff, [s](const ReceivedRequest& r) {
        std::lock_guard<std::mutex> g(s->lock);
        const auto a = s->accounts.find(r.header.user);
        // Signing off an unknown user still succeeds.
        if (a != s->accounts.end()) a->second.state = 0;
        return Reply{kSignOff, {}};
    });
    server.SetHandler(kStatus, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint32_t game = in.u32();
        const uint8_t state = in.u8();
        const uint32_t k = in.u32();
        std::vector<uint32_t> asked;
        // The read stops once the body runs short; the refusal below then rejects the request.
        for (uint32_t i = 0; i < k && in.ok(); ++i) asked.push_back(in.u32());
        std::lock_guard<std::mutex> g(s->lock);
        const auto a = s->accounts.find(r.header.user);
        if (!in.ok() || a == s->accounts.end()) return Reply{RefusalOf(kStatus, 1), {}};
        a->second.state = state;
        a->second.game = game;
        BodyOut rows;
        uint32_t n = 0;
        for (uint32_t f : a->second.friends) {
            const ImAccount& friendAccount = s->accounts[f];
            // Only friends whose state is nonzero are listed; names are given only for asked ids
            // that have accounts.
            if (friendAccount.state == 0) continue;
            rows.u32(f).u8(friendAccount.state).u32(friendAccount.game);
            ++n;
        }
        BodyOut names;
        uint32_t m = 0;
        for (uint32_t id : asked) {
            const auto other = s->accounts.find(id);
            if (other == s->accounts.end()) continue;
            names.u32(id).text(other->second.name);
            ++m;
        }
        BodyOut out;
        out.u32(n).raw(rows.b.data(), rows.b.size()).u32(m).raw(names.b.data(), names.b.size());
        return Reply{kStatus, out.b};
    });
    server.SetHandler(kSend, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        const uint32_t target = in.u32();
        const std::u16string text = in.text();
        std::lock_guard<std::mutex> g(s->lock);
        if (!in.ok() || !s->accounts.count(r.header.user)) return Reply{RefusalOf(kSend, 1), {}};
        uint32_t result = 1;
        // A forced result answers without running commands or delivering, once the body and sender
        // were valid.
        if (s->forcedSendResult_ >= 0) {
            result = uint32_t(s->forcedSendResult_);
        } else if (target == 0) {
            char16_t command = 0;
            uint32_t id = 0;
            std::u16string note;
            // A text that is not a command keeps result 1.
            if (ReadCommand(text, command, id, note)) result = RunCommand(*s, r.header.user, command, id, note);
        } else if (s->accounts.count(target)) {
            DeliverLocked(*s, target, r.header.user, text);
            // The chatty friend's echo is delivered right after the message, so it takes the next
            // id.
            if (target == s->chattyFriend_ && target != r.header.user)
                DeliverLocked(*s, r.header.user, target, s->replyPrefix_ + text);
            result = 0;
        }
        return Reply{kSend, BodyOut().u32(result).b};
    });
    server.SetHandler(kFetch, [s](const ReceivedRequest& r) {
        BodyIn in(r.body);
        // Every message above the client's last id is sent again on each fetch, since nothing here
        // removes messages from an inbox; the newest id is the service-wide counter, which may be
        // above this inbox's last message.
        const uint32_t after = in.u32();
        std::lock_guard<std::mutex> g(s->lock);
        const auto a = s->accounts.find(r.header.user);
        if (!in.ok() || a == s->accounts.end()) return Reply{RefusalOf(kFetch, 1), {}};
        BodyOut rows;
        uint32_t n = 0;
        for (const auto& m : a->second.inbox)
            if (m.id > after) {
                rows.u32(m.id).u32(m.sender).text(m.text);
                ++n;
            }
        BodyOut out;
        out.u32(n).raw(rows.b.data(), rows.b.size()).u32(s->lastMessageId);
        return Reply{kFetch, out.b};
    });
    return s;
}

}  // namespace stub
