/*
 * Gives a window the input while each window in its parent chain has z-ordering turned off, then
 * restores each one's own setting.
 */
#include "shell/WindowOrder.h"

#include <CEGUI/Window.h>

#include <utility>
#include <vector>

void ActivateInPlace(CEGUI::Window* window) {
    if (!window) return;
    std::vector<std::pair<CEGUI::Window*, bool>> chain;
    for (CEGUI::Window* w = window; w; w = w->getParent()) {
        chain.emplace_back(w, w->isZOrderingEnabled());
        w->setZOrderingEnabled(false);
    }
    window->activate();
    for (const auto& [w, ordered] : chain) w->setZOrderingEnabled(ordered);
}
