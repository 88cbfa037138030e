/*
 * Reads config.xml, and for a game a file under Config, into a ConfigData record, writes selected
 * fields back, and maps key names to numeric codes for bindings. Each value is taken from the
 * first element its path selects, or else from a built-in default. SaveConfig loads the existing
 * file and overwrites only elements that already exist, except three that it hands to
 * SetConfigNodeUtf8 when they are absent, so the file's layout survives a save. Text fields are
 * held in the ANSI code page and converted to and from UTF-8 at the file.
 */
#include "base/Config.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Paths.h"
#include "base/ConfigXml.h"
#include "base/Des.h"
#include "base/TextConv.h"
#include "base/UpdateInfo.h"

// UpdaterPath reads updaterPath from this record, not from a record passed in.
ConfigData g_config;

namespace {
// Atomic, so the hook can be set while another thread runs LoadConfig; null means nothing is
// called.
std::atomic<void (*)()> g_proxySettingsRead{nullptr};
}  // namespace

void SetProxySettingsReadHook(void (*hook)()) { g_proxySettingsRead.store(hook); }

// Both lookups scan rows in order. The entry at kKeyNameRows, with an empty name and code 255,
// ends the table and gives the code for unknown names. Many rows share "key_none" and 255, so a
// reverse lookup of 255 gives "key_none".
const KeyName KeyNameTable[kKeyNameRows + 1] = {
    {"key_a", 30}, {"key_b", 48}, {"key_c", 46}, {"key_d", 32}, {"key_e", 18}, {"key_f", 33},
    {"key_g", 34}, {"key_h", 35}, {"key_i", 23}, {"key_j", 36}, {"key_k", 37}, {"key_l", 38},
    {"key_m", 50}, {"key_n", 49}, {"key_o", 24}, {"key_p", 25}, {"key_q", 16}, {"key_r", 19},
    {"key_s", 31}, {"key_t", 20}, {"key_u", 22}, {"key_v", 47}, {"key_w", 17}, {"key_x", 45},
    {"key_y", 21}, {"key_z", 44},
    {"key_0", 11}, {"key_1", 2}, {"key_2", 3}, {"key_3", 4}, {"key_4", 5}, {"key_5", 6},
    {"key_6", 7}, {"key_7", 8}, {"key_8", 9}, {"key_9", 10},
    // rows 37 to 59
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_space", 57}, {"key_;", 39}, {"key_'", 40},
    {"key_none", 255}, {"key_none", 255},  // rows 63, 64
    {"key_,", 51}, {"key_.", 52}, {"key_/", 53},
    {"key_none", 255},  // row 68
    {"key_insert", 210}, {"key_del", 211}, {"key_home", 199}, {"key_end", 207},
    {"key_pgup", 201}, {"key_pgdn", 209}, {"key_left", 203}, {"key_right", 205},
    {"key_up", 200}, {"key_down", 208},
    {"key_pad0", 82}, {"key_pad1", 79}, {"key_pad2", 80}, {"key_pad3", 81}, {"key_pad4", 75},
    {"key_pad5", 76}, {"key_pad6", 77}, {"key_pad7", 71}, {"key_pad8", 72}, {"key_pad9", 73},
    {"key_pad*", 55}, {"key_pad-", 74}, {"key_pad+", 78}, {"key_pad.", 83},
    {"key_none", 255},  // row 93
    {"key_pad/", 181},
    // rows 95 to 103
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},
    {"key_none", 255},
    {"key_nmlk", 69},
    {"key_none", 255}, {"key_none", 255}, {"key_none", 255}, {"key_none", 255},  // 105 to 108
    {"joy_left", 224}, {"joy_right", 225}, {"joy_up", 226}, {"joy_down", 227},
    {"joy_btn1", 228}, {"joy_btn2", 229}, {"joy_btn3", 230}, {"joy_btn4", 231},
    {"joy_btn5", 232}, {"joy_btn6", 233}, {"joy_btn7", 234}, {"joy_btn8", 235},
    {"joy_btn9", 236}, {"joy_btn10", 237}, {"joy_btn11", 238}, {"joy_btn12", 239},
    {"joy_btn13", 240}, {"joy_btn14", 241}, {"joy_btn15", 242}, {"joy_btn16", 243},
    {"joy_start", 244},
    {"key_none", 255},  // row 130
    {"", 255},
};

// Example: "key_b" gives 48; an unknown name or null gives 255.
int32_t KeyCodeFromName(const char* name) {
    if (!name) return 255;
    for (int i = 0; i < kKeyNameRows; ++i)
        if (std::strcmp(KeyNameTable[i].name, name) == 0) return KeyNameTable[i].code;
    return KeyNameTable[kKeyNameRows].code;
}

// A code that no row holds, such as the -1 that ReadGameKeys puts in unbound slots, gives empty
// text.
const char* KeyNameFromCode(int32_t code) {
    for (int i = 0; i < kKeyNameRows; ++i)
        if (KeyNameTable[i].code == code) return KeyNameTable[i].name;
    return "";
}

void CreateConfigFolder() {
    std::error_code ec;
    // Created relative to the current directory. A failure is ignored here; the later loads and
    // saves report their own failures.
    std::filesystem::create_directories("Config", ec);
}

std::string UpdaterPath() {
    // strnlen, because the field may be full with no NUL.
    std::string configured(g_config.updaterPath, strnlen(g_config.updaterPath, sizeof g_config.updaterPath));
    // Example: an empty setting becomes "GUP", joined to the current directory; an absolute path
    // is returned as it stands.
    if (configured.empty()) configured = "GUP";
    const std::filesystem::path path(configured);
    if (path.is_absolute()) return path.string();
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    // An empty result when the current directory cannot be read or is over 2048 characters.
    if (ec || folder.string().size() > 2048) return std::string();
    return (folder / path).string();
}

namespace {

const char kConfigFile[] = "config.xml";
const char kGameTemplate[] = "Config/Empty.xml";

// "Config/<game>.xml" for a plain ROM name that fits 255 characters; empty otherwise.
std::string GameFilePath(const char* game) {
    // Example: "sf2" gives "Config/sf2.xml". A name refused by platform::IsPlainFileName gives an
    // empty path.
    if (!platform::IsPlainFileName(std::string(game))) return std::string();
    std::string path = std::string("Config/") + game + ".xml";
    return path.size() <= 255 ? path : std::string();
}

// UTF-8 from the file into a GBK field, cut at a character boundary.
template <size_t N>
void StoreText(char (&field)[N], const std::string& utf8) {
    WideToMulti(Utf8ToU16(utf8).c_str(), platform::kCodePageAnsi, field, N);
}

template <size_t N>
std::string FieldUtf8(const char (&field)[N]) {
    std::string gbk(field, strnlen(field, N));
    // Reads at most N bytes, so a full field with no NUL still converts.
    return U16ToUtf8(platform::BytesToUtf16(gbk.data(), gbk.size(), platform::kCodePageAnsi));
}

// Single values: the first element the key selects; a missing or unreadable value keeps
// the default.
void ReadBool(const ConfigDoc& doc, const char* key, uint8_t fallback, uint8_t* out) {
    std::optional<std::string> text = SelectText(doc, key);
    std::optional<bool> v = text ? ParseBool(*text) : std::nullopt;
    *out = v ? uint8_t(*v) : fallback;
}

void ReadInt(const ConfigDoc& doc, const char* key, int32_t fallback, int32_t* out) {
    std::optional<std::string> text = SelectText(doc, key);
    std::optional<int32_t> v = text ? ParseInt(*text) : std::nullopt;
    *out = v ? *v : fallback;
}

template <size_t N>
void ReadText(const ConfigDoc& doc, const char* key, char (&field)[N]) {
    std::optional<std::string> text = SelectText(doc, key);
    if (text) StoreText(field, *text);
}

// Clamps to 127 so the count fits int8_t.
int8_t ListCount(size_t n) { return int8_t(n > 127 ? 127 : n); }

void ReadServers(const ConfigDoc& doc, ConfigData* r) {
    // Defaults first, so every slot beyond the file's lists still holds the local host.
    std::strcpy(r->serverHost, "127.0.0.1");
    r->serverPort = 0;
    for (int i = 0; i < kConfigServers; ++i) {
        std::strcpy(r->serverIps[i], "127.0.0.1");
        std::strcpy(r->serverNames[i], "Local Host");
        r->serverPorts[i] = 0;
    }
    // The three lists pair by position, not by <server> element.
    std::vector<xmlNode*> ips = doc.Select("//serverconfig/server/ip");
    r->serverCount = ListCount(ips.size());
    for (size_t i = 0; i < ips.size() && i < kConfigServers; ++i) StoreText(r->serverIps[i], NodeText(ips[i]));
    // Takes the first ip, or the default when the file lists none.
    std::memcpy(r->serverHost, r->serverIps[0], sizeof r->serverHost);

    std::vector<xmlNode*> names = doc.Select("//serverconfig/server/name");
    r->serverCount = ListCount(names.size());
    for (size_t i = 0; i < names.size() && i < kConfigServers; ++i)
        StoreText(r->serverNames[i], NodeText(names[i]));

    std::vector<xmlNode*> ports = doc.Select("//serverconfig/server/port");
    // The count is set from each list in turn, so it ends as the number of port elements.
    // kConfigServers limits only the copying, not the count.
    r->serverCount = ListCount(ports.size());
    for (size_t i = 0; i < ports.size() && i < kConfigServers; ++i)
        r->serverPorts[i] = ParseInt(NodeText(ports[i])).value_or(0);
    r->serverPort = r->serverPorts[0];
}

void ReadProxy(const ConfigDoc& doc, ConfigData* r) {
    // The defaults are an empty name, the product proxy host, port -1, port base 700, scan step
    // 2000 and scan count 10.
    r->proxyName[0] = '\0';
    std::strcpy(r->proxyIp, kProductProxyHost);
    ReadText(doc, "//serverconfig/proxyserver/name", r->proxyName);
    ReadText(doc, "//serverconfig/proxyserver/ip", r->proxyIp);
    ReadInt(doc, "//serverconfig/proxyserver/port", -1, &r->proxyPort);
    ReadInt(doc, "//serverconfig/proxyserver/portbase", 700, &r->proxyPortBase);
    ReadInt(doc, "//serverconfig/proxyserver/scanstep", 2000, &r->proxyScanStep);
    ReadInt(doc, "//serverconfig/proxyserver/scancount", 10, &r->proxyScanCount);
}

// A DES key text; the built-in one when the file has none or an unusable one.
void ReadKey(const ConfigDoc& doc, const char* key, const char (&fallback)[17], char (&out)[17]) {
    std::optional<std::string> text = SelectText(doc, key);
    const bool usable = text && text->size() == 16 && DesSetKey(text->c_str()) == 0;
    std::memcpy(out, usable ? text->c_str() : fallback, sizeof out);
}

// A signing constant: 32 hexadecimal digits, else the built-in one.
void ReadSignKey(const ConfigDoc& doc, const char* key, const char (&fallback)[33], char (&out)[33]) {
    std::optional<std::string> text = SelectText(doc, key);
    const bool usable = text && text->size() == 32 &&
                        text->find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
    // Copies the 32 digits and the NUL.
    std::memcpy(out, usable ? text->c_str() : fallback, sizeof out);
}

void ReadGameKeys(const ConfigDoc& doc, ConfigData* r) {
    ReadBool(doc, "//uiconfig/usevidsmooth", 1, &r->usevidsmooth);
    ReadBool(doc, "//uiconfig/usedirectopt", 1, &r->usedirectopt);
    // -1 marks an unbound slot.
    for (int32_t& code : r->joyconfig) code = -1;
    // Every child of joyconfig, whatever its name, fills the next slot in document order.
    std::vector<xmlNode*> bindings = doc.Select("//gameconfig/joyconfig/*");
    for (size_t i = 0; i < bindings.size() && i < kConfigBindings; ++i)
        r->joyconfig[i] = KeyCodeFromName(NodeText(bindings[i]).c_str());
    for (ConfigHotkey& h : r->hotkeys) {
        h.button = 255;
        h.val = 0;
    }
    // Buttons and values pair by position, as the server lists do. A button name that is not in
    // the table becomes 255.
    std::vector<xmlNode*> buttons = doc.Select("//gameconfig/hotkeyconfig/hotkey/button");
    for (size_t i = 0; i < buttons.size() && i < kConfigHotkeys; ++i)
        r->hotkeys[i].button = KeyCodeFromName(NodeText(buttons[i]).c_str());
    std::vector<xmlNode*> vals = doc.Select("//gameconfig/hotkeyconfig/hotkey/val");
    for (size_t i = 0; i < vals.size() && i < kConfigHotkeys; ++i)
        r->hotkeys[i].val = ParseInt(NodeText(vals[i])).value_or(0);
}

// Writes into the first element the key selects; true when there was one.
bool WriteText(const ConfigDoc& doc, const char* key, const std::string& utf8) {
    xmlNode* node = doc.SelectFirst(key);
    if (node) SetNodeText(node, utf8);
    return node != nullptr;
}
// A missing element returns false and is not created.
bool WriteBool(const ConfigDoc& doc, const char* key, uint8_t v) { return WriteText(doc, key, v ? "1" : "0"); }
bool WriteInt(const ConfigDoc& doc, const char* key, int32_t v) { return WriteText(doc, key, std::to_string(v)); }

void WriteGameKeys(const ConfigDoc& doc, const ConfigData* r) {
    WriteBool(doc, "//uiconfig/usevidsmooth", r->usevidsmooth);
    WriteBool(doc, "//uiconfig/usedirectopt", r->usedirectopt);
    // Children past the 32 bindings are left as they are.
    std::vector<xmlNode*> bindings = doc.Select("//gameconfig/joyconfig/*");
    for (size_t i = 0; i < bindings.size() && i < kConfigBindings; ++i)
        SetNodeText(bindings[i], KeyNameFromCode(r->joyconfig[i]));
    std::vector<xmlNode*> buttons = doc.Select("//gameconfig/hotkeyconfig/hotkey/button");
    // Every button element is written; those beyond kConfigHotkeys are reset to "key_none", and
    // the matching values below are reset to 0.
    for (size_t i = 0; i < buttons.size(); ++i)
        SetNodeText(buttons[i], i < kConfigHotkeys ? KeyNameFromCode(r->hotkeys[i].button) : "key_none");
    std::vector<xmlNode*> vals = doc.Select("//gameconfig/hotkeyconfig/hotkey/val");
    for (size_t i = 0; i < vals.size(); ++i)
        SetNodeText(vals[i], std::to_string(i < kConfigHotkeys ? r->hotkeys[i].val : 0));
}

}  // namespace

// Returns 0, or -1 for a null record, an unreadable config.xml, or a game file that cannot be
// found or loaded.
int32_t LoadConfig(ConfigData* record, const char* game) {
    if (!record) return -1;
    // Zeroes the record, so any field not read below stays 0.
    std::memset(record, 0, sizeof *record);
    CreateConfigFolder();
    ConfigDoc doc;
    if (!doc.Load(kConfigFile)) return -1;

    ConfigData* r = record;
    ReadBool(doc, "//uiconfig/fullscreen", 1, &r->fullscreen);
    ReadBool(doc, "//uiconfig/usefilter", 1, &r->usefilter);
    ReadBool(doc, "//uiconfig/useopengl", 1, &r->useopengl);
    ReadBool(doc, "//uiconfig/useaudio", 1, &r->useaudio);
    std::optional<std::string> vol = SelectText(doc, "//uiconfig/audiovol");
    // 1.0 when the volume is missing or is not a number.
    r->audiovol = float(vol ? ParseDouble(*vol).value_or(1.0) : 1.0);
    ReadInt(doc, "//uiconfig/inputlag", 3, &r->inputlag);
    ReadBool(doc, "//uiconfig/disablewinscale", 0, &r->disablewinscale);
    ReadInt(doc, "//uiconfig/forceportbase", -1, &r->forceportbase);
    ReadInt(doc, "//uiconfig/uirectangle/winx", 112, &r->winx);
    ReadInt(doc, "//uiconfig/uirectangle/winy", 84, &r->winy);
    ReadInt(doc, "//uiconfig/uirectangle/winw", 800, &r->winw);
    ReadInt(doc, "//uiconfig/uirectangle/winh", 600, &r->winh);
    ReadInt(doc, "//uiconfig/uirectangle/x", 112, &r->x);
    ReadInt(doc, "//uiconfig/uirectangle/y", 84, &r->y);
    ReadInt(doc, "//uiconfig/uirectangle/w", 800, &r->w);
    ReadInt(doc, "//uiconfig/uirectangle/h", 600, &r->h);
    ReadServers(doc, r);
    ReadProxy(doc, r);
    // The hook runs once the proxy fields are filled and before the update settings are read.
    if (void (*hook)() = g_proxySettingsRead.load()) hook();
    ReadText(doc, "//updateconfig/announceurl", r->announceurl);
    ReadText(doc, "//updateconfig/updatebin", r->updatebin);
    ReadKey(doc, "//updateconfig/updatekey", kDefaultUpdateKey, r->updateKey);
    ReadKey(doc, "//uiconfig/savedloginkey", kDefaultSavedLoginKey, r->savedLoginKey);
    ReadText(doc, "//updateconfig/webhost", r->webHostUrl);
    ReadText(doc, "//updateconfig/idservice", r->idServiceUrl);
    ReadText(doc, "//updateconfig/liveinfo", r->liveInfoUrl);
    ReadText(doc, "//updateconfig/updater", r->updaterPath);
    ReadBool(doc, "//uiconfig/upnpmap", 0, &r->upnpmap);
    ReadText(doc, "//uiconfig/upnpgateway", r->upnpgateway);
    ReadSignKey(doc, "//updateconfig/webapikey", kDefaultWebApiSignKey, r->webApiSignKey);
    ReadSignKey(doc, "//updateconfig/ssokey", kDefaultSsoSignKey, r->ssoSignKey);
    ReadText(doc, "//uiconfig/browser", r->browserProgram);
    ReadText(doc, "//uiconfig/qzplatformicon", r->qzPlatformIcon);
    // DecodeUpdateInfo runs only when the file gives updatebin some text.
    if (r->updatebin[0]) DecodeUpdateInfo(r);

    if (game) {
        std::string path = GameFilePath(game);
        ConfigDoc gameDoc;
        // This failure comes after the record has been filled from config.xml, so the caller gets
        // -1 with those values in place.
        if (path.empty() || !gameDoc.Load(path)) return -1;
        ReadGameKeys(gameDoc, r);
    } else {
        // With no game, the bindings are read from config.xml itself.
        ReadGameKeys(doc, r);
    }
    return 0;
}

// Returns 1 when the record is null or config.xml cannot be loaded or saved, and -1 for a failure
// with the game file. Server lists, keys, addresses and the proxy values other than the port are
// not written back.
int32_t SaveConfig(const ConfigData* record, const char* game) {
    CreateConfigFolder();
    ConfigDoc doc;
    if (!record || !doc.Load(kConfigFile)) return 1;
    const ConfigData* r = record;
    WriteBool(doc, "//uiconfig/fullscreen", r->fullscreen);
    WriteBool(doc, "//uiconfig/usefilter", r->usefilter);
    WriteBool(doc, "//uiconfig/useopengl", r->useopengl);
    WriteBool(doc, "//uiconfig/useaudio", r->useaudio);
    WriteText(doc, "//uiconfig/audiovol", FormatDouble(double(r->audiovol)));
    WriteInt(doc, "//uiconfig/inputlag", r->inputlag);
    // An absent element goes to SetConfigNodeUtf8 under //uiconfig with its type name.
    if (!WriteBool(doc, "//uiconfig/disablewinscale", r->disablewinscale))
        SetConfigNodeUtf8("//uiconfig", "disablewinscale", "boolean", r->disablewinscale ? "1" : "0", doc.get());
    if (!WriteInt(doc, "//uiconfig/forceportbase", r->forceportbase))
        SetConfigNodeUtf8("//uiconfig", "forceportbase", "int", std::to_string(r->forceportbase).c_str(), doc.get());
    WriteInt(doc, "//uiconfig/uirectangle/winx", r->winx);
    WriteInt(doc, "//uiconfig/uirectangle/winy", r->winy);
    WriteInt(doc, "//uiconfig/uirectangle/winw", r->winw);
    WriteInt(doc, "//uiconfig/uirectangle/winh", r->winh);
    WriteInt(doc, "//uiconfig/uirectangle/x", r->x);
    WriteInt(doc, "//uiconfig/uirectangle/y", r->y);
    WriteInt(doc, "//uiconfig/uirectangle/w", r->w);
    WriteInt(doc, "//uiconfig/uirectangle/h", r->h);
    WriteInt(doc, "//serverconfig/proxyserver/port", r->proxyPort);
    // When the element exists it gets the record's value; when it is absent, kDefaultUpdateBin
    // goes to SetConfigNodeUtf8 instead of that value.
    if (!WriteText(doc, "//updateconfig/updatebin", FieldUtf8(r->updatebin)))
        SetConfigNodeUtf8("//updateconfig", "updatebin", "string", kDefaultUpdateBin, doc.get());

    if (!game) {
        WriteGameKeys(doc, r);
        return doc.Save(kConfigFile) ? 0 : 1;
    }
    // config.xml is saved before the game file is touched, so a failure below still leaves it
    // written.
    if (!doc.Save(kConfigFile)) return 1;
    std::string path = GameFilePath(game);
    if (path.empty()) return -1;
    std::error_code ec;
    // Copies the template only when the game file is missing. A copy error is ignored; a game file
    // that is still missing fails at the Load below.
    std::filesystem::copy_file(kGameTemplate, path, std::filesystem::copy_options::skip_existing, ec);
    ConfigDoc gameDoc;
    if (!gameDoc.Load(path)) return -1;
    WriteGameKeys(gameDoc, r);
    return gameDoc.Save(path) ? 0 : -1;
}
