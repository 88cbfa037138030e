// The stand-in core's sprite sources, in the form of the core family each game belongs to.
// They are built each frame from the memory image, apart from it (the match readers read the
// image itself), and every sprite carries the frame that made it:
//  - Neo Geo (kof98, kof97): the video image (host-order words: tile maps, shrink, position,
//    horizontal position) with the work RAM at 0x20000; the shrink word holds the frame.
//    Player p's tiles lie in the tile range of character p, which work RAM bytes 0x8170 and
//    0x8370 name.
//  - CPS (sf2ce, wof, ddsom): {block, list}; an object is x (word 0), y (word 1), the frame
//    (word 2) and the palette (word 3); the block's selector bytes at 0x30000 + the title's
//    offsets give player p the palette the title's table maps them to.
//  - PGM (kov): sprites at the start of a block; a sprite is the frame (word 0), x (word 1),
//    the palette in bits 8 to 12 of word 2 (player p: p), y (word 3) and the height in tiles
//    (word 4); a sprite of height 0 ends the list.
// Every other game hands over its memory image from kVideoRam on, in the Neo Geo form.
#pragma once
#include <cstdint>

namespace toycore {

enum class SpriteFamily { Image, Neo, Cps, Pgm };

SpriteFamily SpriteFamilyOf(const char* rom);

// The source for this frame: `image` is the memory image's sprite part (kVideoRam on).
void* BuildSpriteSource(SpriteFamily family, const char* rom, uint8_t* image, uint32_t frame);

// Calls fill for every sprite drawn from `sprites` in the family's form: a rectangle at
// (x, y) of w x h pixels in the colour of the palette.
using FillSpriteFn = void (*)(void* context, int x, int y, int w, int h, uint32_t palette);
void ForEachSprite(SpriteFamily family, const void* sprites, FillSpriteFn fill, void* context);

}  // namespace toycore
