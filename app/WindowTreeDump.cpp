/*
 * Writes the visible CEGUI window tree as text, one tab-separated line per window with its name
 * path, shown rectangle, enabled flag, type and text. Describe walks the tree depth-first, each
 * parent before its children. DescribeRows adds pseudo windows for the visible rows of list boxes,
 * trees and multi-column lists. MarkWindowTreeStale and WriteWindowTreeIfAsked share a stale flag:
 * a dump is written only after the tree was marked stale, no more often than the interval allows,
 * and only when TOLVEX_WINDOW_TREE names a file.
 */
#include "app/WindowTreeDump.h"

#include <CEGUI/CEGUI.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Keeps each record on one line of the dump: text is cut to 120 bytes, then tabs and line breaks
// become spaces, since they separate fields and records.
std::string Flat(std::string text) {
    if (text.size() > 120) text.resize(120);
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

void Line(std::string& out, const std::string& path, const CEGUI::Rectf& r, bool enabled, const char* type,
          const std::string& text) {
    char rect[96];
    // Corners are truncated to whole pixels, and the enabled flag is written as 1 or 0.
    std::snprintf(rect, sizeof rect, "\t%d %d %d %d\t%d\t", int(r.left()), int(r.top()), int(r.right()),
                  int(r.bottom()), enabled ? 1 : 0);
    out += path;
    out += rect;
    out += type;
    out += '\t';
    out += Flat(text);
    out += '\n';
}

// The tree's protected look-ups, reached through member pointers of a derived name.
struct TreeAccess : CEGUI::Tree {
    using CEGUI::Tree::getItemAtPoint;
    using CEGUI::Tree::getTreeRenderArea;
};

// The rows of a list as pseudo windows "LIST/#row<N>", where a click selects them; rows
// scrolled out of the list are left out.
void DescribeRows(const CEGUI::Window* window, const std::string& path, bool enabled, std::string& out) {
    if (auto* list = dynamic_cast<const CEGUI::Listbox*>(window)) {
        CEGUI::Rectf area = list->getListRenderArea();  // window relative
        area.offset(list->getUnclippedOuterRect().get().getPosition());
        // The first row starts above the list's top by the scroll offset. With an area top of 100,
        // a scroll of 40 and rows 20 high, row 0 spans 60 to 80 and is left out, and row 2 is the
        // first listed.
        float top = area.top() - list->getVertScrollbar()->getScrollPosition();
        for (size_t i = 0; i < list->getItemCount(); ++i) {
            const CEGUI::ListboxItem* item = list->getListboxItemFromIndex(i);
            const float h = item->getPixelSize().d_height;
            const CEGUI::Rectf row(area.left(), top, area.right(), top + h);
            top += h;
            // Only rows lying wholly inside the area are listed, with one pixel of slack allowed
            // at the bottom.
            if (row.top() >= area.top() && row.bottom() <= area.bottom() + 1)
                Line(out, path + "/#row" + std::to_string(i), row, enabled, "ListRow", item->getText().c_str());
        }
    } else if (auto* tree = dynamic_cast<const CEGUI::Tree*>(window)) {
        // Tree items have no rectangles of their own: scan the drawn area line by line.
        const auto itemAt = &TreeAccess::getItemAtPoint;
        const auto renderArea = &TreeAccess::getTreeRenderArea;
        const CEGUI::Rectf area = (tree->*renderArea)();
        const CEGUI::Rectf outer = tree->getUnclippedOuterRect().get();
        // Window-relative, as the tree's own mouse handling asks.
        const float x = area.left() + 30;
        const CEGUI::TreeItem* current = nullptr;
        float from = 0;
        int n = 0;
        // Emits the run just ended for the current item, if there is one. Rows are numbered in the
        // order they are met, so gaps with no item take no number.
        auto close = [&](float to) {
            if (current)
                Line(out, path + "/#row" + std::to_string(n++),
                     CEGUI::Rectf(outer.left() + area.left(), outer.top() + from, outer.left() + area.right(),
                                  outer.top() + to),
                     enabled, "ListRow", current->getText().c_str());
        };
        // Each change of item along the probe line ends one row and starts the next. A run of the
        // same item makes one row, from its first line to the first line of the next item.
        for (float y = area.top(); y < area.bottom(); y += 1) {
            const CEGUI::TreeItem* item = (tree->*itemAt)(CEGUI::Vector2f(x, y));
            if (item == current) continue;
            close(y);
            current = item;
            from = y;
        }
        // The last run ends at the bottom of the drawn area.
        close(area.bottom());
    } else if (auto* table = dynamic_cast<const CEGUI::MultiColumnList*>(window)) {
        CEGUI::Rectf area = table->getListRenderArea();  // window relative
        area.offset(table->getUnclippedOuterRect().get().getPosition());
        float top = area.top() - table->getVertScrollbar()->getScrollPosition();
        for (unsigned i = 0; i < table->getRowCount(); ++i) {
            // A row is as tall as its tallest cell. Its text joins the cells present, left to
            // right, with single spaces.
            const float h = table->getHighestRowItemHeight(i);
            const CEGUI::Rectf row(area.left(), top, area.right(), top + h);
            top += h;
            std::string text;
            for (unsigned c = 0; c < table->getColumnCount(); ++c)
                if (const CEGUI::ListboxItem* item = table->getItemAtGridReference(CEGUI::MCLGridRef(i, c))) {
                    if (!text.empty()) text += ' ';
                    text += item->getText().c_str();
                }
            if (row.top() >= area.top() && row.bottom() <= area.bottom() + 1)
                Line(out, path + "/#row" + std::to_string(i), row, enabled, "ListRow", text);
        }
    }
}

void Describe(const CEGUI::Window* window, std::string& out) {
    // A hidden window hides its whole subtree, so neither it nor its children are listed.
    if (!window->isEffectiveVisible()) return;
    const CEGUI::Rectf outer = window->getUnclippedOuterRect().get();
    CEGUI::Rectf shown = outer;
    if (const CEGUI::Window* parent = window->getParent()) {
        // Non-client children are clipped by the parent's outer rectangle and others by its inner
        // one, so the line gives only the part that can be seen.
        const CEGUI::Rectf clip = window->isNonClient() ? parent->getOuterRectClipper() : parent->getInnerRectClipper();
        shown = outer.getIntersection(clip);
    }
    const std::string path = window->getNamePath().c_str();
    const bool enabled = !window->isEffectiveDisabled();
    // A masked box (a password) as it shows: one mask mark a character, never its text.
    const auto* box = dynamic_cast<const CEGUI::Editbox*>(window);
    const std::string text = box && box->isTextMasked()
                                 ? CEGUI::String(box->getText().length(), box->getMaskCodePoint()).c_str()
                                 : window->getText().c_str();
    Line(out, path, shown, enabled, window->getType().c_str(), text);
    DescribeRows(window, path, enabled, out);
    // Children follow their parent in child-index order, so a dump lists each parent before its
    // contents.
    for (size_t i = 0; i < window->getChildCount(); ++i) Describe(window->getChildAtIdx(i), out);
}

}  // namespace

std::string DescribeWindowTree(const CEGUI::Window* root) {
    std::string out;
    // A null root yields an empty dump.
    if (root) Describe(root, out);
    return out;
}

namespace {
// The GUI loop's thread alone reads and writes these.
bool g_treeStale = true;
}  // namespace

void MarkWindowTreeStale() { g_treeStale = true; }

void WriteWindowTreeIfAsked(uint32_t now, uint32_t intervalMs) {
    // The variable is read once, on the first call. If it is unset or empty, dumps stay off for
    // the whole run.
    static const char* path = std::getenv("TOLVEX_WINDOW_TREE");
    static uint32_t last = 0;
    static bool written = false;
    if (!path || !*path) return;
    if (!g_treeStale) return;
    // The first dump is written at once, and later ones wait intervalMs after the last. The
    // unsigned difference stays right across a tick wrap: last 0xFFFFFF00 and now 0x100 give
    // 0x200.
    if (written && now - last < intervalMs) return;
    g_treeStale = false;
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    if (!system) return;
    last = now;
    written = true;
    const std::string text = DescribeWindowTree(system->getDefaultGUIContext().getRootWindow());
    // The dump goes to a sibling ".tmp" file that is then renamed over the target, so a reader
    // finds either the previous dump or the whole new one.
    const std::string temp = std::string(path) + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // A dump that was not written whole leaves neither its ".tmp" nor a part behind.
        if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path) != 0) std::remove(temp.c_str());
    }
}
