// Checks of window placement shared by the layout and window tests: controls that lie outside
// the main window or are cut by a window that holds them, and shown controls that the user
// clicks lying over one another.
#pragma once
#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/NullGui.h"

namespace testsupport {

inline constexpr float kSlack = 0.5f;  // rounding of unified dimensions

inline bool Inside(const CEGUI::Rectf& inner, const CEGUI::Rectf& outer) {
    return inner.left() >= outer.left() - kSlack && inner.top() >= outer.top() - kSlack &&
           inner.right() <= outer.right() + kSlack && inner.bottom() <= outer.bottom() + kSlack;
}

inline std::string Describe(const CEGUI::Rectf& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.0f,%.0f)-(%.0f,%.0f)", r.left(), r.top(), r.right(), r.bottom());
    return text;
}

inline std::string PathOf(const CEGUI::Window* w) { return w->getNamePath().c_str(); }

// The windows a layout names (the widgets' own parts, such as a list's scrollbars, are the
// widget's business).
inline void Collect(CEGUI::Window* window, std::vector<CEGUI::Window*>& out) {
    for (size_t i = 0; i < window->getChildCount(); ++i) {
        CEGUI::Window* child = window->getChildAtIdx(i);
        if (child->isAutoWindow()) continue;
        out.push_back(child);
        Collect(child, out);
    }
}

// Each control whole inside the main window and not cut by any window that holds it.
inline void ExpectInside(CEGUI::Window* root, const std::string& what) {
    const CEGUI::Rectf screen(0, 0, NullGui::kWidth, NullGui::kHeight);
    std::vector<CEGUI::Window*> windows;
    Collect(root, windows);
    for (CEGUI::Window* w : windows) {
        const CEGUI::Rectf area = w->getUnclippedOuterRect().get();
        if (area.getWidth() <= 0 || area.getHeight() <= 0) continue;  // a group name, not a control
        EXPECT_TRUE(Inside(area, screen)) << what << ": " << PathOf(w) << " at " << Describe(area);
        for (CEGUI::Window* holder = w->getParent(); holder && holder != root->getParent();
             holder = holder->getParent()) {
            if (!w->isClippedByParent()) break;
            const CEGUI::Rectf room = holder->getUnclippedInnerRect().get();
            if (!Inside(area, room)) {
                ADD_FAILURE() << what << ": " << PathOf(w) << " at " << Describe(area) << " is cut by "
                              << PathOf(holder) << " at " << Describe(room);
                break;
            }
        }
    }
}

// Windows the user clicks or types into.
inline bool TakesInput(const CEGUI::Window* w) {
    static const char* const kKinds[] = {"Button", "RadioButton", "Checkbox", "Editbox", "MultiLineEditbox",
                                         "Listbox", "MultiColumnList", "Combobox", "Spinner", "Tree",
                                         "HorizontalScrollbar", "VerticalScrollbar", "ImageButton"};
    const std::string type = w->getType().c_str();
    const std::string kind = type.substr(type.find('/') + 1);
    return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

// Where a control lies when nothing is dropped down: a combo box's area holds its list too.
inline CEGUI::Rectf ClosedArea(CEGUI::Window* w) {
    if (auto* combo = dynamic_cast<CEGUI::Combobox*>(w)) {
        CEGUI::Rectf area = combo->getEditbox()->getUnclippedOuterRect().get();
        const CEGUI::Rectf button = combo->getPushButton()->getUnclippedOuterRect().get();
        area.left(std::min(area.left(), button.left()));
        area.right(std::max(area.right(), button.right()));
        area.bottom(std::max(area.bottom(), button.bottom()));
        return area;
    }
    return w->getUnclippedOuterRect().get();
}

// Shown controls that take input and overlap one another (only siblings compete: a child
// lies over its parent by design).
inline std::vector<std::string> Overlaps(CEGUI::Window* root) {
    std::vector<CEGUI::Window*> windows;
    Collect(root, windows);
    windows.insert(windows.begin(), root);
    std::vector<std::string> found;
    for (CEGUI::Window* parent : windows) {
        std::vector<CEGUI::Window*> shown;
        for (size_t i = 0; i < parent->getChildCount(); ++i) {
            CEGUI::Window* c = parent->getChildAtIdx(i);
            if (!c->isAutoWindow() && c->isEffectiveVisible() && TakesInput(c)) shown.push_back(c);
        }
        for (size_t a = 0; a < shown.size(); ++a)
            for (size_t b = a + 1; b < shown.size(); ++b) {
                const CEGUI::Rectf ra = ClosedArea(shown[a]), rb = ClosedArea(shown[b]);
                const CEGUI::Rectf both = ra.getIntersection(rb);
                if (both.getWidth() > 1 && both.getHeight() > 1)
                    found.push_back(PathOf(shown[a]) + " and " + PathOf(shown[b]));
            }
    }
    return found;
}

}  // namespace testsupport
