// The titles' layer rules and their installers, by core family, and the sprite sources the
// cores of each family hand to ApplySpriteCompositor.
#pragma once
#include <cstdint>

#include "compositor/SpriteLayouts.h"

// CPS-style cores: the game's memory block and the frame's object list (CpsObjects).
struct CpsObjectList {
    uint32_t reserved0, reserved1;  // the core's own
    uint8_t* entries;               // first object; objects follow one another
    int32_t count;                  // 0 or less: no objects
};
struct CpsSpriteSource {
    const uint8_t* block;
    const CpsObjectList* list;
};
constexpr uint32_t kCpsMaxObjects = 1024;
constexpr uint32_t kCpsPayloadBytes = 4 + kCpsMaxObjects * CpsObject::kBytes;  // 8,196
constexpr uint32_t kCpsSelectorBase = 0x30000;

// PGM-style cores: the source is the frame's sprite list (PgmSprites, ended by a sprite of
// height 0) inside the game's memory.
constexpr uint32_t kPgmMaxSprites = 256;
constexpr uint32_t kPgmPayloadBytes = 4 + kPgmMaxSprites * PgmSprite::kBytes;  // 2,564

// Neo Geo-style cores: the source is a NeoVideoImage with the work RAM; sprites 0 to 380 are
// recorded, one NeoSpriteRecord a node.
constexpr int kNeoLastSprite = 380;
constexpr int kNeoMaxComposed = 381;

#define TOLVEX_RULE(Name) void Name##LayerRule(void* source, void** out); void Install##Name##LayerRule();
// Neo Geo-style versus rules.
TOLVEX_RULE(Kof98) TOLVEX_RULE(Kof97) TOLVEX_RULE(S1945p) TOLVEX_RULE(Samsho4) TOLVEX_RULE(Samsho2)
TOLVEX_RULE(Kof2002) TOLVEX_RULE(Lastbld2) TOLVEX_RULE(Doubledr) TOLVEX_RULE(Rbff) TOLVEX_RULE(Kof2000)
TOLVEX_RULE(Kof95) TOLVEX_RULE(Kabukikl) TOLVEX_RULE(Sdodgeb)
// Neo Geo-style own-player rules.
TOLVEX_RULE(Mslugx) TOLVEX_RULE(Mslug3) TOLVEX_RULE(Strhoop)
// CPS-style rules.
TOLVEX_RULE(Sf2ce) TOLVEX_RULE(Spf2t) TOLVEX_RULE(Wof) TOLVEX_RULE(Ddsom) TOLVEX_RULE(Dino)
TOLVEX_RULE(Captcomm) TOLVEX_RULE(Knights) TOLVEX_RULE(Punisher) TOLVEX_RULE(Ssf2t) TOLVEX_RULE(Sfa3)
TOLVEX_RULE(Sfa2)
// PGM-style rules.
TOLVEX_RULE(Kov) TOLVEX_RULE(Orlegend) TOLVEX_RULE(Olds100a) TOLVEX_RULE(Killbld)
#undef TOLVEX_RULE
