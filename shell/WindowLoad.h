// Opening a window's parts so that nothing of an earlier opening is in the way and nothing
// of a failed one stays behind: layouts added under their parent, and images made from a
// single picture file. Main thread.
#pragma once

namespace CEGUI {
class String;
class Window;
}  // namespace CEGUI

// Loads the layout `file` (through `load` when given, e.g. for layouts with spinners) and
// adds its root under `parent`. When `parent` already holds a window of the root's name,
// that window is open: the new tree is destroyed and null comes back. When the layout or
// the adding fails, no part of the new tree stays and CEGUI's exception passes on.
CEGUI::Window* LoadLayoutUnder(CEGUI::Window* parent, const CEGUI::String& file,
                               CEGUI::Window* (*load)(const CEGUI::String&) = nullptr);

// An image made from one picture file (`set:NAME image:full_image`) owns a texture of its
// own name, which CEGUI keeps when the image goes: the next image of that name would then
// fail with "Texture already exists". Adds the image `name` from `file` in the image-set
// group; an image of that name that is defined already is kept, a texture of that name
// without its image is dropped first. Throws what CEGUI throws.
void AddImageFromFile(const CEGUI::String& name, const CEGUI::String& file);
// Destroys the image `name` and its texture; either may be missing.
void DestroyImageFromFile(const CEGUI::String& name);
