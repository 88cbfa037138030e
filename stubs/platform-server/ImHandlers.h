// The stand-in's coins and instant-message service: gold balances and exchanges on the
// channel slot; on the instant-message slot, accounts with friends and block lists,
// presence and names, messages with rising ids, and the system contact's commands
// ("SYS", user 0) for friend requests, acceptances, refusals and platform notices.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct ImAccount {
    std::u16string name;
    std::u16string tag = u"T";
    uint64_t gold = 0;
    uint64_t balance2 = 0;
    std::set<uint32_t> friends;
    std::set<uint32_t> blocked;
    std::set<uint32_t> requestsFrom;  // friend requests waiting for an answer
    uint8_t state = 0;                // 0: offline
    uint32_t game = 0xFFFFFFFFu;
    struct Message {
        uint32_t id;
        uint32_t sender;
        std::u16string text;
    };
    std::vector<Message> inbox;
};

// The server's thread answers from the service while a test changes it: the calls below
// take the service's lock, and whoever touches `accounts` or `lastMessageId` holds `lock`.
class ImService {
public:
    void AddAccount(uint32_t id, const std::u16string& name, uint64_t gold = 0);
    void MakeFriends(uint32_t a, uint32_t b);
    void SetPresence(uint32_t id, uint8_t state, uint32_t game);
    // A message into `to`'s inbox with the next id; returns the id.
    uint32_t Deliver(uint32_t to, uint32_t from, const std::u16string& text);
    ImAccount Account(uint32_t id) const;
    // From now on (0 to 7 and beyond) every send is answered with this result word and has
    // no effect: how tests see the server's refusals of a message or a command. -1: sends
    // work again.
    void ForceSendResult(int64_t result);
    // An account that greets each of its friends with `greeting` when they sign on and
    // answers every message sent to it with `replyPrefix` and the message (0: none).
    void SetChattyFriend(uint32_t id, const std::u16string& greeting, const std::u16string& replyPrefix);

    mutable std::mutex lock;
    std::map<uint32_t, ImAccount> accounts;
    uint32_t lastMessageId = 100;

private:
    friend std::shared_ptr<ImService> RegisterImHandlers(PlatformServer& server);

    uint32_t coinsPerGold_ = 1000;
    int64_t forcedSendResult_ = -1;
    uint32_t chattyFriend_ = 0;
    std::u16string greeting_;
    std::u16string replyPrefix_;
};

std::shared_ptr<ImService> RegisterImHandlers(PlatformServer& server);

// A command field: "|" doubled.
std::u16string EscapeImField(const std::u16string& text);

}  // namespace stub
