// Avatar system; see AvatarSystem.h.
#include "web/AvatarSystem.h"

#include <CEGUI/CEGUI.h>

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "base/Checksums.h"
#include "base/ConfigXml.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"
#include "web/DlDlg.h"
#include "web/WebEndpoints.h"

// Entries parsed from avacfg.xml, keyed by their position in its CharacterInfo list.
std::map<int32_t, AvatarConfigEntry> g_avatarConfig;
std::string g_avatarConfigUrl;
// Registered downloaded pictures keyed by their configured filename; guarded by g_avatarLock.
std::map<std::string, AvatarImageRecord> g_avatarImages;
std::mutex g_avatarLock;
// Non-zero while SyncAvatarImages runs; FindAvatarImage does not search during that time.
std::atomic<uint8_t> g_avatarSyncing{0};
// Image set of the custom picture shown last. Its record stays marked in use until another custom
// picture replaces it.
std::string g_customAvatarName;
// Custom image sets loaded so far, each only once; Exit destroys them.
std::set<std::string> g_customAvatarSets;

namespace {

// The refresh's own downloader, and the request of Exit to stop it.
CDlDlg g_avatarDownloader;
// Set by Exit and cleared by Init. Fetches and downloads check it first, and the sync loop stops
// at the next picture.
std::atomic<bool> g_avatarStop{false};
std::mutex g_folderLock;
std::string g_imageFolder;  // empty: the program's guidata/imagesets

// Buffer for the first answer, the base address of the pictures.
constexpr int32_t kBaseBufferBytes = 2048;
constexpr int32_t kConfigBufferBytes = 102400;

void Debug(const char* format, ...) {
    if (!std::getenv("TOLVEX_DEBUG")) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return "";
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The number at the start of the text in that base, 0 when there is none (as the C library's
// scanners read it); out-of-range values are cut to 32 bits.
long long Number(const std::string& text, int base) { return std::strtoll(text.c_str(), nullptr, base); }

// Drops everything up to the first backslash: "sub\a.png" gives "a.png", and a name without one is
// kept whole.
std::string LocalName(const std::string& filename) {
    const size_t cut = filename.find('\\');
    return cut == std::string::npos ? filename : filename.substr(cut + 1);
}

// Turns only the first backslash into a slash, so "sub\a.png" is fetched as base plus "sub/a.png".
std::string DownloadAddress(const std::string& base, std::string filename) {
    const size_t cut = filename.find('\\');
    if (cut != std::string::npos) filename[cut] = '/';
    return base + filename;
}

// Fetches address into the local file; true when the transfer came through whole.
bool DownloadPicture(const std::string& address, const std::string& folder, const std::string& name) {
    if (g_avatarStop.load()) return false;
    DownloadItem item;
    if (!MakeDownloadItem(item, address, folder, name)) return false;
    return g_avatarDownloader.Download({item}, nullptr, nullptr, kDlCancelFirst);
}

void RemoveFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// Each built-in set with an image it always holds (CEGUI has no query for a set itself).
const struct {
    const char* name;
    const char* image;
} kBuiltInSets[] = {{"Avatar", "Avatar/framedef.png"},
                    {"AvaBgMel", "AvaBgMel/backgrounddef.png"},
                    {"AvatarAdd", "AvatarAdd/avac_def.png"},
                    {"AvaBgMelAdd", "AvaBgMelAdd/background1.png"}};

void Log(const CEGUI::String& text) { CEGUI::Logger::getSingleton().logEvent(text, CEGUI::Standard); }

// Writes a flag only when it is not already "false", so unchanged windows get no property writes.
void SetFlagsOff(CEGUI::Window* window) {
    for (const char* flag : {"FrameEnabled", "BackgroundEnabled"})
        if (window->getProperty(flag) != "false") window->setProperty(flag, "false");
}

void SetImage(CEGUI::Window* window, const std::string& ref) { SetImageProperty(window, "Image", ref); }

std::string Format(const char* format, char letter, int number, int stage) {
    char text[256];
    std::snprintf(text, sizeof text, format, letter, number, stage);
    return text;
}

CEGUI::Window* FirstChild(CEGUI::Window* window) {
    return window && window->getChildCount() > 0 ? window->getChildAtIdx(0) : nullptr;
}

// The name of a downloaded picture's image set is its filename; its image file is the last
// part of that name, in the image-set folder.
std::string PictureFile(const std::string& filename) {
    // "sub/pic.png" and "sub\pic.png" both give "pic.png".
    const size_t cut = filename.find_last_of("\\/");
    return cut == std::string::npos ? filename : filename.substr(cut + 1);
}

}  // namespace

void AvatarSystem::Init() {
    if (!CEGUI::ImageManager::getSingletonPtr()) return;  // no GUI: nothing to show avatars in
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        for (const auto& set : kBuiltInSets)
            if (!images.isDefined(set.image)) images.loadImageset(CEGUI::String(set.name) + ".imageset");
        // Cleared here so that an Init after Exit lets refreshes run again.
        g_avatarStop = false;
        g_avatarConfigUrl = UrlListAddress(kUrlKeyAvatar);
        AddTimer(AvatarRefreshTick, 0, kAvatarRefreshIntervalMs, 0, 0);
    } catch (CEGUI::Exception& e) {
        Log(e.getMessage() + "AvatarSystem::Init()");
    } catch (...) {
        Log("AvatarSystem::Init()");
    }
}

void AvatarSystem::Exit() {
    // The timer goes first so that no new refresh is posted after the stop.
    RemoveTimer(AvatarRefreshTick, 0);
    // A refresh on the task queue would hold up its stop for a transfer per picture.
    g_avatarStop = true;
    // A running transfer is cancelled so the refresh need not wait it out.
    if (g_avatarDownloader.IsBusy()) g_avatarDownloader.Cancel();
    if (!CEGUI::ImageManager::getSingletonPtr()) return;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        for (const auto& set : kBuiltInSets)
            if (images.isDefined(set.image)) images.destroyImageCollection(set.name);
        for (const std::string& name : g_customAvatarSets) DestroyImageFromFile(CeguiText(name.c_str()));
        g_customAvatarSets.clear();
        g_customAvatarName.clear();
    } catch (CEGUI::Exception& e) {
        Log(e.getMessage() + "AvatarSystem::Exit()");
    } catch (...) {
        Log("AvatarSystem::Exit()");
    }
}

void CreateAvatarWindow(CEGUI::Window* parent, uint8_t kind, int16_t character, uint16_t background,
                        uint16_t frame, int32_t level) {
    if (!parent) return;
    try {
        CEGUI::Window* avatar = parent->isChild("Avatar") ? parent->getChild("Avatar") : nullptr;
        // Built once per parent and placed at its top-left corner; later calls only change the
        // pictures.
        if (!avatar) {
            avatar = LoadLayoutUnder(parent, "avatar.layout");
            if (!avatar) return;
            avatar->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
        }
        // A negative character means no avatar: kind 1, the default background and frame (0xFFFF
        // reads as -1 in int16_t), and level 1.
        if (character < 0) {
            kind = 1;
            background = 0xFFFF;
            frame = 0xFFFF;
            level = 1;
        }
        // The layout nests background, frame and character, each the first child of the one before
        // it.
        CEGUI::Window* back = FirstChild(avatar);
        CEGUI::Window* frameWindow = FirstChild(back);
        SetAvatarBackground(back, kind, int16_t(background), level);
        SetAvatarFrame(frameWindow, kind, int16_t(frame), level);
        SetAvatarCharacter(FirstChild(frameWindow), kind, character, level);
    } catch (CEGUI::Exception& e) {
        Log(e.getMessage() + "SetAvatar() in channel");
    } catch (...) {
        Log("unknown Error SetAvatar() in channel");
    }
}

void SetAvatarBackground(CEGUI::Window* window, uint8_t kind, int16_t background, int32_t) {
    if (!window) return;
    char ref[64];
    // Kind 0xFF clears the picture.
    if (kind == 0xFF) {
        SetImage(window, "");
    } else if (background >= 0 && background <= 2) {
        std::snprintf(ref, sizeof ref, "set:AvaBgMel image:background%d.png", background + 1);
        SetFlagsOff(window);
        SetImage(window, ref);
    } else if (background >= 3 && background <= 14) {
        std::snprintf(ref, sizeof ref, "set:AvaBgMelAdd image:background%d.png", background - 2);
        SetFlagsOff(window);
        SetImage(window, ref);
    } else {
        SetImage(window, "set:AvaBgMel image:backgrounddef.png");
    }
}

void SetAvatarFrame(CEGUI::Window* window, uint8_t kind, int16_t frame, int32_t) {
    if (!window) return;
    if (kind == 0xFF) {
        SetImage(window, "");
    } else if (frame >= 0 && frame <= 5) {
        char ref[64];
        std::snprintf(ref, sizeof ref, "set:Avatar image:frame%d.png", frame + 1);
        SetFlagsOff(window);
        SetImage(window, ref);
    } else {
        SetImage(window, "set:Avatar image:framedef.png");
    }
}

void SetAvatarCharacter(CEGUI::Window* window, uint8_t kind, int16_t character, int32_t level) {
    if (kind == 0xFF) {
        if (window) SetImage(window, "");
        return;
    }
    // Only levels 1 to 51 draw a character; any other level leaves the window unchanged.
    if (!window || level <= 0 || level >= 52) return;
    const char letter = kind == 1 ? 'c' : 'd';
    // Kind 1 always gets stage 1, since level/53 is 0 for levels up to 51. Other kinds get
    // 3*level/53+1: level 17 gives 1, 18 gives 2, 36 gives 3, and 51 stays at 3.
    const int stage = (kind == 1 ? 1 : 3) * level / 53 + 1;
    std::string picture;
    if (character < 0) {
        picture = "set:AvatarAdd image:avac_def.png";
    } else if (character <= 18) {
        picture = Format("set:Avatar image:ava%c%d_%d.png", letter, character + 1, stage);
    } else if (character <= 52) {
        picture = Format("set:AvatarAdd image:ava%c%d_%d.png", letter, character - 18, stage);
    } else {
        // The lookup marks the record in use, so a sync does not replace it while it is shown.
        AvatarImageRecord* record = FindAvatarImage(3, character);
        if (!record) {
            // Without a record, the first built-in character of letter d at stage 1 is shown.
            picture = Format("set:Avatar image:ava%c%d_%d.png", 'd', 1, 1);
        } else {
            const std::string name = record->filename;
            CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
            // The picture already shown is reused only while its set is still defined; otherwise
            // the window gets an empty image.
            if (name == g_customAvatarName) {
                picture = images.isDefined(CeguiText(name.c_str())) ? "set:" + name + " image:full_image"
                                                                                   : "";
            } else {
                try {
                    // Each file's set is loaded once and remembered for Exit.
                    if (!g_customAvatarSets.count(name)) {
                        AddImageFromFile(CeguiText(name.c_str()), CeguiText(PictureFile(name).c_str()));
                        g_customAvatarSets.insert(name);
                    }
                    picture = "set:" + name + " image:full_image";
                    // The previous custom record is released only after the new set has loaded;
                    // then this one becomes current.
                    ReleaseAvatarImage(3, g_customAvatarName);
                    g_customAvatarName = name;
                } catch (CEGUI::Exception&) {
                    // On a load failure, a set named "single_character" is dropped and the first
                    // built-in character is shown.
                    if (images.isDefined("single_character"))
                        images.destroyImageCollection("single_character");
                    picture = Format("set:Avatar image:ava%c%d_%d.png", letter, 1, 1);
                }
            }
        }
    }
    SetFlagsOff(window);
    SetImage(window, picture);
}

AvatarImageRecord* FindAvatarImage(int32_t type, int32_t index) {
    // Tries three times, skipping the search while a sync runs, and sleeps 10 ms after every try,
    // found or not, so a miss costs about 30 ms. The returned pointer points into the map; the
    // sync never erases a record marked in use.
    for (int attempt = 0; attempt < 3; ++attempt) {
        AvatarImageRecord* found = nullptr;
        if (!g_avatarSyncing.load()) {
            std::lock_guard<std::mutex> lock(g_avatarLock);
            for (auto& entry : g_avatarImages)
                if (entry.second.type == type && entry.second.index == index) {
                    entry.second.inUse = 1;
                    found = &entry.second;
                    break;
                }
        }
        platform::SleepMs(10);
        if (found) return found;
    }
    return nullptr;
}

// Clears the mark on the first record of that type and filename; does nothing when none matches.
void ReleaseAvatarImage(int32_t type, const std::string& filename) {
    std::lock_guard<std::mutex> lock(g_avatarLock);
    for (auto& entry : g_avatarImages)
        if (entry.second.type == type && entry.second.filename == filename) {
            entry.second.inUse = 0;
            return;
        }
}

int32_t CheckFileCrc(const std::string& path, uint32_t expected) {
    // The checksum takes a signed length, so a file beyond it cannot match.
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFile(path, &bytes, size_t(INT32_MAX))) return 0;
    // 1 on a match; 0 on a mismatch or when the file cannot be read.
    return Crc32(bytes.data(), int32_t(bytes.size())) == expected ? 1 : 0;
}

// ---- The refresh

std::string AvatarImageFolder() {
    // Returned as a copy taken under g_folderLock, so a concurrent SetAvatarImageFolder cannot
    // change it mid-read.
    std::lock_guard<std::mutex> lock(g_folderLock);
    return g_imageFolder.empty() ? (platform::ProgramFolder() / "guidata" / "imagesets").string()
                                 : g_imageFolder;
}

void SetAvatarImageFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_imageFolder = folder;
}

void AvatarRefreshTick(TimerArg) {
    WorkerTask task;
    // Posts the refresh to the task queue instead of running it inside the timer.
    task.function = AvatarRefreshTask;
    PostTask(&task);
}

uint32_t AvatarRefreshTask(uint32_t) {
    std::string base, config;
    // Each stage must succeed for the next one to run.
    if (!FetchAvatarConfig(base, config)) return 0;
    if (!ParseAvatarConfig(config)) return 0;
    SyncAvatarImages(AvatarImageFolder(), base);
    return 0;
}

bool FetchAvatarConfig(std::string& base, std::string& config) {
    if (g_avatarStop.load()) return false;
    // The first answer is the base address; avacfg.xml is then fetched from base plus
    // "avacfg.xml".
    std::vector<char> buffer(kBaseBufferBytes, '\0');
    if (!g_avatarDownloader.HttpGet(g_avatarConfigUrl.c_str(), buffer.data(), kBaseBufferBytes, nullptr, 0))
        return false;
    // Read up to the first zero byte of the zero-filled buffer.
    base = buffer.data();
    if (g_avatarStop.load()) return false;
    buffer.assign(kConfigBufferBytes, '\0');
    const std::string address = base + "avacfg.xml";
    if (!g_avatarDownloader.HttpGet(address.c_str(), buffer.data(), kConfigBufferBytes, nullptr, 0))
        return false;
    config = buffer.data();
    return true;
}

bool ParseAvatarConfig(const std::string& text) {
    // Empty text counts as success, so the entries already held are synced again.
    if (text.empty()) return true;
    ConfigDoc doc;
    xmlResetLastError();
    // A load failure returns false, so no sync runs; the parser's message goes to the debug output
    // when there is one.
    if (!doc.LoadMemory(text.data(), text.size())) {
        const xmlError* error = xmlGetLastError();
        Debug("Failed to load avacfg.xml:\n%s\n",
              error && error->message ? error->message : "not well-formed, or it declares entities");
        return false;
    }
    Debug("XML DOM loaded from avacfg.xml:\n%s\n", text.c_str());
    // A missing root, or no CharacterInfo nodes, also returns true, so the sync runs on the
    // entries already held.
    if (!doc.SelectFirst("//AvatarCfg")) {
        Debug("root node can not fetched.\n%s\n", text.c_str());
        return true;
    }
    const std::vector<xmlNode*> nodes = doc.Select("//AvatarCfg//CharacterInfo");
    if (nodes.empty()) {
        Debug("can not fetch CharacterInfo node .\n%s\n", text.c_str());
        return true;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        xmlNode* node = nodes[i];
        if (node->type != XML_ELEMENT_NODE) continue;
        const std::string idx = Attribute(node, "Idx"), type = Attribute(node, "type"),
                          desc = Attribute(node, "desc"), filename = Attribute(node, "filename"),
                          url = Attribute(node, "url"), crc = Attribute(node, "crc");
        // Nodes missing any of Idx, type, filename, url or crc are skipped; desc may be empty.
        if (idx.empty() || type.empty() || filename.empty() || url.empty() || crc.empty()) continue;
        AvatarConfigEntry entry;
        entry.index = int32_t(Number(idx, 10));
        entry.type = int32_t(Number(type, 10));
        // The crc attribute is read as hexadecimal.
        entry.crc = uint32_t(std::strtoull(crc.c_str(), nullptr, 16));
        entry.desc = desc;
        entry.filename = filename;
        entry.url = url;
        // Keyed by the node's position, so each parse overwrites the entries at the same
        // positions.
        g_avatarConfig[int32_t(i)] = entry;
    }
    return true;
}

void SyncAvatarImages(const std::string& folder, const std::string& base) {
    // While this is set, FindAvatarImage finds nothing.
    g_avatarSyncing = 1;
    for (const auto& position : g_avatarConfig) {
        if (g_avatarStop.load()) break;
        const AvatarConfigEntry& entry = position.second;
        const std::string local = LocalName(entry.filename);
        // The name comes from the server: it may only ever name a file of this folder.
        if (!platform::IsPlainFileName(local)) {
            Debug("avatar picture %s skipped: not a plain file name\n", entry.filename.c_str());
            continue;
        }
        const std::string path = folder + "/" + local;
        const std::string address = DownloadAddress(base, entry.filename);
        const AvatarImageRecord fresh{entry.index, entry.crc, entry.type, 0, entry.filename};

        // Only the record's state is read under the lock; the transfers run without it, so widgets
        // looking up pictures are not held up.
        bool known = false, inUse = false, sameCrc = false;
        {
            std::lock_guard<std::mutex> lock(g_avatarLock);
            auto it = g_avatarImages.find(entry.filename);
            if (it != g_avatarImages.end()) {
                known = true;
                inUse = it->second.inUse != 0;
                sameCrc = it->second.crc == entry.crc;
            }
        }
        if (!known) {
            // A picture already on disk is registered without a transfer; a failed download
            // keeps whatever file was there.
            bool good = CheckFileCrc(path, entry.crc) != 0;
            if (!good && DownloadPicture(address, folder, local)) {
                good = CheckFileCrc(path, entry.crc) != 0;
                // A bad download is deleted and the picture stays unregistered, so the next
                // refresh tries again.
                if (!good) RemoveFile(path);
            }
            if (good) {
                std::lock_guard<std::mutex> lock(g_avatarLock);
                g_avatarImages[entry.filename] = fresh;
            }
            continue;
        }
        // A known picture is fetched again only when its CRC changed and no widget holds it.
        if (inUse || sameCrc) continue;
        const bool good = DownloadPicture(address, folder, local) && CheckFileCrc(path, entry.crc);
        if (!good) RemoveFile(path);
        std::lock_guard<std::mutex> lock(g_avatarLock);
        auto it = g_avatarImages.find(entry.filename);
        // A widget that took the record meanwhile keeps it; the pointer it holds stays valid.
        if (it == g_avatarImages.end() || it->second.inUse) continue;
        // A good download replaces the record. A failed one erases it, so the next refresh treats
        // the picture as unknown.
        if (good) it->second = fresh;
        else g_avatarImages.erase(it);
    }
    g_avatarSyncing = 0;
}
