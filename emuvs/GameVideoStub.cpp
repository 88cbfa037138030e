// Least form of the game video output; see GameVideoStub.h.
#include "emuvs/GameVideoStub.h"

namespace {
irr::IrrlichtDevice* g_videoDevice = nullptr;
uint8_t g_scale2x = 0;
}  // namespace

void SetGameVideoContext(irr::IrrlichtDevice* device, irr::video::IVideoDriver*,
                         irr::scene::ISceneManager*) {
    g_videoDevice = device;
}

void SetScale2x(uint8_t on) { g_scale2x = on; }
