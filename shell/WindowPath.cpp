#include "shell/WindowPath.h"

#include <CEGUI/CEGUI.h>

#include "base/TextConv.h"

const char* const kRootWindowName = "background_wnd";

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

}  // namespace

CEGUI::Window* RootWindow() {
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    if (!system) return nullptr;
    return system->getDefaultGUIContext().getRootWindow();
}

CEGUI::Window* FindWindow(const CEGUI::String& path) {
    CEGUI::Window* root = RootWindow();
    if (!root) return nullptr;
    if (path.empty() || path == root->getName()) return root;
    // isChild walks the path without throwing; getChild would log an exception first.
    if (!root->isChild(path)) return nullptr;
    return root->getChild(path);
}

CEGUI::Window* FindWindow(const char* path) { return FindWindow(CeguiText(path)); }

std::string ConvertImageRef(const std::string& ref) {
    const std::string text = Trim(ref);
    if (text.compare(0, 4, "set:") != 0) return ref;
    // The image part starts at the first "image:" after a blank (a set name may hold "image:").
    size_t image = text.find("image:", 4);
    while (image != std::string::npos && text[image - 1] != ' ' && text[image - 1] != '\t')
        image = text.find("image:", image + 1);
    if (image == std::string::npos) return ref;
    const std::string set = Trim(text.substr(4, image - 4));
    const std::string name = Trim(text.substr(image + 6));
    if (set.empty() || name.empty()) return ref;
    // A set made from one image file holds a single image named after the set.
    if (name == "full_image") return set;
    return set + "/" + name;
}

CEGUI::String ConvertImageRef(const CEGUI::String& ref) {
    return CeguiText(ConvertImageRef(std::string(ref.c_str())).c_str());
}

bool SetImageProperty(CEGUI::Window* window, const char* property, const std::string& ref) {
    if (!window || !property) return false;
    const CEGUI::String name(property);
    if (!window->isPropertyPresent(name)) return false;
    // The same picture again changes nothing: setting it would draw the window again.
    const CEGUI::String value = CeguiText(ConvertImageRef(ref).c_str());
    if (window->getProperty(name) != value) window->setProperty(name, value);
    return true;
}

CEGUI::String CeguiText(const char* utf8) {
    if (!utf8) return CEGUI::String();
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(utf8));
}

CEGUI::String CeguiText(const std::u16string& text) { return CeguiText(U16ToUtf8(text).c_str()); }

std::u16string WideText(const CEGUI::String& text) { return Utf8ToU16(text.c_str()); }

bool SetTextIfChanged(CEGUI::Window* window, const CEGUI::String& text) {
    if (!window || window->getText() == text) return false;
    window->setText(text);
    return true;
}

bool SetTextIfChanged(CEGUI::ListboxItem* item, const CEGUI::String& text) {
    if (!item || item->getText() == text) return false;
    item->setText(text);
    return true;
}
