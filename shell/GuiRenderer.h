// The GUI's renderer: CEGUI's Irrlicht renderer, with every call of its textures into the
// driver made through UseRenderer (shell/DisplayLoss). Windows load and free image sets,
// fonts upload glyphs and the avatars their pictures at any time, the exit path's closes
// among them: once the display is lost none of it reaches the renderer. A texture asked
// for then is made empty, one freed is only forgotten (left to the process's end), and an
// upload into one does nothing.
#pragma once

namespace irr {
class IrrlichtDevice;
}
namespace CEGUI {
class IrrlichtRenderer;
}

// In place of IrrlichtRenderer::bootstrapSystem: the same system, resource provider and
// image codec, on this renderer. IrrlichtRenderer::destroySystem ends it.
CEGUI::IrrlichtRenderer& BootstrapGuiSystem(irr::IrrlichtDevice& device);
