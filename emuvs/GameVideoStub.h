// Least form of the game video output until it is built: the device is handed over and
// kept, nothing is drawn with it yet.
#pragma once
#include <cstdint>

namespace irr {
class IrrlichtDevice;
namespace video { class IVideoDriver; }
namespace scene { class ISceneManager; }
}  // namespace irr

void SetGameVideoContext(irr::IrrlichtDevice* device, irr::video::IVideoDriver* driver,
                         irr::scene::ISceneManager* sceneManager);
void SetScale2x(uint8_t on);
