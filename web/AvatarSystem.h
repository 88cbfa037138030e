// Avatars: a picture of three stacked images (background, frame, character) from the
// image sets that ship with the GUI data (Avatar, AvaBgMel, AvatarAdd, AvaBgMelAdd), and
// character pictures known from the avatar configuration and kept in guidata/imagesets.
//
// The widget functions run on the main thread. An avatar look is what the protocol's
// AvatarStyle carries: kind 0xFF means no avatar, 1 letter "c" with one stage, any other
// letter "d" with three stages by level; character < 0 is the default picture, 0-18 from
// Avatar, 19-52 from AvatarAdd, 53 and above a downloaded picture.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/TimerManager.h"

namespace CEGUI {
class Window;
}

class AvatarSystem {
public:
    // Loads the four built-in image sets (an existing one is reused) and registers the
    // refresh on timer channel 0. Main thread. A timer that never ran is due at the next
    // pass, so the first refresh runs right after start, then every 1000 minutes.
    static void Init();
    // Removes the refresh timer, stops a running refresh at its next transfer, and destroys
    // the image sets, those made from downloaded pictures included.
    static void Exit();
};

constexpr int32_t kAvatarRefreshIntervalMs = 60000000;

struct AvatarConfigEntry {
    int32_t index = 0;
    int32_t type = 0;  // 3: a character picture
    uint32_t crc = 0;
    std::string desc;
    std::string filename;  // relative to the download base, backslash-separated
    std::string url;
};

struct AvatarImageRecord {
    int32_t index = 0;
    uint32_t crc = 0;
    int32_t type = 0;
    uint32_t inUse = 0;  // 1 while a widget shows it
    std::string filename;
};

// The configuration's CharacterInfo entries by their position in avacfg.xml; a skipped
// element leaves its position absent. Overwritten by position, never cleared. Refresh only.
extern std::map<int32_t, AvatarConfigEntry> g_avatarConfig;
// The URL-list query whose reply is the download base of avacfg.xml and the pictures; set
// by Init from the settings.
extern std::string g_avatarConfigUrl;

// Pictures on disk with the right checksum, by filename; guarded by g_avatarLock.
extern std::map<std::string, AvatarImageRecord> g_avatarImages;
extern std::mutex g_avatarLock;
// Set while a refresh brings the pictures up to date; lookups give up meanwhile.
extern std::atomic<uint8_t> g_avatarSyncing;
// The filename of the downloaded picture the widget showed last.
extern std::string g_customAvatarName;
// Image sets made from downloaded pictures.
extern std::set<std::string> g_customAvatarSets;

// The refresh. The tick (main thread) posts the task to the background task queue; the task
// fetches the base and the configuration, reads it and brings the pictures of the image-set
// folder up to date.
void AvatarRefreshTick(TimerArg argument);
uint32_t AvatarRefreshTask(uint32_t unused);
// The download base (the list query's whole reply) and the text of "<base>avacfg.xml";
// false when either fetch fails.
bool FetchAvatarConfig(std::string& base, std::string& config);
// Reads the entries into g_avatarConfig; an empty text reads nothing. False only for a text
// that is not well-formed XML (a document declaring entities counts as such). An element
// lacking Idx, type, filename, url or crc is skipped.
bool ParseAvatarConfig(const std::string& text);
// Brings the pictures of `folder` in line with g_avatarConfig, downloading from `base`. An
// entry's local file is the part of its filename after the first backslash; an entry whose
// local name is not a single plain file name is skipped.
void SyncAvatarImages(const std::string& folder, const std::string& base);
// Where the pictures live: the program's guidata/imagesets unless set otherwise (tests).
std::string AvatarImageFolder();
void SetAvatarImageFolder(const std::string& folder);

// Loads avatar.layout as "<parent>/Avatar" when missing and sets its three images; a
// negative character shows the default look.
void CreateAvatarWindow(CEGUI::Window* parent, uint8_t kind, int16_t character, uint16_t background,
                        uint16_t frame, int32_t level);
// Setters of one window of the widget; the level is read only for the character (1-51).
void SetAvatarBackground(CEGUI::Window* window, uint8_t kind, int16_t background, int32_t level);
void SetAvatarFrame(CEGUI::Window* window, uint8_t kind, int16_t frame, int32_t level);
void SetAvatarCharacter(CEGUI::Window* window, uint8_t kind, int16_t character, int32_t level);

// The record of that type and index, marked in use; null after three tries of 10 ms
// (none of which looks while a refresh runs). The pointer stays valid until the record is
// removed, which a refresh never does to a record in use.
AvatarImageRecord* FindAvatarImage(int32_t type, int32_t index);
void ReleaseAvatarImage(int32_t type, const std::string& filename);

// 1 when the file exists, reads whole and its CRC-32 equals `expected`; else 0 (also for a
// file too large to hold in memory).
int32_t CheckFileCrc(const std::string& path, uint32_t expected);
