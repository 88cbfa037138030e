// Loading a layout that holds spinners. Debian's CEGUI comes without a regex matcher, and a
// spinner cannot set its integer validation without one: while such a layout loads, every
// edit box created gets a small matcher of its own that knows the spinner's integer
// pattern ("-?\d*") and lets any text pass under another pattern. Main thread.
#pragma once

namespace CEGUI {
class String;
class Window;
}

// The layout's root; throws what CEGUI throws for a layout that cannot load.
CEGUI::Window* LoadLayoutWithSpinners(const CEGUI::String& file);
