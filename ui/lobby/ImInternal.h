// Shared inside the friend-list windows' files only.
#pragma once
#include <CEGUI/CEGUI.h>

#include <string>

#include "base/TextConv.h"
#include "shell/WindowPath.h"

CEGUI::Window* ImListRoot();
CEGUI::Window* ImCtrlRoot();
CEGUI::Window* ImChatRoot();
void ImSubscribeEvents(CEGUI::Window* list, CEGUI::Window* ctrl, CEGUI::Window* chat);

namespace imwin {

inline CEGUI::String Cegui(const std::u16string& text) {
    const std::string utf8 = U16ToUtf8(text);
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(utf8.c_str()));
}

inline std::u16string Num(long long value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

inline std::u16string FixedText(const char16_t* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n]) ++n;
    return std::u16string(text, n);
}

inline CEGUI::Window* Child(CEGUI::Window* root, const char* path) {
    if (!root) return nullptr;
    return root->isChild(path) ? root->getChild(path) : nullptr;
}

inline void SetText(CEGUI::Window* root, const char* path, const std::u16string& text) {
    // The same text again would only draw the window again.
    if (CEGUI::Window* w = Child(root, path)) SetTextIfChanged(w, Cegui(text));
}

}  // namespace imwin
