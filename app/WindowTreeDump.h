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
// TOLVEX_WINDOW_TREE (replaced whole, by a rename): once at first, then after a frame was
// drawn (see MarkWindowTreeStale), at most every `intervalMs` of `now`. An idle window
// draws nothing and so writes nothing.
void WriteWindowTreeIfAsked(uint32_t now, uint32_t intervalMs = 150);

// What is shown may have changed: a frame was drawn.
void MarkWindowTreeStale();
