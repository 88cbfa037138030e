// Avatar system; see AvatarSystem.h.
#include "web/AvatarSystem.h"

#include <CEGUI/CEGUI.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shell/Checksums.h"
#include "shell/WindowPath.h"

std::map<std::string, AvatarImageRecord> g_avatarImages;
std::mutex g_avatarLock;
std::atomic<uint8_t> g_avatarSyncing{0};
std::string g_customAvatarName;
std::set<std::string> g_customAvatarSets;

namespace {

// Each built-in set with an image it always holds (CEGUI has no query for a set itself).
const struct {
    const char* name;
    const char* image;
} kBuiltInSets[] = {{"Avatar", "Avatar/framedef.png"},
                    {"AvaBgMel", "AvaBgMel/backgrounddef.png"},
                    {"AvatarAdd", "AvatarAdd/avac_def.png"},
                    {"AvaBgMelAdd", "AvaBgMelAdd/background1.png"}};

void Log(const CEGUI::String& text) { CEGUI::Logger::getSingleton().logEvent(text, CEGUI::Standard); }

void SetFlagsOff(CEGUI::Window* window) {
    window->setProperty("FrameEnabled", "false");
    window->setProperty("BackgroundEnabled", "false");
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
    } catch (CEGUI::Exception& e) {
        Log(e.getMessage() + "AvatarSystem::Init()");
    } catch (...) {
        Log("AvatarSystem::Init()");
    }
}

void AvatarSystem::Exit() {
    if (!CEGUI::ImageManager::getSingletonPtr()) return;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        for (const auto& set : kBuiltInSets)
            if (images.isDefined(set.image)) images.destroyImageCollection(set.name);
        for (const std::string& name : g_customAvatarSets)
            if (images.isDefined(CeguiText(name.c_str())))
                images.destroyImageCollection(CeguiText(name.c_str()));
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
        if (!avatar) {
            avatar = CEGUI::WindowManager::getSingleton().loadLayoutFromFile("avatar.layout");
            parent->addChild(avatar);
            avatar->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0)));
        }
        if (character < 0) {
            kind = 1;
            background = 0xFFFF;
            frame = 0xFFFF;
            level = 1;
        }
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
    if (!window || level <= 0 || level >= 52) return;
    const char letter = kind == 1 ? 'c' : 'd';
    const int stage = (kind == 1 ? 1 : 3) * level / 53 + 1;
    std::string picture;
    if (character < 0) {
        picture = "set:AvatarAdd image:avac_def.png";
    } else if (character <= 18) {
        picture = Format("set:Avatar image:ava%c%d_%d.png", letter, character + 1, stage);
    } else if (character <= 52) {
        picture = Format("set:AvatarAdd image:ava%c%d_%d.png", letter, character - 18, stage);
    } else {
        AvatarImageRecord* record = FindAvatarImage(3, character);
        if (!record) {
            picture = Format("set:Avatar image:ava%c%d_%d.png", 'd', 1, 1);
        } else {
            const std::string name = record->filename;
            CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
            if (name == g_customAvatarName) {
                picture = images.isDefined(CeguiText(name.c_str())) ? "set:" + name + " image:full_image"
                                                                                   : "";
            } else {
                try {
                    if (!g_customAvatarSets.count(name)) {
                        images.addFromImageFile(CeguiText(name.c_str()), CeguiText(PictureFile(name).c_str()));
                        g_customAvatarSets.insert(name);
                    }
                    picture = "set:" + name + " image:full_image";
                    ReleaseAvatarImage(3, g_customAvatarName);
                    g_customAvatarName = name;
                } catch (CEGUI::Exception&) {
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
    return Crc32(bytes.data(), int32_t(bytes.size())) == expected ? 1 : 0;
}
