/*
 * Tests the settings reader and writer: each fixture test writes XML text into a scratch folder,
 * calls LoadConfig or SaveConfig, and checks the ConfigData record or the saved document, read
 * back through ConfigDoc and XPath selects. The helpers build that text: Settings wraps a body in
 * the root element, and Server and Joy build the list elements. A null game name means config.xml.
 * A game name means a per-game file under Config/, which is made from the Config/Empty.xml
 * template. The fixture installs a hook that LoadConfig calls after the proxy settings. The last
 * test reads entity-declaring documents under an allocation budget from XmlBombs.h.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Config.h"
#include "base/ConfigMigrate.h"
#include "base/ConfigXml.h"
#include "base/TextConv.h"
#include "base/UpdateInfo.h"
#include "tests/support/ConfigTestUtil.h"
#include "tests/config/XmlBombs.h"

// The hook the program's login server list sets, recorded: LoadConfig calls it once the
// proxy settings are read, and it resolves the host in g_config.
static int g_proxyCalls = 0;
// Copy of the whole g_config taken inside the hook, so a test can see which fields were already
// read when the hook ran and which were filled later.
static ConfigData g_proxySeen;
// When non-null, the hook writes this text into g_config.proxyIp in place of a resolved address.
// SetUp resets it to null, and null leaves proxyIp as read.
static const char* g_proxyResolvesTo = nullptr;
// Reads and writes g_config, not the record passed to LoadConfig, so the proxy test has to load
// into g_config itself to see any effect. The call count lets that test require exactly one call
// per load.
static void RecordProxySettings() {
    ++g_proxyCalls;
    g_proxySeen = g_config;
    if (g_proxyResolvesTo) std::strcpy(g_config.proxyIp, g_proxyResolvesTo);
}

namespace {

using namespace cfgtest;

// The body goes before a trailing version element of 37 inside a root carrying the dt namespace.
// Settings("") therefore gives a well-formed file that holds nothing but the version.
std::string Settings(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">\n" +
           body + "<version dt:dt=\"int\">37</version>\n</TolVEXConfig>\n";
}

std::string Server(const std::string& ip, const std::string& name, const std::string& port) {
    std::string s = "<server>";
    if (!ip.empty()) s += "<ip dt:dt=\"string\">" + ip + "</ip>";
    if (!name.empty()) s += "<name dt:dt=\"string\">" + name + "</name>";
    if (!port.empty()) s += "<port dt:dt=\"int\">" + port + "</port>";
    return s + "</server>";
}

// The bindings are written as b0, b1, … in order. The tests compare them with joyconfig by
// position, so the loader is expected to fill the slots in document order.
std::string Joy(const std::vector<std::string>& names) {
    std::string s = "<gameconfig><joyconfig>";
    for (size_t i = 0; i < names.size(); ++i)
        s += "<b" + std::to_string(i) + " dt:dt=\"string\">" + names[i] + "</b" + std::to_string(i) + ">";
    return s + "</joyconfig></gameconfig>";
}

// Record texts are held in the platform ANSI code page. Going through UTF-16 to UTF-8 lets them be
// compared with u8 literals.
std::string Utf8(const char* gbk) { return U16ToUtf8(MultiToWide(gbk, platform::kCodePageAnsi)); }

// Checks every byte of the struct, padding included. Together with the 0x5A fill this proves that
// a failed load clears the whole record, not just the named fields.
bool IsAllZero(const ConfigData& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        if (p[i]) return false;
    return true;
}

// The hook is installed for each test and removed in TearDown, so no later test runs with it. The
// call counter and the forced address are reset first.
class Config : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        g_proxyCalls = 0;
        g_proxyResolvesTo = nullptr;
        SetProxySettingsReadHook(&RecordProxySettings);
    }
    void TearDown() override {
        SetProxySettingsReadHook(nullptr);
        ScratchFolder::TearDown();
    }
    ConfigData rec{};
};

// These are the values a load fills in for elements the file lacks. Both rectangles,
// winx/winy/winw/winh and x/y/w/h, default to 112, 84, 800, 600.
void ExpectBuiltInDefaults(const ConfigData& r) {
    EXPECT_EQ(r.fullscreen, 1);
    EXPECT_EQ(r.usefilter, 1);
    EXPECT_EQ(r.useopengl, 1);
    EXPECT_EQ(r.useaudio, 1);
    EXPECT_FLOAT_EQ(r.audiovol, 1.0f);
    EXPECT_EQ(r.inputlag, 3);
    EXPECT_EQ(r.disablewinscale, 0);
    EXPECT_EQ(r.forceportbase, -1);
    EXPECT_EQ(r.upnpmap, 0) << "no port mapping unless asked";
    EXPECT_STREQ(r.upnpgateway, "");
    const int32_t rect[] = {r.winx, r.winy, r.winw, r.winh, r.x, r.y, r.w, r.h};
    const int32_t want[] = {112, 84, 800, 600, 112, 84, 800, 600};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rect[i], want[i]) << i;
    EXPECT_EQ(r.usevidsmooth, 1);
    EXPECT_EQ(r.usedirectopt, 1);
}

TEST_F(Config, MissingOrBrokenFileFailsWithAZeroRecord) {
    // The 0x5A fill makes any byte the failing load leaves untouched show up in IsAllZero.
    std::memset(&rec, 0x5A, sizeof rec);
    EXPECT_EQ(LoadConfig(&rec, nullptr), -1);
    EXPECT_TRUE(IsAllZero(rec));
    // A save with no file returns 1, not -1, and neither call creates config.xml. The Config
    // folder is still present afterwards.
    EXPECT_EQ(SaveConfig(&rec, nullptr), 1);
    EXPECT_FALSE(fs::exists("config.xml"));  // neither creates the file
    EXPECT_TRUE(fs::is_directory("Config"));

    // The cases are: an empty file, an unclosed root, plain text, mismatched tags, and a lone
    // UTF-8 byte order mark. Each must fail to load, zero the record, refuse to save, and leave
    // the file byte for byte as written.
    for (const char* broken : {"", "<TolVEXConfig>", "not xml at all", "<a></b>", "\xEF\xBB\xBF"}) {
        WriteFile("config.xml", broken);
        std::memset(&rec, 0x5A, sizeof rec);
        EXPECT_EQ(LoadConfig(&rec, nullptr), -1) << broken;
        EXPECT_TRUE(IsAllZero(rec)) << broken;
        EXPECT_EQ(SaveConfig(&rec, nullptr), 1) << broken;
        EXPECT_EQ(ReadFile("config.xml"), broken);
    }
    // A null record fails the same way.
    EXPECT_EQ(LoadConfig(nullptr, nullptr), -1);
}

TEST_F(Config, EmptyFileGivesEveryDefault) {
    WriteFile("config.xml", Settings(""));
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    ExpectBuiltInDefaults(rec);
    EXPECT_EQ(rec.serverCount, 0);
    EXPECT_STREQ(rec.serverHost, "127.0.0.1");
    EXPECT_EQ(rec.serverPort, 0);
    for (int i = 0; i < kConfigServers; ++i) {
        EXPECT_STREQ(rec.serverIps[i], "127.0.0.1");
        EXPECT_STREQ(rec.serverNames[i], "Local Host");
        EXPECT_EQ(rec.serverPorts[i], 0);
    }
    EXPECT_STREQ(rec.proxyName, "");
    EXPECT_STREQ(rec.proxyIp, kProductProxyHost);
    EXPECT_EQ(rec.proxyPort, -1);
    EXPECT_EQ(rec.proxyPortBase, 700);
    EXPECT_EQ(rec.proxyScanStep, 2000);
    EXPECT_EQ(rec.proxyScanCount, 10);
    EXPECT_STREQ(rec.announceurl, "");
    EXPECT_STREQ(rec.updatebin, "");
    EXPECT_STREQ(rec.updateKey, kDefaultUpdateKey);
    // Not decoded: the update information stays as cleared by the load.
    EXPECT_EQ(rec.announceAltFlag, 0);
    EXPECT_EQ(rec.backupServerPort, 0);
    // Missing bindings load as -1, while missing hotkeys load as button 255 with value 0.
    for (int32_t code : rec.joyconfig) EXPECT_EQ(code, -1);
    for (const ConfigHotkey& h : rec.hotkeys) {
        EXPECT_EQ(h.button, 255);
        EXPECT_EQ(h.val, 0);
    }
}

// After clearing both fields in the record and saving, a reload returns the file's values. This
// shows the save leaves upnpmap and upnpgateway alone.
TEST_F(Config, PortMappingSettingsAreReadNeverWritten) {
    const std::string text = Settings("<uiconfig><upnpmap dt:dt=\"boolean\">1</upnpmap>"
                                      "<upnpgateway dt:dt=\"string\">http://127.0.0.1:5000/rootDesc.xml</upnpgateway>"
                                      "</uiconfig>");
    WriteFile("config.xml", text);
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.upnpmap, 1);
    EXPECT_STREQ(rec.upnpgateway, "http://127.0.0.1:5000/rootDesc.xml");
    rec.upnpmap = 0;
    rec.upnpgateway[0] = '\0';
    ASSERT_EQ(SaveConfig(&rec, nullptr), 0);
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.upnpmap, 1);
    EXPECT_STREQ(rec.upnpgateway, "http://127.0.0.1:5000/rootDesc.xml");
}

TEST_F(Config, ShippedFilesLoad) {
    // The shipped file differs from the built-in defaults (windowed mode, one server on port
    // 3000), so passing here shows the values come from the file.
    UseShippedFiles();
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.fullscreen, 0);
    EXPECT_FLOAT_EQ(rec.audiovol, 1.0f);
    EXPECT_EQ(rec.serverCount, 1);
    EXPECT_STREQ(rec.serverHost, "127.0.0.1");
    EXPECT_EQ(rec.serverPort, 3000);
    EXPECT_EQ(Utf8(rec.serverNames[0]), u8"本地服务器");
    EXPECT_EQ(Utf8(rec.proxyName), u8"默认服务器");
    // The shipped update information is valid and empty.
    EXPECT_EQ(rec.announceAltFlag, 'N');
    EXPECT_EQ(rec.backupServerPort, -1);
    EXPECT_EQ(rec.joyconfig[0], 17);   // key_w
    EXPECT_EQ(rec.joyconfig[11], 2);   // start: key_1
    EXPECT_EQ(rec.joyconfig[12], 6);   // coin: key_5
    EXPECT_EQ(rec.joyconfig[13], 255);
    ConfigData game{};
    // A per-game save followed by a per-game load must give back the record exactly; memcmp
    // compares every byte, padding included.
    ASSERT_EQ(SaveConfig(&rec, "kof97"), 0);
    ASSERT_EQ(LoadConfig(&game, "kof97"), 0);
    EXPECT_EQ(std::memcmp(&game, &rec, sizeof rec), 0);
}

// Ips and ports pair by server position, but names are collected only from servers that have one.
// For example, with names "One", absent, "Three", the names list is One, Three, then the default
// "Local Host" in slot 2. serverHost and serverPort come from the first server.
TEST_F(Config, ServerListsPairByPosition) {
    WriteFile("config.xml", Settings("<serverconfig>" + Server("10.0.0.1", "One", "4001") +
                                     Server("10.0.0.2", "", "4002") + Server("10.0.0.3", "Three", "4003") +
                                     "</serverconfig>"));
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.serverCount, 3);
    EXPECT_STREQ(rec.serverHost, "10.0.0.1");
    EXPECT_EQ(rec.serverPort, 4001);
    EXPECT_STREQ(rec.serverIps[2], "10.0.0.3");
    EXPECT_EQ(rec.serverPorts[2], 4003);
    // The second server has no name: "Three" moves up to position 1.
    EXPECT_STREQ(rec.serverNames[0], "One");
    EXPECT_STREQ(rec.serverNames[1], "Three");
    EXPECT_STREQ(rec.serverNames[2], "Local Host");
    for (int i = 3; i < kConfigServers; ++i) {
        EXPECT_STREQ(rec.serverIps[i], "127.0.0.1");
        EXPECT_STREQ(rec.serverNames[i], "Local Host");
        EXPECT_EQ(rec.serverPorts[i], 0);
    }
    // The group view names the same storage.
    EXPECT_EQ(rec.serverList.ports[1], 4002);
    EXPECT_STREQ(rec.serverList.names[0], "One");
}

TEST_F(Config, LongListsStopAtTheirFields) {
    // 140 servers, 40 bindings and 6 hotkeys are all more than the record's fields hold. The load
    // takes 16 servers, every binding slot and 4 hotkeys.
    std::string servers;
    for (int i = 0; i < 140; ++i) servers += Server("10.1.0." + std::to_string(i), "S", std::to_string(5000 + i));
    std::vector<std::string> joy(40, "key_a");
    std::string hotkeys = "<hotkeyconfig>";
    for (int i = 0; i < 6; ++i)
        hotkeys += "<hotkey><button>key_" + std::to_string(i) + "</button><val>" + std::to_string(1 << i) +
                   "</val></hotkey>";
    hotkeys += "</hotkeyconfig>";
    std::string game = Joy(joy);
    // The hotkeys go inside gameconfig, just before its closing tag, next to joyconfig.
    game.insert(game.find("</gameconfig>"), hotkeys);
    WriteFile("config.xml", Settings("<serverconfig>" + servers + "</serverconfig>" + game));
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.serverCount, 127);  // saturates; every user stops at 16 anyway
    EXPECT_STREQ(rec.serverIps[15], "10.1.0.15");
    // Every slot reads key_a, code 30. Bindings past the record's size are ignored on load.
    for (int32_t code : rec.joyconfig) EXPECT_EQ(code, 30);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rec.hotkeys[i].button, KeyCodeFromName(("key_" + std::to_string(i)).c_str()));
        EXPECT_EQ(rec.hotkeys[i].val, 1 << i);
    }
    // Saving: hotkeys past the fourth become "key_none" and 0; bindings past the 32nd stay.
    rec.joyconfig[0] = 203;
    ASSERT_EQ(SaveConfig(&rec, nullptr), 0);
    ConfigDoc doc;
    ASSERT_TRUE(doc.Load("config.xml"));
    // The saved document is read back with XPath, so the checks below see what was written rather
    // than what a reload would turn it into.
    auto buttons = doc.Select("//hotkey/button");
    auto vals = doc.Select("//hotkey/val");
    ASSERT_EQ(buttons.size(), 6u);
    EXPECT_EQ(NodeText(buttons[3]), "key_3");
    EXPECT_EQ(NodeText(buttons[4]), "key_none");
    EXPECT_EQ(NodeText(vals[4]), "0");
    EXPECT_EQ(NodeText(buttons[5]), "key_none");
    auto bindings = doc.Select("//joyconfig/*");
    ASSERT_EQ(bindings.size(), 40u);
    // Code 203 is written back as key_left, the name the key-name test pairs with it.
    EXPECT_EQ(NodeText(bindings[0]), "key_left");
    EXPECT_EQ(NodeText(bindings[39]), "key_a");
    // The server list is never written.
    EXPECT_EQ(doc.Select("//server").size(), 140u);
}

TEST_F(Config, KeyNamesLoadAndSave) {
    // The names test several cases: exact case, wrong case, empty, a joystick button, punctuation,
    // an unknown word, the explicit none, and a name with surrounding whitespace. The ninth slot
    // is absent from the file.
    WriteFile("config.xml", Settings(Joy({"key_left", "KEY_LEFT", "", "joy_btn16", "key_pad/", "nonsense",
                                          "key_none", " key_up\n"})));
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    // Only exact lower-case names match, and KEY_LEFT, empty and "nonsense" all load as 255. "
    // key_up\n" gives 200, so surrounding whitespace is trimmed. The ninth slot, absent from the
    // file, loads as -1.
    const int32_t want[] = {203, 255, 255, 243, 181, 255, 255, 200, -1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rec.joyconfig[i], want[i]) << i;
    rec.joyconfig[2] = -1;   // unset: written as an empty text
    rec.joyconfig[5] = 999;  // no row has it
    ASSERT_EQ(SaveConfig(&rec, nullptr), 0);
    ConfigDoc doc;
    ASSERT_TRUE(doc.Load("config.xml"));
    auto bindings = doc.Select("//gameconfig/joyconfig/*");
    // On save, 255 becomes key_none, while -1 and an unknown code such as 999 both become empty
    // text. The trimmed name is written without its whitespace.
    const char* names[] = {"key_left", "key_none", "", "joy_btn16", "key_pad/", "", "key_none", "key_up"};
    ASSERT_EQ(bindings.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(NodeText(bindings[i]), names[i]) << i;
    ConfigData again{};
    ASSERT_EQ(LoadConfig(&again, nullptr), 0);
    EXPECT_EQ(again.joyconfig[2], 255);  // the empty text loads as "no key"
    EXPECT_EQ(again.joyconfig[0], 203);
}

// The row after the last, KeyNameTable[kKeyNameRows], is a sentinel with an empty name and code
// 255. key_none fills several rows, so it is skipped in the check that every other name maps back
// from its code.
TEST(KeyNameTable, RowsAndLookups) {
    EXPECT_STREQ(KeyNameTable[0].name, "key_a");
    EXPECT_STREQ(KeyNameTable[36].name, "key_none");   // row 37
    EXPECT_STREQ(KeyNameTable[59].name, "key_space");  // row 60
    EXPECT_STREQ(KeyNameTable[67].name, "key_none");   // row 68
    EXPECT_STREQ(KeyNameTable[68].name, "key_insert");
    EXPECT_STREQ(KeyNameTable[93].name, "key_pad/");
    EXPECT_STREQ(KeyNameTable[103].name, "key_nmlk");
    EXPECT_STREQ(KeyNameTable[108].name, "joy_left");
    EXPECT_STREQ(KeyNameTable[128].name, "joy_start");
    EXPECT_EQ(KeyNameTable[128].code, 244);
    EXPECT_STREQ(KeyNameTable[129].name, "key_none");
    EXPECT_STREQ(KeyNameTable[kKeyNameRows].name, "");
    EXPECT_EQ(KeyNameTable[kKeyNameRows].code, 255);
    // Every name but "key_none" is unique and maps back to its own code.
    for (int i = 0; i < kKeyNameRows; ++i) {
        if (std::strcmp(KeyNameTable[i].name, "key_none") == 0) continue;
        EXPECT_STREQ(KeyNameFromCode(KeyNameTable[i].code), KeyNameTable[i].name);
    }
    EXPECT_STREQ(KeyNameFromCode(255), "key_none");
    EXPECT_STREQ(KeyNameFromCode(-1), "");
    EXPECT_EQ(KeyCodeFromName(nullptr), 255);
    // joy_btn1 to joy_btn16 map to consecutive codes 228 to 243.
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(KeyCodeFromName(("joy_btn" + std::to_string(i)).c_str()), 227 + i);
}

// Missing elements stay missing on save, except three: disablewinscale and forceportbase under an
// existing uiconfig, and updatebin under an existing updateconfig. fullscreen, winx and
// usevidsmooth are not added even though the record changed them.
TEST_F(Config, SaveWritesOnlyWhatExistsAndTheThreeItCreates) {
    WriteFile("config.xml", Settings("<uiconfig><useaudio dt:dt=\"boolean\">1</useaudio></uiconfig>"
                                     "<updateconfig/>"));
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    rec.useaudio = 0;
    rec.fullscreen = 0;
    rec.disablewinscale = 1;
    rec.forceportbase = 6000;
    rec.winx = 5;
    std::strcpy(rec.updatebin, "record text");
    ASSERT_EQ(SaveConfig(&rec, nullptr), 0);
    ConfigDoc doc;
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(*SelectText(doc, "//uiconfig/useaudio"), "0");
    EXPECT_EQ(doc.SelectFirst("//fullscreen"), nullptr);
    EXPECT_EQ(doc.SelectFirst("//winx"), nullptr);
    EXPECT_EQ(doc.SelectFirst("//usevidsmooth"), nullptr);
    EXPECT_EQ(*SelectText(doc, "//uiconfig/disablewinscale"), "1");
    EXPECT_EQ(*SelectText(doc, "//uiconfig/forceportbase"), "6000");
    // A missing updatebin is created with the built-in default, not the record's text.
    EXPECT_EQ(*SelectText(doc, "//updateconfig/updatebin"), kDefaultUpdateBin);
    // Created elements carry their type in the data-types namespace.
    xmlNode* node = doc.SelectFirst("//uiconfig/disablewinscale");
    // The dt attribute is looked up by namespace URI, not by prefix.
    xmlChar* type = xmlGetNsProp(node, BAD_CAST "dt", BAD_CAST kDataTypesNs);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(type), "boolean");
    xmlFree(type);

    // The second save finds them and writes the record's values.
    rec.disablewinscale = 0;
    ASSERT_EQ(SaveConfig(&rec, nullptr), 0);
    ASSERT_TRUE(doc.Load("config.xml"));
    // The second save updates the created element rather than appending another, so exactly one
    // disablewinscale exists.
    EXPECT_EQ(doc.Select("//disablewinscale").size(), 1u);
    EXPECT_EQ(*SelectText(doc, "//uiconfig/disablewinscale"), "0");
    EXPECT_EQ(*SelectText(doc, "//updateconfig/updatebin"), "record text");
    // No updateconfig at all: nothing to create it under.
    WriteFile("config.xml", Settings(""));
    ASSERT_EQ(SaveConfig(&rec, nullptr), 0);
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(doc.SelectFirst("//updatebin"), nullptr);
    EXPECT_EQ(doc.SelectFirst("//disablewinscale"), nullptr);
}

TEST_F(Config, SaveThenLoadRoundTrip) {
    UseShippedFiles();
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    ConfigData edited = rec;
    edited.fullscreen = 1;
    edited.usefilter = 0;
    edited.useopengl = 0;
    edited.useaudio = 0;
    edited.audiovol = 0.37f;
    edited.inputlag = 6;
    edited.disablewinscale = 1;
    edited.forceportbase = -2;
    edited.usevidsmooth = 0;
    edited.usedirectopt = 0;
    edited.winx = -20, edited.winy = 30, edited.winw = 1024, edited.winh = 768;
    edited.x = 1, edited.y = 2, edited.w = 3, edited.h = 4;
    edited.proxyPort = 2700;
    // Every seventh table row gives codes spread over the table, with the row index wrapping at
    // kKeyNameRows.
    for (int i = 0; i < kConfigBindings; ++i) edited.joyconfig[i] = KeyNameTable[(i * 7) % kKeyNameRows].code;
    edited.joyconfig[31] = -1;
    edited.hotkeys[0] = {203, 0x30};
    // A hotkey value of -1 must come back unchanged.
    edited.hotkeys[3] = {244, -1};
    ASSERT_EQ(SaveConfig(&edited, nullptr), 0);
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);

    edited.joyconfig[31] = 255;  // an unset binding comes back as "no key"
#define SAME(f) EXPECT_EQ(rec.f, edited.f) << #f
    SAME(fullscreen); SAME(usefilter); SAME(useopengl); SAME(useaudio); SAME(audiovol);
    SAME(inputlag); SAME(disablewinscale); SAME(forceportbase); SAME(usevidsmooth); SAME(usedirectopt);
    SAME(winx); SAME(winy); SAME(winw); SAME(winh); SAME(x); SAME(y); SAME(w); SAME(h); SAME(proxyPort);
    for (int i = 0; i < kConfigBindings; ++i) SAME(joyconfig[i]);
    for (int i = 0; i < kConfigHotkeys; ++i) {
        SAME(hotkeys[i].button);
        SAME(hotkeys[i].val);
    }
#undef SAME
    // After the field checks, memcmp confirms that no other byte of the record changed through the
    // round trip.
    EXPECT_EQ(std::memcmp(&rec, &edited, sizeof rec), 0);
}

TEST_F(Config, PerGameFileFromTheTemplate) {
    UseShippedFiles();
    ConfigData base{};
    ASSERT_EQ(LoadConfig(&base, nullptr), 0);
    // No file for the game yet: the common values are there, the per-game ones zero.
    std::memset(&rec, 0x5A, sizeof rec);
    EXPECT_EQ(LoadConfig(&rec, "kof98"), -1);
    EXPECT_EQ(rec.inputlag, base.inputlag);
    EXPECT_EQ(rec.serverPort, base.serverPort);
    EXPECT_EQ(rec.usevidsmooth, 0);
    EXPECT_EQ(rec.usedirectopt, 0);
    for (int32_t code : rec.joyconfig) EXPECT_EQ(code, 0);
    EXPECT_EQ(rec.hotkeys[0].button, 0);

    ConfigData mine = base;
    mine.joyconfig[4] = 57;  // button 1 on the space bar for this game only
    mine.usedirectopt = 0;
    mine.inputlag = 5;
    // A per-game save splits the record: bindings and usedirectopt go to Config/kof98.xml, which
    // is created from the template, while inputlag goes to config.xml.
    ASSERT_EQ(SaveConfig(&mine, "kof98"), 0);
    ASSERT_TRUE(fs::exists("Config/kof98.xml"));
    ASSERT_EQ(LoadConfig(&rec, "kof98"), 0);
    EXPECT_EQ(rec.joyconfig[4], 57);
    EXPECT_EQ(rec.usedirectopt, 0);
    EXPECT_EQ(rec.inputlag, 5);  // the common settings went to config.xml
    // config.xml's own bindings were not touched by the per-game save.
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.joyconfig[4], base.joyconfig[4]);
    EXPECT_EQ(rec.usedirectopt, 1);

    // An existing per-game file is not replaced by the template.
    mine.joyconfig[5] = 44;  // key_z
    // The second save writes into the existing game file, so both the earlier binding and the new
    // one are there.
    ASSERT_EQ(SaveConfig(&mine, "kof98"), 0);
    ASSERT_EQ(LoadConfig(&rec, "kof98"), 0);
    EXPECT_EQ(rec.joyconfig[4], 57);
    EXPECT_EQ(rec.joyconfig[5], 44);
}

TEST_F(Config, PerGameFailures) {
    UseShippedFiles();
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    // Names that would leave the Config folder, or do not fit its path.
    for (const char* bad : {"../config", "a/b", "..", "", "x\\y"}) {
        EXPECT_EQ(LoadConfig(&rec, bad), -1) << bad;
        EXPECT_EQ(SaveConfig(&rec, bad), -1) << bad;
    }
    // A 260-character name does not fit the path, so the save fails.
    EXPECT_EQ(SaveConfig(&rec, std::string(260, 'k').c_str()), -1);
    EXPECT_FALSE(fs::exists("config.xml.xml"));
    // Without the template the per-game save fails, after config.xml was saved.
    fs::remove("Config/Empty.xml");
    rec.inputlag = 1;
    // config.xml is saved first, so with the template gone, inputlag 1 persists even though the
    // call returns -1 and no game file appears.
    EXPECT_EQ(SaveConfig(&rec, "mslug"), -1);
    EXPECT_FALSE(fs::exists("Config/mslug.xml"));
    ConfigData again{};
    ASSERT_EQ(LoadConfig(&again, nullptr), 0);
    EXPECT_EQ(again.inputlag, 1);
}

TEST_F(Config, UnreadableValuesKeepTheirDefaults) {
    WriteFile("config.xml",
              Settings("<uiconfig><fullscreen dt:dt=\"boolean\">maybe</fullscreen>"
                       "<useaudio dt:dt=\"boolean\">false</useaudio>"
                       "<usefilter>0</usefilter>"
                       "<audiovol dt:dt=\"r8\">nan</audiovol>"
                       "<inputlag dt:dt=\"int\">99999999999</inputlag>"
                       "<forceportbase dt:dt=\"int\"> +513 </forceportbase>"
                       "<uirectangle><winx dt:dt=\"int\">-7</winx><winy dt:dt=\"int\">1.5</winy>"
                       "<winw dt:dt=\"int\"></winw></uirectangle></uiconfig>"
                       "<serverconfig>" + Server("h", "n", "port") + "</serverconfig>"));
    // A value that cannot be read keeps its default. "maybe" leaves fullscreen at 1 and "nan"
    // leaves audiovol at 1.0. An int that overflows leaves inputlag at 3, "1.5" leaves winy at 84,
    // and empty text leaves winw at 800. In contrast, "false" reads as 0, and " +513 " reads as
    // 513 despite the spaces and plus sign.
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.fullscreen, 1);
    EXPECT_EQ(rec.useaudio, 0);
    EXPECT_EQ(rec.usefilter, 0);  // an element without its type reads as its field's type
    EXPECT_FLOAT_EQ(rec.audiovol, 1.0f);
    EXPECT_EQ(rec.inputlag, 3);
    EXPECT_EQ(rec.forceportbase, 513);
    EXPECT_EQ(rec.winx, -7);  // taken as stored, no range
    EXPECT_EQ(rec.winy, 84);
    EXPECT_EQ(rec.winw, 800);
    // A server still counts when its port text is unreadable; its port stays 0.
    EXPECT_EQ(rec.serverCount, 1);
    EXPECT_EQ(rec.serverPort, 0);
}

TEST_F(Config, TextsAreGbkAndCutToTheirFields) {
    WriteFile("config.xml",
              Settings("<serverconfig><proxyserver><name dt:dt=\"string\">" + std::string(u8"电信代理") +
                       "</name><ip dt:dt=\"string\">" + std::string(300, 'h') + "</ip></proxyserver>"
                       "</serverconfig><updateconfig><announceurl>" + std::string(200, 'a') +
                       std::string(u8"公告") + std::string(2000, 'b') + "</announceurl>"
                       "<updatebin>" + std::string(1022, 'c') + std::string(u8"中") + "</updatebin>"
                       "</updateconfig>"));
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(Utf8(rec.proxyName), u8"电信代理");
    // Texts are converted to GBK and cut to fit. The 300-character ip keeps 127 bytes. The 200 + 4
    // + 2000 byte announceurl keeps 1023.
    EXPECT_EQ(std::strlen(rec.proxyName), 8u);  // two bytes a character in GBK
    EXPECT_EQ(std::strlen(rec.proxyIp), 127u);
    EXPECT_EQ(std::strlen(rec.announceurl), 1023u);
    // 1022 bytes leave no room for a whole two-byte character: cut before it.
    std::string bin(rec.updatebin);
    EXPECT_EQ(bin.size(), 1022u);
}

TEST_F(Config, ProxyGoesToTheLoginWindowsListAfterItIsRead) {
    WriteFile("config.xml",
              Settings("<serverconfig><proxyserver><name>P</name><ip dt:dt=\"string\">proxy.host</ip>"
                       "<port dt:dt=\"int\">2700</port><scancount dt:dt=\"int\">3</scancount>"
                       "</proxyserver></serverconfig><updateconfig><announceurl>http://a/</announceurl>"
                       "</updateconfig>"));
    g_proxyResolvesTo = "192.0.2.7";
    // The load goes into g_config because the hook reads g_config.
    ASSERT_EQ(LoadConfig(&g_config, nullptr), 0);
    EXPECT_EQ(g_proxyCalls, 1);
    EXPECT_STREQ(g_proxySeen.proxyIp, "proxy.host");
    EXPECT_EQ(g_proxySeen.proxyConfig.port, 2700);
    EXPECT_EQ(g_proxySeen.proxyScanCount, 3);
    EXPECT_EQ(g_proxySeen.proxyPortBase, 700);
    // When the hook runs, the proxy fields are set and the port base still holds its default of
    // 700. The announce URL is still empty because it is read after the proxy.
    EXPECT_STREQ(g_proxySeen.announceurl, "");  // read after the proxy
    // The address the hook wrote survives the rest of the load.
    EXPECT_STREQ(g_config.proxyIp, "192.0.2.7");
    EXPECT_STREQ(g_config.announceurl, "http://a/");
    // g_config is cleared so later tests do not inherit this load.
    g_config = ConfigData{};
}

TEST_F(Config, SetConfigNodeAppendsTypedElements) {
    WriteFile("config.xml", "<Root xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><a/><a/></Root>");
    ConfigDoc doc;
    ASSERT_TRUE(doc.Load("config.xml"));
    // Only the first match of //a gets the new child; the second a stays empty in the expected
    // text. A null type gives no dt attribute, and a null value gives an empty element.
    EXPECT_EQ(SetConfigNode(u"//a", u"n", u"int", u"-5", doc.get()), 0);
    EXPECT_EQ(SetConfigNode(u"//a", u"plain", nullptr, nullptr, doc.get()), 0);
    // A path with no match, or a name that is not a valid element name, returns 1.
    EXPECT_EQ(SetConfigNode(u"//missing", u"n", u"int", u"1", doc.get()), 1);
    EXPECT_EQ(SetConfigNode(u"//a", u"bad name", nullptr, nullptr, doc.get()), 1);
    // The text is escaped when saved.
    EXPECT_EQ(SetConfigNode(u"/Root", u"t", u"string", u"a&b<c 中", doc.get()), 0);
    ASSERT_TRUE(doc.Save("config.xml"));
    EXPECT_EQ(Canonical(ReadFile("config.xml")),
              Canonical("<Root xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><a><n dt:dt=\"int\">-5</n>"
                        "<plain/></a><a/><t dt:dt=\"string\">a&amp;b&lt;c " + std::string(u8"中") +
                        "</t></Root>"));
    // Without the prefix bound above it, the new element declares it itself.
    WriteFile("config.xml", "<Root><a/></Root>");
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(SetConfigNode(u"//a", u"n", u"boolean", u"1", doc.get()), 0);
    ASSERT_TRUE(doc.Save("config.xml"));
    EXPECT_EQ(Canonical(ReadFile("config.xml")),
              Canonical("<Root><a><n xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"boolean\">1</n>"
                        "</a></Root>"));
}

TEST_F(Config, FilesOfOtherEncodingsKeepThem) {
    // A GBK file reads the same and is written back in GBK.
    std::string gbkName = WideToMulti(u"电信", platform::kCodePageGbk);
    // The encoding declaration sets how the file is read and how it is saved: the GBK name loads
    // byte for byte as stored and is found unchanged in the saved file.
    WriteFile("config.xml", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
                            "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><serverconfig>"
                            "<proxyserver><name>" + gbkName + "</name><port dt:dt=\"int\">1</port>"
                            "</proxyserver></serverconfig></TolVEXConfig>");
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(std::string(rec.proxyName), gbkName);
    rec.proxyPort = 9;
    ASSERT_EQ(SaveConfig(&rec, nullptr), 0);
    std::string saved = ReadFile("config.xml");
    EXPECT_NE(saved.find("encoding=\"GBK\""), std::string::npos);
    EXPECT_NE(saved.find(gbkName), std::string::npos);
    EXPECT_NE(saved.find(">9<"), std::string::npos);
}

// Settings that declare entities are malformed: every reader refuses them (the start-up
// shows its settings error), the file stays as it was, and reading costs what the file
// holds, not what its references stand for.
TEST_F(Config, EntityFanOutsAreRefusedWithinASmallBudget) {
    for (const xmlbomb::Bomb& bomb : xmlbomb::Bombs()) {
        SCOPED_TRACE(bomb.what);
        const std::string file = xmlbomb::Document(
            bomb, "TolVEXConfig",
            "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><serverconfig>"
            "<server><ip dt:dt=\"string\">{}</ip></server><proxyserver><name dt:dt=\"string\">{}</name>"
            "</proxyserver></serverconfig><updateconfig><announceurl>{}</announceurl></updateconfig>"
            "<version dt:dt=\"int\">12</version></TolVEXConfig>");
        WriteFile("config.xml", file);
        WriteFile("Config/g.xml", file);
        // The budget covers every libxml2 allocation made by the calls below, the raw parse
        // included, until the loop iteration ends.
        xmlbomb::AllocationBudget budget(xmlbomb::kReadBudget);
        // Migration, load and save all refuse the document. Both ConfigDoc entry points fail as
        // well.
        EXPECT_EQ(MigrateConfig(kConfigVersion), 1);
        EXPECT_EQ(LoadConfig(&rec, nullptr), -1);
        EXPECT_EQ(SaveConfig(&rec, nullptr), 1);
        ConfigDoc doc;
        EXPECT_FALSE(doc.LoadMemory(file.data(), file.size()));
        EXPECT_FALSE(doc.Load("Config/g.xml"));
        // A document parsed elsewhere: its references are not followed either.
        xmlDoc* raw = xmlReadMemory(file.data(), int(file.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ASSERT_NE(raw, nullptr);
        EXPECT_LE(NodeText(xmlDocGetRootElement(raw)).size(), file.size());
        xmlFreeDoc(raw);
        EXPECT_FALSE(budget.Exceeded()) << budget.Used() << " bytes for " << bomb.expanded << " expanded";
        // The refusals leave config.xml byte for byte as written.
        EXPECT_EQ(ReadFile("config.xml"), file);
    }
    // The same document without the declarations still reads: only they are refused.
    WriteFile("config.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE TolVEXConfig>\n"
                            "<TolVEXConfig><uiconfig><inputlag>5</inputlag></uiconfig></TolVEXConfig>");
    ASSERT_EQ(LoadConfig(&rec, nullptr), 0);
    EXPECT_EQ(rec.inputlag, 5);
}

}  // namespace
