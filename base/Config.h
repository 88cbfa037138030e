// The settings record and its files.
//
// "config.xml" in the program's folder holds every setting; "Config/<game>.xml", made from
// "Config/Empty.xml", holds a game's own bindings and options. Values are typed XML
// elements (dt:dt of the XML data-types namespace) found by XPath keys that start with
// "//", so the root's name does not matter. A missing element gives its default.
//
// Texts in the record are NUL-terminated GBK (the "ANSI" page); the sizes include the NUL.
// The record is plain data: windows copy it whole.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

// Layout version of the settings file this program writes (see ConfigMigrate.h).
constexpr int32_t kConfigVersion = 37;

constexpr int kConfigServers = 16;
constexpr int kConfigBindings = 32;
constexpr int kConfigHotkeys = 4;
constexpr int kConfigHostSize = 128;
constexpr int kConfigUrlSize = 1024;

// The built-in key of the update information; "//updateconfig/updatekey" replaces it.
constexpr char kDefaultUpdateKey[] = "4627380154726831";
// The built-in key of the saved login file; "//uiconfig/savedloginkey" replaces it.
constexpr char kDefaultSavedLoginKey[] = "7342068253917460";
// The signing constants of the live-information queries ("//updateconfig/webapikey") and
// of the single-sign-on page's links ("//updateconfig/ssokey"): 32 upper-case hexadecimal
// digits each, equal to what the endpoints check.
constexpr char kDefaultWebApiSignKey[] = "5D41402ABC4B2A76B9719D911017C592";
constexpr char kDefaultSsoSignKey[] = "7D793037A0760186574B0282F2F435E7";

struct ConfigHotkey {
    int32_t button;  // key code
    int32_t val;     // input mask the key adds
};

// Group views of runs of fields, under the names other modules know them by. Each shares
// its storage with the single fields of ConfigData (same types, same order).
struct ConfigServerList {
    char ips[kConfigServers][kConfigHostSize];
    char names[kConfigServers][kConfigHostSize];
    int32_t ports[kConfigServers];
};
struct ConfigRect {
    int32_t x, y, w, h;
};
struct ConfigProxy {
    char name[kConfigHostSize];
    char ip[kConfigHostSize];
    int32_t port, portbase, scanstep, scancount;
};
struct ConfigAltUrl {
    char url[kConfigUrlSize];
    uint8_t flag;
};
struct ConfigBackupServer {
    char host[kConfigHostSize];
    int32_t port;
    uint8_t flag;
};

struct ConfigData {
    uint8_t fullscreen;
    uint8_t useopengl;
    uint8_t usefilter;   // 2x filter of the game picture
    uint8_t useaudio;
    float audiovol;      // 0.0 to 1.0
    int32_t inputlag;    // input delay of network games, frames
    uint8_t disablewinscale;
    int32_t forceportbase;  // -1 default ports, -2 no fixed port, else the first of two
    uint8_t usevidsmooth;   // per game
    uint8_t usedirectopt;   // per game: diagonal assist
    int8_t serverCount;     // number of `port` elements read (can exceed 16; saturates at 127)
    char serverHost[kConfigHostSize];  // login server in use
    int32_t serverPort;
    union {
        struct {
            char serverIps[kConfigServers][kConfigHostSize];
            char serverNames[kConfigServers][kConfigHostSize];
            int32_t serverPorts[kConfigServers];
        };
        ConfigServerList serverList;
    };
    int32_t joyconfig[kConfigBindings];  // key code of binding i (bit i of the input word); -1 unset
    ConfigHotkey hotkeys[kConfigHotkeys];
    union {
        struct { int32_t winx, winy, winw, winh; };
        ConfigRect lobbyRect;  // main window outside games
    };
    union {
        struct { int32_t x, y, w, h; };
        ConfigRect gameRect;  // main window during games
    };
    union {
        struct {
            char proxyName[kConfigHostSize];
            char proxyIp[kConfigHostSize];
            int32_t proxyPort;  // -1 none known yet
            int32_t proxyPortBase;
            int32_t proxyScanStep;
            int32_t proxyScanCount;
        };
        ConfigProxy proxyConfig;
    };
    char announceurl[kConfigUrlSize];
    // Update information (UpdateInfo.h): written by DecodeUpdateInfo only, updatebin excepted.
    char updateInfoUrlForced[kConfigUrlSize];  // letter U, flag F
    char updatebin[kConfigUrlSize];            // Base64 of the enciphered block
    union {
        struct {
            char announceAltUrl[kConfigUrlSize];  // letter A
            uint8_t announceAltFlag;              // 'F', 'B', 'N' or 0
        };
        ConfigAltUrl announceAlt;
    };
    char updateInfoUrlAlt[kConfigUrlSize];  // letter U, other flags
    uint8_t updateInfoUrlFlag;
    union {
        struct {
            char backupServerHost[kConfigHostSize];  // letter L
            int32_t backupServerPort;                // -1 none
            uint8_t backupServerFlag;
        };
        ConfigBackupServer backupServer;
    };
    char webBaseUrl[kConfigUrlSize];      // letter P
    char installInfoUrl[kConfigUrlSize];  // letter J
    char ticketApiUrl[kConfigUrlSize];    // letter T
    // Key text of the update information (and of the login window's hidden text). Read from
    // the file, never written back, never logged.
    char updateKey[17];
    // Key text of the saved login file "User.dat", read like updateKey.
    char savedLoginKey[17];
    // The product's web services (web/WebEndpoints.h): the web host, the ID service and the
    // live-information endpoint. Read from "//updateconfig/webhost", ".../idservice" and
    // ".../liveinfo", never written; empty when the key is missing (the built-in addresses
    // then serve).
    char webHostUrl[kConfigUrlSize];
    char idServiceUrl[kConfigUrlSize];
    char liveInfoUrl[kConfigUrlSize];
    // The updater program (UpdaterPath below), relative to the program's
    // folder or absolute; read from "//updateconfig/updater", never written; empty means
    // "GUP" beside the program.
    char updaterPath[kConfigUrlSize];
    // Port mapping on the home router (net/Upnp.h), read from "//uiconfig/upnpmap" (0, the
    // default: no mapping) and "//uiconfig/upnpgateway" (a gateway's description address,
    // which skips discovery; empty: discover), never written.
    uint8_t upnpmap;
    char upnpgateway[kConfigUrlSize];
    // Signing constants of the web pages opened with a login ticket (web/WebApiClient.h):
    // read like updateKey (a value that is not 32 hexadecimal digits keeps the default),
    // never written, never logged.
    char webApiSignKey[33];
    char ssoSignKey[33];
    // The web browser program ("//uiconfig/browser"): a path or a name looked up in PATH;
    // empty means xdg-open. Never written.
    char browserProgram[kConfigUrlSize];
    // The icon file of the maker's game platform, as its installer records it
    // ("//uiconfig/qzplatformicon"); empty while it is not installed. Never written.
    char qzPlatformIcon[kConfigUrlSize];
};
static_assert(std::is_trivially_copyable<ConfigData>::value, "windows copy the record whole");
static_assert(sizeof(ConfigServerList) == sizeof(ConfigData::serverList), "group view");

extern ConfigData g_config;

// Reads "config.xml" into record (cleared first), then with a game the per-game keys from
// "Config/<game>.xml" (game: ROM name, UTF-8), without one from "config.xml". 0 loaded;
// -1 when "config.xml" is missing or unreadable (record all zero) or the game's file is
// (record holds the "config.xml" values, per-game fields zero).
int32_t LoadConfig(ConfigData* record, const char* game);
// What LoadConfig calls once the proxy settings are read: the program's login server list
// takes the configured proxy (and resolves its host in g_config). None until one is set.
void SetProxySettingsReadHook(void (*hook)());

// Writes the user's settings back into "config.xml" and the per-game keys into the game's
// file (created from "Config/Empty.xml" when missing) or, without a game, into
// "config.xml". 0 saved; 1 when "config.xml" cannot be loaded; -1 when the game's file
// cannot be made or loaded ("config.xml" is saved by then).
int32_t SaveConfig(const ConfigData* record, const char* game);

// Creates the "Config" folder in the working folder; failures are ignored.
void CreateConfigFolder();

// The updater program: g_config's updaterPath ("GUP" when empty), relative to the working
// folder (the program's folder) unless absolute. Empty when the working folder cannot be
// read.
std::string UpdaterPath();

// Names of key codes in the settings files: 130 rows, then an end row {"", 255}. Codes are
// DirectInput scan codes, 224 to 244 joystick items, 255 none.
struct KeyName {
    const char* name;
    uint8_t code;
};
constexpr int kKeyNameRows = 130;
extern const KeyName KeyNameTable[kKeyNameRows + 1];

// The first row with exactly this name (case-sensitive) gives the code; else 255.
int32_t KeyCodeFromName(const char* name);
// The first row with this code gives the name ("key_none" for 255); "" when no row has it.
const char* KeyNameFromCode(int32_t code);
