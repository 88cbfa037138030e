// Giving a window the input without changing which windows cover which.
#pragma once

namespace CEGUI {
class Window;
}

// Gives `window` the input where it stands. CEGUI's activation also raises the window and
// each of its parents over their siblings, whatever their rise-on-click setting: a frame
// would then cover the windows laid over it, and a dialog's host the dialogs above it. For
// a window that only takes the input back (a box's owner, a button after its cool-down, the
// lobby after a window over it), the order of the windows stays as the user sees it.
void ActivateInPlace(CEGUI::Window* window);
