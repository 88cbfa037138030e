// Harnesses of the text the web side reads from outside: the update information (a Base64
// settings value the login server hands out), the API server's JSON replies as the score
// library passes them on, the avatar configuration (avacfg.xml) and the published proxy
// list (proxycfg.xml) of the web site.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/Fuzz.h"
#include "matchstate/ScorewireCalls.h"
#include "net/MessageLayer.h"
#include "base/Base64.h"
#include "base/Checksums.h"
#include "base/Config.h"
#include "base/Des.h"
#include "base/LaunchCommandLine.h"
#include "base/UpdateInfo.h"
#include "ui/entry/ProxyList.h"
#include "ui/entry/ServerList.h"
#include "ui/entry/TeamInfo.h"
#include "web/AvatarSystem.h"
#include "web/WebEndpoints.h"

namespace fuzz {
namespace {

Bytes SourceFile(const char* relative) {
    std::ifstream in(std::string(TOLVEX_FUZZ_SOURCE_DIR "/") + relative, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the update information.

// Room for the Base64 text of a sealed block in the settings value, line feeds included.
constexpr size_t kMaxSealedBlock = 744;

// A plain block sealed as the platform seals it: its check value set over whole cipher
// blocks, enciphered under the built-in key, in Base64.
std::string Seal(Bytes plain) {
    plain.resize(std::max<size_t>(plain.size(), 4));
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    std::memset(plain.data(), 0, 4);
    const uint32_t check = Crc32(plain.data(), int32_t(plain.size()));
    for (int i = 0; i < 4; ++i) plain[i] = uint8_t(check >> (8 * i));
    Bytes sealed(plain.size());
    DesEncrypt(plain.data(), int32_t(plain.size()), sealed.data(), kDefaultUpdateKey);
    std::string text(size_t(Base64EncodeNeeds(uint32_t(sealed.size()))), '\0');
    int32_t n = int32_t(text.size());
    Base64Encode(sealed.data(), uint32_t(sealed.size()), &text[0], &n);
    text.resize(size_t(n));
    return text;
}

// The first byte: bit 0, the rest is the settings value as it stands; else the rest is a
// plain block (its first four bytes replaced by the check value), sealed here. A record
// with configured servers takes the block, and the addresses the web side builds from it
// follow.
void RunUpdateInfo(const uint8_t* data, size_t size) {
    Reader r(data, size);
    const uint8_t how = r.U8();
    Bytes rest = r.Rest();
    static ConfigData* record = new ConfigData;
    *record = ConfigData{};
    ConfigData& c = *record;
    c.serverCount = 3;
    std::strcpy(c.serverHost, "10.0.0.1");
    for (int i = 0; i < kConfigServers; ++i) std::snprintf(c.serverIps[i], sizeof c.serverIps[i], "10.0.0.%d", i + 1);
    std::strcpy(c.announceurl, "http://news.example/");
    std::string text;
    if (how & 1) {
        text.assign(rest.begin(), rest.end());
    } else {
        if (rest.size() > kMaxSealedBlock) rest.resize(kMaxSealedBlock);
        text = Seal(rest);
    }
    std::memcpy(c.updatebin, text.data(), std::min(text.size(), sizeof c.updatebin - 1));
    DecodeUpdateInfo(&c);
    g_config = c;
    WebHostAddress();
    NoticeAddress();
    OnlineConfigAddress();
    LiveInfoAddress();
    SsoPageAddress();
}

std::vector<Bytes> UpdateInfoSeeds() {
    auto block = [](std::initializer_list<const char*> entries, int32_t count) {
        Bytes b{0};  // sealed here
        Bytes plain(16, 0);
        std::memcpy(plain.data() + 4, "TVXUPD37", 8);
        for (int i = 0; i < 4; ++i) plain[12 + i] = uint8_t(uint32_t(count) >> (8 * i));
        for (const char* e : entries) plain.insert(plain.end(), e, e + std::strlen(e) + 1);
        b.insert(b.end(), plain.begin(), plain.end());
        return b;
    };
    Bytes asShipped{1};
    asShipped.insert(asShipped.end(), kDefaultUpdateBin, kDefaultUpdateBin + std::strlen(kDefaultUpdateBin));
    return {asShipped,
            block({"PFhttp://web.example/data", "AFhttp://news.example/notice.htm", "UBhttp://up.example/info",
                   "JFhttp://install.example/", "TFhttp://ticket.example/api", "LF127.0.0.1:8000", "xNunknown"},
                  7),
            block({"LBbackup.example:-1", "UFhttp://forced.example/"}, 2),
            block({"PF"}, 5)};
}

// ---- the API server's JSON replies, through a stand-in score library.

using SetReplyFn = void (*)(const char* text, size_t size);

SetReplyFn StandInReply() {
    static const SetReplyFn set = [] {
        SetScorewireLibraryPath(TOLVEX_FUZZ_SCOREWIRE);
        void* library = dlopen(TOLVEX_FUZZ_SCOREWIRE, RTLD_NOW | RTLD_LOCAL);
        auto fn = library ? reinterpret_cast<SetReplyFn>(dlsym(library, "TolvexFuzzSetReply")) : nullptr;
        if (!fn) std::abort();
        return fn;
    }();
    return set;
}

// The input is the reply's body; the team-match reader asks for it and reads it as its
// first call of a launch does.
void RunApiJson(const uint8_t* data, size_t size) {
    StandInReply()(reinterpret_cast<const char*>(data), size);
    g_teamMatchInfo = TeamMatchInfo();
    ResetTeamInfoCalls();
    std::strcpy(g_launchSessionId, "fuzz-session");
    FetchTeamInfo();
}

std::vector<Bytes> ApiJsonSeeds() {
    // The stand-in web server's API bodies: JSON inside the "data" string, and the replies
    // that carry no data.
    return {Text(R"({"code":0,"data":"{\"room_id\":4001,\"room_pwd\":-1,\"channel_svr_id\":115}"})"),
            Text(R"({"code":0,"data":"{\"user\":\"tester\",\"pwd\":\"tester\",\"round\":3}"})"),
            Text(R"({"code":0,"data":"{\"room_id\":\"4001\"}"})"), Text(R"({"code":1})"),
            Text(R"({"code":0,"data":"[{\"room_id\":[1,{\"a\":null}],\"x\":1.5e300}]"})")};
}

// ---- avacfg.xml.

// The input is the document as the download leaves it: its text up to the first NUL.
void RunAvatarXml(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    g_avatarConfig.clear();
    ParseAvatarConfig(std::string(text, strnlen(text, size)));
}

std::vector<Bytes> AvatarXmlSeeds() {
    return {SourceFile("stubs/web-server/site/avatar/avacfg.xml"),
            Text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AvatarCfg>\n"
                 "  <CharacterInfo Idx=\"60\" type=\"3\" desc=\"\" filename=\"faces\\hero.png\""
                 " url=\"http://pictures.example/60\" crc=\"4b956407\"/>\n"
                 "  <CharacterInfo Idx=\"61\" type=\"3\" desc=\"\" filename=\"faces\\x.png\" crc=\"ffffffff\"/>\n"
                 "</AvatarCfg>\n"),
            Text("<?xml version=\"1.0\" encoding=\"GBK\"?><AvatarCfg><Group><CharacterInfo Idx=\"-7\" type=\"0x3\" "
                 "filename=\"a/../b.png\" url=\"u\" crc=\"-1\"/></Group></AvatarCfg>")};
}

// ---- proxycfg.xml.

// Host names resolve without the network: a name of a letter and digits only to an
// address of its own, anything else fails.
bool FakeLookup(const char* name, std::string& dotted) {
    const size_t n = std::strlen(name);
    if (n == 0 || n > 40 || std::strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != n)
        return false;
    dotted = "10.1.0." + std::to_string(n);
    return true;
}

// The input is the file as the download wrote it; the list it gives is kept as the
// client's record of the last probe and read back, as the next login window does.
void RunProxyXml(const uint8_t* data, size_t size) {
    static ServerProber* prober = [] {
        SetHostLookup(&FakeLookup);
        auto* p = new ServerProber;
        p->SetFolder(ScratchFolder().string());
        return p;
    }();
    WriteFile(ScratchFolder() / kProxyConfigFile, data, size);
    std::srand(1);  // the shuffled candidate ports: the same for the same input
    ServerGroup groups[kServerListSize];
    groups[0].SetName("settings");
    groups[0].SetHost("10.0.0.1");
    groups[0].inUse = 1;
    prober->LoadProxyConfig(groups);
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        std::copy(std::begin(groups), std::end(groups), std::begin(g_serverList));
        g_selectedServerGroup = kServerListSize - 1;
    }
    if (prober->SaveScannedProxies(groups)) prober->LoadScannedProxies(groups);
}

std::vector<Bytes> ProxyXmlSeeds() {
    return {SourceFile("stubs/web-server/site/proxy/proxycfg.xml"),
            Text("<?xml version=\"1.0\"?><proxyservercfg>"
                 "<proxyserver><name>relay</name><ip>127.0.0.1</ip><port>8020</port><portbase>9000</portbase>"
                 "<scanstep>7</scanstep><scancount>30</scancount></proxyserver>"
                 "<proxyserver><name>named</name><ip>relay.example</ip><portbase>-5</portbase>"
                 "<scanstep>2147483647</scanstep><scancount>3</scancount></proxyserver>"
                 "<server><name>old</name><ip>10.0.0.1</ip><port>99999</port></server>"
                 "</proxyservercfg>")};
}

}  // namespace

TOLVEX_FUZZ_TARGET("update-info", RunUpdateInfo, UpdateInfoSeeds)
TOLVEX_FUZZ_TARGET("api-json", RunApiJson, ApiJsonSeeds)
TOLVEX_FUZZ_TARGET("avatar-xml", RunAvatarXml, AvatarXmlSeeds)
TOLVEX_FUZZ_TARGET("proxy-xml", RunProxyXml, ProxyXmlSeeds)

}  // namespace fuzz
