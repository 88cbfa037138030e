// Small window helpers of the lobby's modules (main thread): lookups that return null for a
// window the layout lacks, texts, radio buttons, fired clicks, and the user-information
// request context.
#pragma once
#include <CEGUI/CEGUI.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/Fields.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "shell/WindowPath.h"

namespace lobby {

inline CEGUI::Window* Find(const char* path) { return FindWindow(path); }

inline void SetText(const char* path, const std::string& utf8) {
    if (CEGUI::Window* w = Find(path)) SetTextIfChanged(w, CeguiText(utf8.c_str()));
}

inline void Select(const char* path, bool selected) {
    if (auto* b = dynamic_cast<CEGUI::ToggleButton*>(Find(path))) b->setSelected(selected);
}

inline bool IsSelected(const char* path) {
    auto* b = dynamic_cast<CEGUI::ToggleButton*>(Find(path));
    return b && b->isSelected();
}

inline void SetVisible(const char* path, bool visible) {
    if (CEGUI::Window* w = Find(path)) w->setVisible(visible);
}

// Fires the window's click with empty arguments (or the given ones).
inline void FireClick(const char* path) {
    if (CEGUI::Window* w = Find(path)) {
        CEGUI::MouseEventArgs args(w);
        w->fireEvent(CEGUI::Window::EventMouseClick, args, "");
    }
}
inline void FireClick(const char* path, const CEGUI::EventArgs& args) {
    if (CEGUI::Window* w = Find(path)) {
        CEGUI::EventArgs& copy = const_cast<CEGUI::EventArgs&>(args);
        const bool handled = copy.handled;
        w->fireEvent(CEGUI::Window::EventMouseClick, copy, "");
        copy.handled = handled;
    }
}

// The context of a user-information request: the user asked for.
inline std::vector<uint8_t> UserContext(uint32_t userId) { return MakeContextBlob(&userId, 4); }
inline uint32_t RequestedUser(const uint8_t* context, const UserInfo& info) {
    return context && GetU32(context) >= 4 ? GetU32(context + 4) : info.userId;
}

}  // namespace lobby
