// The stand-in emulator core (see ToyMachine.h). One library is one instance: its globals
// are the instance, and the three libraries built from this file share nothing.
//
// Built with TOYCORE_FAMILY (0 kormain, 1 korlead, 2 korfoll, -1 a test variant),
// optionally TOYCORE_NO_ENTRY8 (the entry point KorbootEntry8 is missing) and
// TOYCORE_STATE_PAD (bytes added to the state, as a different core variant would) and
// TOYCORE_SECOND_SET (the second core set: it refuses one game the plain set runs, and runs
// the one the plain set cannot keep in step).
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emuvs/CoreInterface.h"
#include "stubs/cores/ToyMachine.h"
#include "stubs/cores/ToySprites.h"

#ifndef TOYCORE_FAMILY
// Without a family the build is the test variant: -1 is not 0, so it also refuses
// kRomFailRuntimeInit as families 1 and 2 do, and it never takes the follower drift that only
// family 2 has.
#define TOYCORE_FAMILY -1
#endif
#ifndef TOYCORE_SECOND_SET
#define TOYCORE_SECOND_SET 0
#endif
#ifndef TOYCORE_STATE_PAD
#define TOYCORE_STATE_PAD 0
#endif

#define TOY_EXPORT extern "C" __attribute__((visibility("default")))

using namespace toycore;

namespace {

// The state is the fixed layout plus the pad, so a padded build reports a different size in
// gameInfo and KorbootSaveState, and KorbootLoadState refuses a state of the other size.
constexpr uint32_t kStateSize = kStateBytes + TOYCORE_STATE_PAD;

// What KorbootInit reports for one game; players also sets how many player blocks StepMachine
// updates.
struct GameFacts {
    const char* rom;
    uint32_t width, height, sampleRate, samplesPerFrame;
    double frameRate;
    int32_t players;
};

const GameFacts kGames[] = {
    {"kof98", 304, 224, 44100, 745, 59.1856, 2},
    {"kof97", 304, 224, 44100, 745, 59.1856, 2},
    {"sf2ce", 384, 224, 44100, 740, 59.6294, 2},
    {"wof", 384, 224, 44100, 740, 59.6294, 3},
    {"ddsom", 384, 224, 44100, 740, 59.6294, 4},
    {"kov", 448, 224, 44100, 745, 59.17, 4},
    {"toy4p", 320, 224, 48000, 800, 60.0, 4},
    {"toy8p", 320, 224, 48000, 800, 60.0, 8},
    {"givenrec", 304, 224, 44100, 745, 59.1856, 2},
};
// Any name not in kGames gets this: 320 x 224 at 60 frames, 48000 Hz with 800 samples a frame
// (48000 / 60), two players.
const GameFacts kDefaultGame = {"", 320, 224, 48000, 800, 60.0, 2};

// The instance.
uint8_t g_state[kStateSize];
// ASCII copy of the game name: KorbootInit turns units above 0x7F into '?' and cuts the name at
// 127 characters.
char g_rom[128];
GameFacts g_facts = kDefaultGame;
bool g_initialised = false;
bool g_loaded = false;
int g_initCount = 0;  // starts since the library was loaded
// Pitch and pixel size start as packed 16-bit rows of the game's width; each init sets them back
// and clears the seat fields to -1 until KorbootSetVideo sets them.
int32_t g_pitch = 0, g_bytesPerPixel = 2, g_instance = -1, g_activePlayers = -1;
int32_t g_compatibility = 0;
// A null packer falls back to RGB555; a null sprite list draws the core's own sprite source.
KorbootPixelPackerFn g_packer = nullptr;
KorbootSpriteListFn g_spriteList = nullptr;

// The loaded game's scenario (see ToyMachine.h).
enum class PokeWhen : uint8_t { Frame, Start, Button1 };
// One scenario write: at a frame number, or on every frame a seat holds start or button 1, of 8,
// 16 or 32 bits little-endian at offset in RAM.
struct Poke {
    PokeWhen when;
    uint32_t frameOrSeat, bits, offset, value;
};
Poke g_pokes[kMaxScenarioLines];
uint32_t g_pokeCount = 0;
// The block handed back for the pointer-table titles.
uint8_t* g_areaTable[3] = {};
bool g_pointerTable = false;

// Little-endian field access whatever the host byte order: Get32 on bytes 78 56 34 12 gives
// 0x12345678.
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

// RAM follows the header in g_state; the player blocks lie inside the header from kHdrPlayers,
// kPlayerBytes each.
uint8_t* Ram() { return g_state + kHeaderBytes; }
uint8_t* Player(int p) { return g_state + kHdrPlayers + kPlayerBytes * p; }

bool RomIs(const char* name) { return std::strcmp(g_rom, name) == 0; }

// FNV-1a over 32 bits; passing h in continues a running hash, so ResetMachine can hash a file in
// 4096-byte reads and get the hash of the whole.
uint32_t Fnv1a(const uint8_t* bytes, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

// Hashes each UTF-16 unit as two bytes, low first, so the check value sees the full name,
// including units that g_rom shows as '?'.
uint32_t CheckValueOf(const char16_t* rom) {
    uint32_t h = 2166136261u;
    for (; *rom; ++rom) {
        uint8_t unit[2] = {uint8_t(*rom), uint8_t(*rom >> 8)};
        h = Fnv1a(unit, 2, h);
    }
    return h;
}

// UTF-16 to UTF-8, for paths; false when it does not fit.
bool ToUtf8(const char16_t* in, char* out, size_t outBytes) {
    size_t n = 0;
    // put keeps room for the terminator: with outBytes 4 at most three bytes are written before
    // the 0, and a longer text makes the whole call false.
    auto put = [&](uint32_t byte) {
        if (n + 1 >= outBytes) return false;
        out[n++] = char(byte);
        return true;
    };
    for (; *in; ++in) {
        uint32_t c = *in;
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x1F600, written as four bytes; an unpaired surrogate is encoded alone as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && in[1] >= 0xDC00 && in[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[1] - 0xDC00);
            ++in;
        }
        bool ok;
        if (c < 0x80) ok = put(c);
        else if (c < 0x800) ok = put(0xC0 | c >> 6) && put(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            ok = put(0xE0 | c >> 12) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        else
            ok = put(0xF0 | c >> 18) && put(0x80 | ((c >> 12) & 0x3F)) &&
                 put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        if (!ok) return false;
    }
    out[n] = 0;
    return true;
}

// Keeps the top five bits of each channel, blue lowest: r=255, g=0, b=0 gives 0x7C00.
uint32_t PackRgb555(uint32_t r, uint32_t g, uint32_t b) {
    return (b >> 3) | ((g & 0xF8) << 2) | ((r & 0xF8) << 7);
}

// A colour per palette number: hue from the low bits, brightness from the high ones.
void PaletteColour(uint32_t palette, uint32_t* r, uint32_t* g, uint32_t* b) {
    static const uint8_t kHues[8][3] = {{255, 64, 64}, {64, 128, 255}, {64, 224, 64}, {255, 224, 64},
                                        {224, 64, 255}, {64, 224, 224}, {255, 160, 64}, {224, 224, 224}};
    // Bits 4 to 6 choose one of eight hues and bits 0 to 3 a level from 160 to 250; palette 16
    // gives hue 1 at level 160, so r = 64 * 160 / 255 = 40, g = 80, b = 160.
    const uint8_t* h = kHues[(palette >> 4) & 7];
    uint32_t level = 160 + (palette & 15) * 6;
    *r = h[0] * level / 255;
    *g = h[1] * level / 255;
    *b = h[2] * level / 255;
}

// Player 0 gets 16, player 7 gets 128; StepMachine adds the held-button count, which only raises
// the brightness bits.
uint32_t PlayerPalette(int p) { return 16 + 16 * uint32_t(p); }

// One emulated frame of the machine: everything it changes is in g_state.
void StepMachine(const uint32_t* inputs) {
    uint8_t* ram = Ram();
    // The counter is read here and stored as frame + 1 at the end, so pokes for frame N fire on
    // the call that starts at counter N.
    uint32_t frame = Get32(g_state + kHdrFrame);
    uint32_t rnd = Get32(g_state + kHdrRandom);
    // xorshift32 step, taken once per frame whatever the input, so the random word follows from
    // the state alone.
    rnd ^= rnd << 13;
    rnd ^= rnd >> 17;
    rnd ^= rnd << 5;
    Put32(g_state + kHdrRandom, rnd);

    // The count comes from the state, not g_facts, so a loaded state decides how many entries of
    // inputs are read.
    int players = int(Get32(g_state + kHdrPlayerCount));
    for (int p = 0; p < players; ++p) {
        uint8_t* pl = Player(p);
        // Input bits: 0 to 3 up, down, left, right, 4 to 9 six buttons, 10 select, 11 start; a
        // null inputs array acts as nothing held.
        uint32_t in = inputs ? inputs[p] : 0;
        int x = int(Get16(pl)), y = int(Get16(pl + 2));
        if (in & 1) y -= 2;
        if (in & 2) y += 2;
        if (in & 4) x -= 2;
        if (in & 8) x += 2;
        // Positions clamp so a 32 x 16 player stays on screen: on 304 x 224, x stays in 0..272 and
        // y in 0..208.
        int maxX = int(g_facts.width) - 32, maxY = int(g_facts.height) - 16;
        x = x < 0 ? 0 : x > maxX ? maxX : x;
        y = y < 0 ? 0 : y > maxY ? maxY : y;
        uint32_t buttons = (in >> 4) & 0x3F;
        uint32_t inGame = Get16(pl + 6);
        if (in & 0x800) inGame = 1;       // start
        if (in & 0x400) inGame = 0;       // select
        // The score adds one per held bit among the low ten, wrapping at 2^32.
        uint32_t score = Get32(pl + 8) + uint32_t(__builtin_popcount(in & 0x3FF));
        Put16(pl, uint32_t(x));
        Put16(pl + 2, uint32_t(y));
        Put16(pl + 4, PlayerPalette(p) + uint32_t(__builtin_popcount(buttons)));
        Put16(pl + 6, inGame);
        Put32(pl + 8, score);
        Put32(pl + 12, in);

        // Position, score and input are mirrored into work RAM at kWorkPlayerBlock steps per seat,
        // where a reader of the memory pointer finds them.
        uint8_t* work = ram + kWorkRam + kWorkPlayerBlock * uint32_t(p);
        Put16(work, uint32_t(x));
        Put16(work + 2, uint32_t(y));
        Put32(work + 4, score);
        Put32(work + 8, in);
        if (p == 0) ram[kInGameSeat0] = uint8_t(inGame);
        if (p == 1) ram[kInGameSeat1] = uint8_t(inGame);

        // Sprites: a head and one chained sprite, 32 x 16 pixels.
        for (int part = 0; part < 2; ++part) {
            // Sprite slots 1 and 2 belong to player 0, 3 and 4 to player 1 and so on; slot 0 is
            // not written here.
            int s = 1 + 2 * p + part;
            uint8_t* tile = ram + kVideoRam + 128 * uint32_t(s);
            Put16(tile, 0x1000 + uint32_t(p) * 0x10 + uint32_t(part));
            Put16(tile + 2, (Get16(pl + 4) & 0xFF) << 8);
            Put16(ram + kShrinkWords + 2 * s, 0x0FFF);
            // The low bits of the position word are the tile count (1 here, 2 for the scene
            // sprite); the second part takes a fixed 0x40 and sits 16 pixels right of the head.
            Put16(ram + kPositionWords + 2 * s, part ? 0x40 : (uint32_t(y) << 7) | 1);
            Put16(ram + kXPositionWords + 2 * s, uint32_t(part ? x + 16 : x) << 7);
        }
    }
    // A scene sprite that crosses the screen, two tiles high.
    uint8_t* tile = ram + kVideoRam + 128 * kSceneSprite;
    Put16(tile, 0x2000);
    Put16(tile + 2, 200u << 8);
    Put16(ram + kPositionWords + 2 * kSceneSprite, (8u << 7) | 2);
    // x is frame modulo width, so the scene sprite crosses once every 304 frames on a 304-wide
    // game.
    Put16(ram + kXPositionWords + 2 * kSceneSprite, (frame % g_facts.width) << 7);

    // Work RAM the game keeps: the frame counter and a slowly filled scratch area.
    Put32(ram + kWorkRam + 0x800, frame);
    // Stepping by 131 writes one byte per frame within the first kVideoRam bytes of RAM, so memory
    // changes every frame even with no input.
    ram[(frame * 131u) % kVideoRam] = uint8_t(frame ^ rnd);

    // Pokes run after the step in file order, so they override what the frame just wrote and a
    // later line at the same moment wins.
    for (uint32_t i = 0; i < g_pokeCount; ++i) {
        const Poke& poke = g_pokes[i];
        bool now = false;
        // Seat pokes fire on every frame the button is held, not once per press, and only for a
        // seat below the state's player count.
        if (poke.when == PokeWhen::Frame) now = poke.frameOrSeat == frame;
        else if (inputs && int(poke.frameOrSeat) < players)
            now = inputs[poke.frameOrSeat] & (poke.when == PokeWhen::Start ? kInputStart : kInputButton1);
        if (!now) continue;
        uint8_t* at = ram + poke.offset;
        if (poke.bits == 8) at[0] = uint8_t(poke.value);
        else if (poke.bits == 16) Put16(at, poke.value);
        else Put32(at, poke.value);
    }
    Put32(g_state + kHdrFrame, frame + 1);
}

// strtoull with base 0 takes decimal, 0x hex or leading-0 octal ("010" is 8); signs, trailing text
// and values above 32 bits are refused, and errno is cleared first so an earlier error does not
// count.
bool ParseNumber(const char* text, uint32_t* out) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

// One scenario line into `poke`; the reason when it is bad.
const char* ParsePoke(char* line, Poke* poke) {
    char* words[5] = {};
    int n = 0;
    char* rest = nullptr;
    for (char* w = strtok_r(line, " \t\r\n", &rest); w; w = strtok_r(nullptr, " \t\r\n", &rest)) {
        // A fifth word is caught before it is stored, so the array never fills past four.
        if (n == 4) return "more than four fields";
        words[n++] = w;
    }
    if (n != 4) return "expected: <when> <bits> <offset> <value>";
    const char* when = words[0];
    // start:N and button1:N name a seat below 8; any other first word is read as a frame number.
    if (std::strncmp(when, "start:", 6) == 0 || std::strncmp(when, "button1:", 8) == 0) {
        poke->when = when[0] == 's' ? PokeWhen::Start : PokeWhen::Button1;
        if (!ParseNumber(std::strchr(when, ':') + 1, &poke->frameOrSeat) || poke->frameOrSeat >= 8)
            return "bad seat";
    } else {
        poke->when = PokeWhen::Frame;
        if (!ParseNumber(when, &poke->frameOrSeat)) return "bad frame number";
    }
    if (!ParseNumber(words[1], &poke->bits) || (poke->bits != 8 && poke->bits != 16 && poke->bits != 32))
        return "bits must be 8, 16 or 32";
    // The write must end inside RAM: a 32-bit poke may start at most at kRamBytes - 4.
    if (!ParseNumber(words[2], &poke->offset) || poke->offset > kRamBytes - poke->bits / 8)
        return "offset outside the memory image";
    // For 8 and 16 bits the value must fit (256 at 8 bits is refused); 32 bits take any parsed
    // value.
    if (!ParseNumber(words[3], &poke->value) || (poke->bits < 32 && poke->value >> poke->bits))
        return "value does not fit";
    return nullptr;
}

// Reads the scenario of the loaded game; false (with a line on stderr) when a line is bad.
bool LoadScenario() {
    // Cleared first, so a game without a file never keeps the previous game's pokes.
    g_pokeCount = 0;
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s.scn", kScenarioFolder, g_rom);
    std::FILE* f = std::fopen(path, "r");
    if (!f) return true;  // no scenario
    char line[512];
    uint32_t number = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, f)) {
        ++number;
        // Text from # on is a comment; a line blank after that is skipped without counting against
        // the limit, though it still counts for the line numbers reported.
        if (char* hash = std::strchr(line, '#')) *hash = 0;
        if (std::strspn(line, " \t\r\n") == std::strlen(line)) continue;
        // One more real line past the limit fails the file like a bad line; reading stops at the
        // first failure and every poke read so far is dropped.
        const char* reason = g_pokeCount == kMaxScenarioLines ? "too many lines" : nullptr;
        if (!reason) reason = ParsePoke(line, &g_pokes[g_pokeCount]);
        if (reason) {
            std::fprintf(stderr, "toy core: %s line %u: %s\n", path, number, reason);
            ok = false;
        } else {
            ++g_pokeCount;
        }
    }
    std::fclose(f);
    if (!ok) g_pokeCount = 0;
    return ok;
}

// A square tone whose pitch rises with every player pressing a button.
void MakeSound(const uint32_t* inputs, uint8_t* audio) {
    int players = int(Get32(g_state + kHdrPlayerCount));
    uint32_t pressing = 0;
    for (int p = 0; p < players && inputs; ++p) pressing += (inputs[p] & 0x3F0) ? 1 : 0;
    // Each player holding any of the six buttons raises the tone by 110 Hz over 220: two pressing
    // gives 440 Hz.
    uint32_t freq = 220 + 110 * pressing;
    // The step is freq * 2^32 / sampleRate, so the phase's top bit flips at the tone's rate; 440
    // Hz at 44100 Hz gives 42852281 per sample, and a zero rate is read as 1.
    uint32_t step = uint32_t((uint64_t(freq) << 32) / (g_facts.sampleRate ? g_facts.sampleRate : 1));
    uint32_t phase = Get32(g_state + kHdrAudioPhase);
    for (uint32_t i = 0; i < g_facts.samplesPerFrame; ++i) {
        // A square wave of ±2500 goes to both halves of each 4-byte stereo sample; with no buffer
        // the phase still advances, keeping the sound in step with the state.
        int16_t v = (phase & 0x80000000u) ? 2500 : -2500;
        phase += step;
        if (audio) {
            Put16(audio + 4 * i, uint16_t(v));
            Put16(audio + 4 * i + 2, uint16_t(v));
        }
    }
    Put32(g_state + kHdrAudioPhase, phase);
}

void PutPixel(uint8_t* frame, int x, int y, uint32_t pixel) {
    // FillRect clips x and y to the picture, and KorbootSetVideo refuses a pitch shorter than one
    // row.
    uint8_t* p = frame + int64_t(y) * g_pitch + int64_t(x) * g_bytesPerPixel;
    if (g_bytesPerPixel == 4) std::memcpy(p, &pixel, 4);
    else {
        uint16_t v = uint16_t(pixel);
        std::memcpy(p, &v, 2);
    }
}

void FillRect(uint8_t* frame, int x0, int y0, int w, int h, uint32_t pixel) {
    int W = int(g_facts.width), H = int(g_facts.height);
    // Clips to the game's picture, so a sprite partly off-screen draws only its visible part; a
    // zero or negative size draws nothing.
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < H; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < W; ++x) PutPixel(frame, x, y, pixel);
}

uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) {
    return g_packer ? g_packer(r, g, b) : PackRgb555(r, g, b);
}

// Draws the frame: background, the sprites from `sprites` (in the game's sprite form),
// and one row of input lamps per player.
void Draw(uint8_t* frame, SpriteFamily family, const void* sprites) {
    uint32_t counter = Get32(g_state + kHdrFrame);
    // The background's blue rises by one every four frames through 48 steps, from 40 to 87, then
    // starts over.
    FillRect(frame, 0, 0, int(g_facts.width), int(g_facts.height),
             Pack(16, 16, 40 + (counter / 4) % 48));
    // The lambda captures nothing, so it passes as a plain callback; the frame pointer travels as
    // its context.
    ForEachSprite(family, sprites, [](void* context, int x, int y, int w, int h, uint32_t palette) {
        uint32_t r, g, b;
        PaletteColour(palette, &r, &g, &b);
        FillRect(static_cast<uint8_t*>(context), x, y, w, h, Pack(r, g, b));
    }, frame);
    int players = int(Get32(g_state + kHdrPlayerCount));
    for (int p = 0; p < players; ++p) {
        uint32_t in = Get32(Player(p) + 12);
        uint32_t r, g, b;
        PaletteColour(PlayerPalette(p), &r, &g, &b);
        // Lamp rows stack up from the bottom, 8 pixels each, player 0 highest: two players on a
        // 224-high picture start at rows 208 and 216.
        int y = int(g_facts.height) - 8 * (players - p);
        for (int bit = 0; bit < 16; ++bit) {
            bool lit = in & (1u << bit);
            FillRect(frame, 4 + 8 * bit, y, 6, 6, lit ? Pack(r, g, b) : Pack(48, 48, 48));
        }
    }
}

void ResetMachine(const char16_t* patchPath) {
    // Clearing all of g_state also clears the check value from KorbootInit, which is why
    // KorbootLoadGame saves it before this call and writes it back after.
    std::memset(g_state, 0, sizeof g_state);
    Put32(g_state + kHdrMagic, kMagic);
    // The seed depends only on the game name, so each load of a game starts from the same random
    // word.
    Put32(g_state + kHdrRandom, 0x12345678u ^ Fnv1a(reinterpret_cast<const uint8_t*>(g_rom), std::strlen(g_rom)));
    Put32(g_state + kHdrPlayerCount, uint32_t(g_facts.players));
    for (int p = 0; p < g_facts.players; ++p) {
        // Players start 48 pixels apart, wrapping modulo width - 48: on a 304-wide game player 5
        // sits at 16 + 240 = 256, player 6 at 16 + 288 % 256 = 48.
        Put16(Player(p), 16 + uint32_t(p) * 48 % (g_facts.width - 48));
        Put16(Player(p) + 2, g_facts.height / 2);
        Put16(Player(p) + 4, PlayerPalette(p));
    }
    // A patch file changes the game: its bytes are folded into the work RAM.
    char path[4096];
    // A path longer than 4096 bytes of UTF-8, or a file that does not open, leaves the game
    // unpatched without an error.
    if (patchPath && ToUtf8(patchPath, path, sizeof path)) {
        if (FILE* f = std::fopen(path, "rb")) {
            uint8_t buf[4096];
            uint32_t h = 2166136261u;
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) h = Fnv1a(buf, n, h);
            std::fclose(f);
            Put32(Ram() + kWorkRam + 0xF00, h);
            Ram()[kWorkRam + 0xF04] = 1;
        }
    }
}

}  // namespace

TOY_EXPORT int32_t KorbootEntry1(void) { return 0; }

TOY_EXPORT int32_t KorbootInit(const char16_t* romName, uint32_t* sampleRate, uint32_t* samplesPerFrame,
                               uint32_t* width, uint32_t* height, double* frameRate, int32_t compatibility,
                               int32_t* playerCount) {
    // A null name fails before anything changes; past it the name and g_facts are set and
    // g_initCount counts even inits that then fail, which return before any output is written.
    if (!romName) return 1;
    g_compatibility = compatibility;
    size_t n = 0;
    for (; romName[n] && n + 1 < sizeof g_rom; ++n) g_rom[n] = romName[n] < 0x80 ? char(romName[n]) : '?';
    g_rom[n] = 0;
    g_facts = kDefaultGame;
    for (const GameFacts& game : kGames)
        if (RomIs(game.rom)) g_facts = game;
    ++g_initCount;
    if (RomIs(kRomFailInit)) return 1;
    if (TOYCORE_FAMILY != 0 && RomIs(kRomFailRuntimeInit)) return 1;
    if (sampleRate) *sampleRate = g_facts.sampleRate;
    if (samplesPerFrame) *samplesPerFrame = g_facts.samplesPerFrame;
    if (width) *width = g_facts.width;
    if (height) *height = g_facts.height;
    if (frameRate) *frameRate = g_facts.frameRate;
    if (playerCount) *playerCount = g_facts.players;
    Put32(g_state + kHdrCheckValue, CheckValueOf(romName));
    // Each init resets the video settings and callbacks, so KorbootSetVideo has to follow every
    // init.
    g_pitch = int32_t(g_facts.width * 2);
    g_bytesPerPixel = 2;
    g_packer = nullptr;
    g_spriteList = nullptr;
    g_instance = -1;
    g_activePlayers = -1;
    g_initialised = true;
    g_loaded = false;
    return 0;
}

TOY_EXPORT int32_t KorbootLoadGame(KorbootProgressFn progress, uint8_t* gameInfo, int32_t instanceKind,
                                   const char16_t* patchPath) {
    // None of these refusals touches the state or reports progress.
    if (!g_initialised || RomIs(kRomFailLoad)) return 1;
    if (TOYCORE_SECOND_SET && RomIs(kRomPlainSetOnly)) return 1;
    if (instanceKind == kCoreInstanceRuntime && RomIs(kRomFailRuntimeLoad)) return 1;
    uint32_t check = Get32(g_state + kHdrCheckValue);
    if (progress) progress(0.5);
    // A bad scenario fails the load after the first progress report, with g_loaded false so frames
    // are refused.
    if (!LoadScenario()) {
        g_loaded = false;
        return 1;
    }
    ResetMachine(patchPath);
    Put32(g_state + kHdrCheckValue, check);
    g_pointerTable = false;
    for (const char* rom : kPointerTableRoms) g_pointerTable = g_pointerTable || RomIs(rom);
    g_areaTable[0] = Ram() + kTableCpuRam;
    g_areaTable[1] = nullptr;
    g_areaTable[2] = Ram() + kTableSecondArea;
    if (gameInfo) {
        // gameInfo holds magic, check value and state size as 32-bit little-endian words, zero up
        // to kGameInfoBytes.
        std::memset(gameInfo, 0, kGameInfoBytes);
        Put32(gameInfo, kMagic);
        Put32(gameInfo + 4, check);
        Put32(gameInfo + 8, kStateSize);
    }
    if (progress) progress(1.0);
    g_loaded = true;
    return 0;
}

TOY_EXPORT int32_t KorbootRunFrame(const uint32_t* inputs, void* frameBuffer, void* audioBuffer,
                                   uint8_t** memory) {
    if (!g_loaded) return 1;
    if (RomIs(kRomSlow)) {
        // 30 ms asleep per frame, longer than a 60 Hz frame's 16.7 ms.
        struct timespec pause = {0, 30 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (RomIs(kRomBusy)) {
        // Work, not a pause: what a real game's frame costs the processor.
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        // Spins for 1 ms on the monotonic clock.
        do clock_gettime(CLOCK_MONOTONIC, &now);
        while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 1000000L);
    }
    StepMachine(inputs);
    // This game stores the compatibility value from init and the active players from
    // KorbootSetVideo in RAM, where they can be read back.
    if (RomIs(kRomRecordGiven)) {
        Put32(Ram() + kGivenCompatibility, uint32_t(g_compatibility));
        Put32(Ram() + kGivenActivePlayers, uint32_t(g_activePlayers));
    }
    // The follower of the "desync" game drifts from its third start on.
    if (TOYCORE_FAMILY == 2 && !TOYCORE_SECOND_SET && RomIs(kRomDesync) && g_initCount >= 3 &&
        Get32(g_state + kHdrFrame) == 1000)
        Ram()[kWorkRam + 0x900] ^= 1;
    MakeSound(inputs, static_cast<uint8_t*>(audioBuffer));

    const SpriteFamily family = SpriteFamilyOf(g_rom);
    void* source = BuildSpriteSource(family, g_rom, Ram() + kSpriteSourceOffset, Get32(g_state + kHdrFrame));
    void* drawFrom = source;
    // The host's list callback may put its own list into drawFrom; it gets a null slot when no
    // frame is drawn.
    if (g_spriteList) g_spriteList(source, frameBuffer ? &drawFrom : nullptr, g_instance);
    if (frameBuffer) Draw(static_cast<uint8_t*>(frameBuffer), family, drawFrom);
    // Refreshed every frame; both choices point into g_state.
    if (memory) *memory = g_pointerTable ? reinterpret_cast<uint8_t*>(g_areaTable) : Ram();
    return 0;
}

TOY_EXPORT int32_t KorbootExit(void) {
    // The state, name and init count stay; frames run again only after a new init and load.
    g_initialised = false;
    g_loaded = false;
    return 0;
}

TOY_EXPORT int32_t KorbootLoadState(const void* state, uint32_t* size) {
    // The size must match this build exactly and the magic word must lead; the check value is not
    // compared.
    if (!g_loaded || !state || !size || *size != kStateSize) return 1;
    const uint8_t* bytes = static_cast<const uint8_t*>(state);
    if (Get32(bytes + kHdrMagic) != kMagic) return 1;
    std::memcpy(g_state, bytes, kStateSize);
    return 0;
}

TOY_EXPORT int32_t KorbootSaveState(void* state, uint32_t* size) {
    if (!size) return 1;
    // A null buffer only asks for the size, which works even before any game is loaded.
    if (!state) {
        *size = kStateSize;
        return 0;
    }
    // A larger buffer is accepted, and size is set to the bytes actually written.
    if (!g_loaded || *size < kStateSize) return 1;
    std::memcpy(state, g_state, kStateSize);
    *size = kStateSize;
    return 0;
}

#ifndef TOYCORE_NO_ENTRY8
TOY_EXPORT int32_t KorbootEntry8(void) { return 0; }
#endif

TOY_EXPORT int32_t KorbootSetVideo(int32_t pitch, int32_t bytesPerPixel, KorbootPixelPackerFn packer,
                                   KorbootSpriteListFn sprites, int32_t instance, int32_t activePlayers) {
    // Refused settings leave the previous ones whole; the pitch must hold one row of the current
    // width, at least 1216 bytes for 4-byte pixels on a 304-wide game.
    if (bytesPerPixel != 2 && bytesPerPixel != 4) return 1;
    if (pitch < int32_t(g_facts.width) * bytesPerPixel) return 1;
    g_pitch = pitch;
    g_bytesPerPixel = bytesPerPixel;
    g_packer = packer;
    g_spriteList = sprites;
    g_instance = instance;
    g_activePlayers = activePlayers;
    return 0;
}
