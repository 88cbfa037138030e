// A test hook: with TOLVEX_WINDOW_TREE naming a file, the GUI loop writes the visible
// windows there with their pixel rectangles, so that a test driving the program with X
// events finds each control where the layout put it at the window's size.
#pragma once
#include <cstdint>
#include <string>

namespace CEGUI {
class Window;
}

// One line per effectively visible window under `root`, depth first:
// "path<TAB>left top right bottom<TAB>enabled(0/1)<TAB>type<TAB>text" (text in UTF-8, its
// tabs and line breaks as spaces). The rectangle is the outer one clipped by its parents.
std::string DescribeWindowTree(const CEGUI::Window* root);

// Writes the tree of the default GUI context's root to the file named by
// TOLVEX_WINDOW_TREE at most every `intervalMs` of `now` (replaced whole, by a rename).
void WriteWindowTreeIfAsked(uint32_t now, uint32_t intervalMs = 150);
