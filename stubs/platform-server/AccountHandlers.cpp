/*
 * Serves the platform server's account requests: version check, registration, login, channel list,
 * entering a channel and leaving a channel. RegisterAccountHandlers builds one State from the
 * script and from an optional account file, and each handler shares that State through a
 * shared_ptr. Login creates a session id that is mapped to the user id, and entering a channel
 * checks that pair against the request header. Registration, login and entering a channel start
 * their reply with a challenge word, and the client must repeat the request with the right code
 * before the reply carries results. Accounts read from or written to the file hold a salted PBKDF2
 * key instead of the password.
 */
#include "stubs/platform-server/AccountHandlers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "stubs/platform-server/StubBody.h"

namespace stub {

namespace {

// Request ids; a successful reply carries the same id as its request.
constexpr uint16_t kRegister = 0x1000;
constexpr uint16_t kLogin = 0x1001;
constexpr uint16_t kEnterChannel = 0x1002;
constexpr uint16_t kChannelList = 0x1003;
constexpr uint16_t kLeaveChannel = 0x1004;
constexpr uint16_t kVersionCheck = 0x1005;

inline uint16_t Refusal(uint16_t id, uint32_t reason) { return RefusalOf(id, reason); }

using In = BodyIn;
using Out = BodyOut;

// A refusal always has an empty body; the reason travels in the reply id.
Reply Refuse(uint16_t id, uint32_t reason) { return Reply{Refusal(id, reason), {}}; }

// The challenge at the head of a reply; true when the request must be repeated first.
bool Challenge(Out& out, Verify verify, uint32_t expected, uint32_t given) {
    if (verify == Verify::None || given == expected) {
        out.u32(0);
        return false;
    }
    // A Code challenge sends the expected code itself, and a Picture challenge sends it drawn as a
    // 256-byte bitmap.
    out.u32(uint32_t(verify));
    if (verify == Verify::Code)
        out.u32(expected);
    else
        out.raw(DrawCodePicture(expected).data(), 256);
    return true;
}

// --- the account file: "<user> <id> <salt> <key>", user as hex of its UTF-16LE bytes,
// key = PBKDF2-HMAC-SHA256 of the password's UTF-16LE bytes.

constexpr int kKeyRounds = 10000;

// Lowercase, two digits per byte; for example 0xA5 becomes "a5".
std::string Hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Only lowercase digits are accepted, so Hex output always reads back but "A5" does not; odd
// lengths fail, and `out` is cleared first.
bool Unhex(const std::string& s, Bytes& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        auto nibble = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// Low byte first; u'A' becomes 41 00.
Bytes Utf16Bytes(const std::u16string& text) {
    Bytes b;
    for (char16_t c : text) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    return b;
}

// "salt key" in hex for a password under the given salt.
std::string PasswordKey(const std::u16string& password, const Bytes& salt) {
    const Bytes text = Utf16Bytes(password);
    uint8_t key[32];
    // Uses 10000 rounds of SHA-256 for a 32-byte key; if the call fails, the result is an empty
    // string.
    if (!PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(text.data()), int(text.size()), salt.data(),
                           int(salt.size()), kKeyRounds, EVP_sha256(), sizeof key, key))
        return {};
    return Hex(salt.data(), salt.size()) + " " + Hex(key, sizeof key);
}

std::string NewPasswordKey(const std::u16string& password) {
    Bytes salt(16);
    // The salt is 16 fresh random bytes; an empty result means no key could be made.
    if (RAND_bytes(salt.data(), int(salt.size())) != 1) return {};
    return PasswordKey(password, salt);
}

bool PasswordMatches(const StubAccount& a, const std::u16string& password) {
    // Accounts without a key, such as the default script's accounts, compare the plain password.
    // Otherwise the key is recomputed with the stored salt, and the whole "salt key" text must
    // match.
    if (a.passwordKey.empty()) return a.password == password;
    Bytes salt;
    const size_t blank = a.passwordKey.find(' ');
    if (blank == std::string::npos || !Unhex(a.passwordKey.substr(0, blank), salt)) return false;
    return PasswordKey(password, salt) == a.passwordKey;
}

// A missing file yields no accounts. A malformed line is skipped, for example a name that is
// empty, longer than 40 bytes or of odd length, an empty or non-hex salt, or a key that is not 32
// bytes.
std::vector<StubAccount> ReadAccountFile(const std::string& path) {
    std::vector<StubAccount> accounts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string user, salt, key;
        uint32_t id = 0;
        Bytes name, check;
        if (!(fields >> user >> id >> salt >> key) || !Unhex(user, name) || name.empty() || name.size() > 40 ||
            name.size() % 2 || !Unhex(salt, check) || check.empty() || !Unhex(key, check) || check.size() != 32)
            continue;
        StubAccount a;
        // Reassembles each UTF-16 unit from its little-endian byte pair.
        for (size_t i = 0; i < name.size(); i += 2) a.user += char16_t(name[i] | name[i + 1] << 8);
        a.userId = id;
        a.passwordKey = salt + " " + key;
        accounts.push_back(a);
    }
    return accounts;
}

// Appends one account; the file is readable by its owner only.
bool AppendAccount(const std::string& path, const StubAccount& a) {
    const Bytes name = Utf16Bytes(a.user);
    const std::string line = Hex(name.data(), name.size()) + " " + std::to_string(a.userId) + " " + a.passwordKey + "\n";
    // The 0600 mode only takes effect when the file is created; O_APPEND keeps each line at the
    // end of the file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write also counts as a failure.
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

// One instance is shared by every handler of a registration, so sessions and new accounts are seen
// by all of them.
struct State {
    AccountScript script;
    uint32_t nextUserId = 0;
    uint32_t nextSession = 0x51000001;
    std::map<uint32_t, uint32_t> sessions;  // session id -> user id
    uint32_t address = 0;                   // the server's IPv4, network order
    uint16_t channelPort = 0;
    uint16_t imPort = 0;

    // A linear search that returns the first account with that exact name.
    StubAccount* Find(const std::u16string& user) {
        for (auto& a : script.accounts)
            if (a.user == user) return &a;
        return nullptr;
    }
    StubChannel* Channel(uint32_t id) {
        for (auto& c : script.channels)
            if (c.channelId == id) return &c;
        return nullptr;
    }
};

Reply OnVersion(State& s, const ReceivedRequest& r) {
    In in(r.body);
    uint32_t version = in.u32();
    // A body too short to hold the version is refused in the same way as a version below the
    // minimum.
    if (!in.ok() || version < s.script.minVersion) return Refuse(kVersionCheck, 1);
    Reply reply{kVersionCheck, Bytes(s.script.versionText.begin(), s.script.versionText.end())};
    // The version text goes out with a terminating zero byte.
    reply.body.push_back(0);
    return reply;
}

Reply OnRegister(State& s, const ReceivedRequest& r) {
    if (r.body.size() != 144) return Refuse(kRegister, 1);
    In in(r.body);
    StubAccount a;
    a.user = in.field(20);
    a.password = in.field(20);
    in.field(30);  // e-mail address, not kept
    uint32_t code = in.u32();
    // A closed registration is refused (reason 3) before the fields are checked; empty fields give
    // 1 and an existing name gives 2.
    if (s.script.registrationClosed) return Refuse(kRegister, 3);
    if (a.user.empty() || a.password.empty()) return Refuse(kRegister, 1);
    if (s.Find(a.user)) return Refuse(kRegister, 2);
    Out out;
    // A user id is used up and the account is kept only once the challenge is passed. A pending
    // challenge sends back just the challenge words.
    if (!Challenge(out, s.script.registerVerify, s.script.registerCode, code)) {
        a.userId = s.nextUserId++;
        if (!s.script.accountFile.empty()) {
            a.passwordKey = NewPasswordKey(a.password);
            // With an account file, only the salted key is kept in memory and on disk.
            a.password.clear();
            if (a.passwordKey.empty() || !AppendAccount(s.script.accountFile, a)) return Refuse(kRegister, 1);
        }
        s.script.accounts.push_back(a);
    }
    return Reply{kRegister, out.b};
}

Reply OnLogin(State& s, const ReceivedRequest& r) {
    if (r.body.size() != 84) return Refuse(kLogin, 3);
    In in(r.body);
    std::u16string user = in.field(20);
    std::u16string password = in.field(20);
    uint32_t code = in.u32();
    StubAccount* a = s.Find(user);
    // An unknown user and a wrong password get the same reason, 1; a barred account (4) is only
    // checked after the password matches.
    if (!a || !PasswordMatches(*a, password)) return Refuse(kLogin, 1);
    if (a->barred) return Refuse(kLogin, 4);
    Out out;
    // An unmet challenge returns before any session is created.
    if (Challenge(out, a->verify, a->verifyCode, code)) return Reply{kLogin, out.b};
    uint32_t session = s.nextSession++;
    s.sessions[session] = a->userId;
    // After the zero challenge word, the reply carries the session, the user id, the server
    // address in network order and the IM port.
    out.u32(session).u32(a->userId).raw(&s.address, 4).u16(s.imPort);
    return Reply{kLogin, out.b};
}

Reply OnChannelList(State& s, const ReceivedRequest& r) {
    In in(r.body);
    uint32_t game = in.u32();
    if (!in.ok()) return Refuse(kChannelList, 1);
    Out rows;
    uint32_t n = 0;
    for (const auto& c : s.script.channels) {
        if (c.gameId != game) continue;
        // The rows are built first because the count that comes before them is only known when the
        // loop ends.
        rows.u32(c.gameId).raw(&s.address, 4).u16(s.channelPort).u32(c.channelId)
            .u16(c.counter1).u16(c.counter2).text(c.name);
        ++n;
    }
    Out out;
    out.u32(n).raw(rows.b.data(), rows.b.size());
    return Reply{kChannelList, out.b};
}

Reply OnEnterChannel(State& s, const ReceivedRequest& r) {
    In in(r.body);
    uint32_t channelId = in.u32();
    uint32_t code = in.u32();
    in.u32();  // ROM check value
    in.text();
    in.text();
    // The body must be used up exactly; any missing or extra bytes refuse with reason 1.
    if (!in.ok() || !in.atEnd()) return Refuse(kEnterChannel, 1);
    auto session = s.sessions.find(r.header.session);
    // The header's session must exist and belong to the header's user, otherwise reason 2.
    if (session == s.sessions.end() || session->second != r.header.user)
        return Refuse(kEnterChannel, 2);
    StubChannel* c = s.Channel(channelId);
    if (!c) return Refuse(kEnterChannel, 1);
    if (c->full) return Refuse(kEnterChannel, 4);
    Out out;
    // A picture code takes priority over a named code; with neither set, no challenge is sent.
    Verify verify = c->pictureCode ? Verify::Picture : c->namedCode ? Verify::Code : Verify::None;
    uint32_t expected = c->pictureCode ? c->pictureCode : c->namedCode;
    // code + 1 never equals code, even when the value wraps around, so such a channel refuses
    // every code.
    if (c->codeNeverPasses) expected = code + 1;
    if (Challenge(out, verify, expected, code)) return Reply{kEnterChannel, out.b};
    out.u8(c->kind).u32(c->stakePerRound).u32(0).u32(0).u8(c->taxPercent).u32(0).u64(0)
        .u8(c->roomSize).u64(0);
    out.u32(c->setupHint);
    return Reply{kEnterChannel, out.b};
}

}  // namespace

// Builds a 64×32 one-bit bitmap, 64 × 32 / 8 = 256 bytes, with the lowest bit of each byte first.
// Each digit is a 3×5 cell pattern drawn with 2×2 pixels per cell, starting at y = 11, with an
// 8-pixel step from x = 2. The code 1357 therefore starts its digits at x = 2, 10, 18 and 26. A
// ninth digit would start at x = 66, where `set` clips it, so at most eight digits show.
std::vector<uint8_t> DrawCodePicture(uint32_t code) {
    static const char* const kDigits[10] = {
        "111101101101111", "010110010010111", "111001111100111", "111001111001111",
        "101101111001001", "111100111001111", "111100111101111", "111001001001001",
        "111101111101111", "111101111001111"};
    std::string digits = std::to_string(code);
    std::vector<uint8_t> bitmap(256, 0);
    auto set = [&](int x, int y) {
        if (x < 0 || x >= 64 || y < 0 || y >= 32) return;
        int i = y * 64 + x;
        bitmap[size_t(i / 8)] |= uint8_t(1u << (i % 8));
    };
    int left = 2;
    for (char d : digits) {
        const char* cells = kDigits[d - '0'];
        for (int cy = 0; cy < 5; ++cy)
            for (int cx = 0; cx < 3; ++cx)
                if (cells[cy * 3 + cx] == '1')
                    for (int k = 0; k < 4; ++k) set(left + cx * 2 + k % 2, 11 + cy * 2 + k / 2);
        left += 8;
    }
    return bitmap;
}

// The passwords equal the user names and are kept in plain text.
AccountScript DefaultAccountScript() {
    AccountScript s;
    s.accounts = {
        {u"tester", u"tester", 10001, Verify::None, 0, false, {}},
        {u"coder", u"coder", 10002, Verify::Code, 1357, false, {}},
        {u"picture", u"picture", 10003, Verify::Picture, 2468, false, {}},
        {u"barred", u"barred", 10004, Verify::None, 0, true, {}},
    };
    auto channel = [](uint32_t game, uint32_t id, const char16_t* name, uint16_t users) {
        StubChannel c;
        c.gameId = game;
        c.channelId = id;
        c.name = name;
        c.counter1 = users;
        c.counter2 = 300;
        c.roomSize = 2;
        return c;
    };
    s.channels = {
        channel(1, 101, u"新手频道#1", 12),
        channel(1, 102, u"高手频道#2", 87),
        channel(2, 201, u"四人频道#1", 5),
        channel(0x80000000u, 901, u"自定义游戏#1", 3),
    };
    // The indices follow the list above: channel 102 gets the stake and the tax, and channel 201
    // gets four-seat rooms.
    s.channels[1].kind = 1;
    s.channels[1].stakePerRound = 100;
    s.channels[1].taxPercent = 5;
    s.channels[2].roomSize = 4;
    return s;
}

void RegisterAccountHandlers(PlatformServer& server, const AccountScript& script) {
    auto state = std::make_shared<State>();
    state->script = script;
    state->nextUserId = script.firstUserId;
    if (!script.accountFile.empty())
        for (StubAccount& a : ReadAccountFile(script.accountFile)) {
            // Names already in the script win over the file's lines. nextUserId moves past the
            // highest id in the file; for example, with firstUserId 20000 and file ids 20000 and
            // 20003, the next id is 20004.
            if (state->Find(a.user)) continue;
            state->nextUserId = std::max(state->nextUserId, a.userId + 1);
            state->script.accounts.push_back(a);
        }
    // The address is stored in network order because login and the channel list copy its raw
    // bytes.
    inet_pton(AF_INET, server.Host().c_str(), &state->address);
    // The server's ports are known once it has started; the handlers read them then.
    PlatformServer* srv = &server;
    auto bind = [state, srv](Reply (*fn)(State&, const ReceivedRequest&)) {
        return [state, srv, fn](const ReceivedRequest& r) {
            state->channelPort = srv->SlotPort(1);
            state->imPort = srv->SlotPort(2);
            return fn(*state, r);
        };
    };
    server.SetHandler(kVersionCheck, bind(OnVersion));
    server.SetHandler(kRegister, bind(OnRegister));
    server.SetHandler(kLogin, bind(OnLogin));
    server.SetHandler(kChannelList, bind(OnChannelList));
    server.SetHandler(kEnterChannel, bind(OnEnterChannel));
    // Leaving a channel needs no session and always gets an empty reply.
    server.SetHandler(kLeaveChannel, [](const ReceivedRequest&) { return Reply{kLeaveChannel, {}}; });
}

}  // namespace stub
